#include "core/thememanager.h"

#include <QtTest>

class TstThemeManager : public QObject
{
    Q_OBJECT
private slots:
    void palettes()
    {
        ThemeManager* tm = ThemeManager::instance();
        QCOMPARE(tm->currentTheme(), QString("light"));
        QCOMPARE(tm->palette()[1], QString("#F4F0E7"));
        QCOMPARE(tm->palette("dark")[17], QString("#0D0D1A"));
        const QRegularExpression colour("^#[0-9A-F]{6}$");
        for (const QString& name : {QStringLiteral("light"), QStringLiteral("dark")})
            for (int i = 0; i < ThemePalette::kSize; ++i)
                QVERIFY2(colour.match(tm->palette(name)[i]).hasMatch(), qPrintable(name));
        for (int i = 0; i < ThemePalette::kSize; ++i)
            QVERIFY(tm->palette("blue")[i].isEmpty());
    }

    void changeSignals()
    {
        ThemeManager* tm = ThemeManager::instance();
        QSignalSpy spy(tm, &ThemeManager::themeChanged);
        tm->setTheme("light");
        tm->setTheme("blue");
        QCOMPARE(spy.count(), 0);
        QCOMPARE(tm->currentTheme(), QString("light"));
        tm->setTheme("dark");
        tm->setTheme("dark");
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), QString("dark"));
        tm->setTheme("light");
        QCOMPARE(spy.count(), 2);
    }
};

QTEST_GUILESS_MAIN(TstThemeManager)
#include "tst_thememanager.moc"
