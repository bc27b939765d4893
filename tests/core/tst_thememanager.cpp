/*
 * Checks the shared ThemeManager singleton: its light and dark colour tables, where each role sits
 * in a table, and when themeChanged is emitted. All three tests use the one instance, so palettes,
 * which expects the start-up theme light, relies on running before any theme change, and
 * changeSignals ends by switching back to light.
 */
#include "core/thememanager.h"

#include <QtTest>

using core::ThemeRole;

// Lets the data table carry ThemeRole values: addColumn and QFETCH keep each cell in a QVariant,
// which needs the type registered.
Q_DECLARE_METATYPE(core::ThemeRole)

class TstThemeManager : public QObject {
    Q_OBJECT
private slots:
    void palettes()
    {
        ThemeManager* tm = ThemeManager::instance();
        // The singleton starts on light, and palette() with no name returns the table of the
        // current theme.
        QCOMPARE(tm->currentTheme(), QString("light"));
        QCOMPARE(tm->palette()[ThemeRole::CardBackground], QString("#F4F0E7"));
        QCOMPARE(tm->palette("dark")[ThemeRole::DefinitionBackground], QString("#0D0D1A"));
        // Every entry of both known themes must be a # followed by six upper-case hex digits, so
        // lower-case or three-digit forms fail.
        const QRegularExpression colour("^#[0-9A-F]{6}$");
        for (const QString& name : {QStringLiteral("light"), QStringLiteral("dark")})
            for (const QString& entry : tm->palette(name).colors)
                QVERIFY2(colour.match(entry).hasMatch(), qPrintable(name));
        // An unknown theme name yields a table whose entries are all empty, not a copy of light.
        for (const QString& entry : tm->palette("blue").colors)
            QVERIFY(entry.isEmpty());
    }

    // The roles the card and the settings dialog read, at their place in
    // the palette order.
    void rolesKeepTheirEntries_data()
    {
        QTest::addColumn<ThemeRole>("role");
        QTest::addColumn<int>("entry");
        QTest::addColumn<QString>("light");
        QTest::addColumn<QString>("dark");
        // Each row pins a role to its index in the colour table and gives its light and dark
        // colours.
        QTest::newRow("dialog background") << ThemeRole::DialogBackground << 0 << "#F5F5F5"
                                           << "#1A1A2E";
        QTest::newRow("card background") << ThemeRole::CardBackground << 1 << "#F4F0E7"
                                         << "#16213E";
        QTest::newRow("dialog text") << ThemeRole::DialogText << 2 << "#333333"
                                     << "#E8E8E8";
        QTest::newRow("phonetic") << ThemeRole::PhoneticText << 5 << "#8B6914"
                                  << "#C9A959";
        QTest::newRow("accent strip") << ThemeRole::AccentStrip << 7 << "#C9A959"
                                      << "#C9A959";
        QTest::newRow("border") << ThemeRole::Border << 9 << "#D0D0D0"
                                << "#2A3A5E";
        QTest::newRow("divider") << ThemeRole::Divider << 10 << "#E0E0E0"
                                 << "#2A3A5E";
        QTest::newRow("save text") << ThemeRole::SaveButtonText << 14 << "#8B6914"
                                   << "#C9A959";
        QTest::newRow("save hover") << ThemeRole::SaveButtonHover << 15 << "#F9F4E8"
                                    << "#3A3A5A";
        QTest::newRow("definition background") << ThemeRole::DefinitionBackground << 17 << "#EEEEEE"
                                               << "#0D0D1A";
        QTest::newRow("definition text") << ThemeRole::DefinitionText << 18 << "#333333"
                                         << "#E8E8E8";
        QTest::newRow("star on") << ThemeRole::StarOn << 19 << "#FFD700"
                                 << "#FFD700";
        QTest::newRow("star off") << ThemeRole::StarOff << 20 << "#CCCCCC"
                                  << "#555570";
        QTest::newRow("inflection") << ThemeRole::InflectionText << 22 << "#666666"
                                    << "#A0A0B0";
    }
    void rolesKeepTheirEntries()
    {
        QFETCH(ThemeRole, role);
        QFETCH(int, entry);
        QFETCH(QString, light);
        QFETCH(QString, dark);
        // The role's enum value must equal its table index, so inserting or reordering roles
        // breaks these rows; for example, PhoneticText must stay 5.
        QCOMPARE(int(role), entry);
        const ThemePalette lightPalette = ThemeManager::instance()->palette("light");
        const ThemePalette darkPalette = ThemeManager::instance()->palette("dark");
        QCOMPARE(lightPalette[role], light);
        QCOMPARE(darkPalette[role], dark);
        // The indexed entry and the role lookup must agree; only the light table is checked this
        // way.
        QCOMPARE(lightPalette.colors.at(std::size_t(entry)), light);
    }

    void changeSignals()
    {
        ThemeManager* tm = ThemeManager::instance();
        QSignalSpy spy(tm, &ThemeManager::themeChanged);
        // Setting the theme already current, or an unknown name, emits nothing and keeps light
        // current.
        tm->setTheme("light");
        tm->setTheme("blue");
        QCOMPARE(spy.count(), 0);
        QCOMPARE(tm->currentTheme(), QString("light"));
        tm->setTheme("dark");
        // A repeated dark is ignored, so two calls give one signal, whose argument is the new
        // name.
        tm->setTheme("dark");
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), QString("dark"));
        // Switching back leaves light current for anything that uses the singleton afterwards.
        tm->setTheme("light");
        QCOMPARE(spy.count(), 2);
    }
};

QTEST_GUILESS_MAIN(TstThemeManager)
#include "tst_thememanager.moc"
