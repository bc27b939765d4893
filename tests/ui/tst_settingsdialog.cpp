// The settings dialog over the real settings store (a private config folder).
#include "core/thememanager.h"
#include "ui/settingsdialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QtTest>

namespace {

QSettings store()
{
    // Guaranteed copy elision lets the non-copyable QSettings be returned by value. Each call
    // opens a new object on the same store.
    return QSettings(QStringLiteral("Lumo"), QStringLiteral("Dictionary"));
}

template<typename T> T* control(const SettingsDialog& dialog, const QString& text = QString())
{
    // if constexpr picks the branch at compile time, so text() is only called on button types. Any
    // other type returns the first child found, so callers rely on the dialog having just one of
    // that type. Returns nullptr if nothing matches.
    for (T* widget : dialog.findChildren<T*>())
        if constexpr (std::is_base_of_v<QAbstractButton, T>) {
            if (widget->text() == text)
                return widget;
        } else {
            return widget;
        }
    return nullptr;
}

QSpinBox* captureDelayBox(const SettingsDialog& d)
{
    return control<QSpinBox>(d);
}
QDoubleSpinBox* speakIntervalBox(const SettingsDialog& d)
{
    return control<QDoubleSpinBox>(d);
}
QComboBox* themeBox(const SettingsDialog& d)
{
    return control<QComboBox>(d);
}
QCheckBox* checkBox(const SettingsDialog& d, const char* text)
{
    // The labels are UTF-8 literals, so they are decoded with fromUtf8 before being compared with
    // text().
    return control<QCheckBox>(d, QString::fromUtf8(text));
}
QPushButton* button(const SettingsDialog& d, const char* name)
{
    // Buttons are looked up by object name, not by their visible text.
    return d.findChild<QPushButton*>(QLatin1String(name));
}

} // namespace

class TstSettingsDialog : public QObject {
    Q_OBJECT
private:
    // The temporary folder lasts as long as the test object and holds the redirected config
    // folder.
    QTemporaryDir m_home;

    void clearStore()
    {
        QSettings s = store();
        s.clear();
        // The sync writes the cleared store to disk before the case opens a dialog that reads it.
        s.sync();
    }

private slots:
    void initTestCase()
    {
        // XDG_CONFIG_HOME points QSettings' file at the temporary folder. The check that follows
        // fails the run if the store still lies elsewhere.
        qputenv("XDG_CONFIG_HOME", m_home.filePath("config").toUtf8());
        QVERIFY(store().fileName().startsWith(m_home.path()));
    }
    void init()
    {
        clearStore();
        // ThemeManager is a shared instance, and one case switches it to dark, so every case
        // starts again from light.
        ThemeManager::instance()->setTheme("light");
    }

    // Stored values are shown within the controls' ranges; what cannot be
    // read shows the default.
    void storedValuesShown_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored"); // invalid: not stored
        QTest::addColumn<QVariant>("shown");
        // Out-of-range values are clamped to the nearest end: the delay to 100 to 1000 and the
        // interval to 1.0 to 5.0. A value that is not a number shows the default, 500 or 2.0. An
        // unreadable auto-pronounce value shows true.
        QTest::newRow("delay absent") << "captureDelay" << QVariant() << QVariant(500);
        QTest::newRow("delay below range") << "captureDelay" << QVariant(50) << QVariant(100);
        QTest::newRow("delay above range") << "captureDelay" << QVariant(1200) << QVariant(1000);
        QTest::newRow("delay not a number") << "captureDelay" << QVariant("soon") << QVariant(500);
        QTest::newRow("interval absent") << "speakInterval" << QVariant() << QVariant(2.0);
        QTest::newRow("interval below range") << "speakInterval" << QVariant(0.2) << QVariant(1.0);
        QTest::newRow("interval above range") << "speakInterval" << QVariant(9) << QVariant(5.0);
        QTest::newRow("auto-pronounce off") << "autoPronounce" << QVariant(false) << QVariant(false);
        QTest::newRow("auto-pronounce unreadable") << "autoPronounce" << QVariant("maybe") << QVariant(true);
        QTest::newRow("on top off") << "alwaysOnTop" << QVariant(false) << QVariant(false);
        QTest::newRow("start with the session") << "startWithWindows" << QVariant(true) << QVariant(true);
    }
    void storedValuesShown()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        QFETCH(QVariant, shown);
        // An invalid stored value leaves the key absent.
        if (stored.isValid())
            store().setValue(key, stored);
        SettingsDialog dialog;
        const core::Preferences p = dialog.preferences();
        // Keying the values by settings key lets one lookup serve every row.
        const QHash<QString, QVariant> values {
            {"captureDelay", captureDelayBox(dialog)->value()},
            {"speakInterval", speakIntervalBox(dialog)->value()},
            {"autoPronounce", checkBox(dialog, "取词后自动发音")->isChecked()},
            {"alwaysOnTop", checkBox(dialog, "弹窗始终置顶")->isChecked()},
            {"startWithWindows", checkBox(dialog, "开机自启动")->isChecked()},
        };
        QCOMPARE(values.value(key), shown);
        // The preferences the dialog reports must agree with what its spin box shows.
        QCOMPARE(p.captureDelayMs, captureDelayBox(dialog)->value());
    }

    void saveWritesEveryPreference()
    {
        SettingsDialog dialog;
        checkBox(dialog, "取词后自动发音")->setChecked(false);
        captureDelayBox(dialog)->setValue(750);
        speakIntervalBox(dialog)->setValue(1.5);
        checkBox(dialog, "弹窗始终置顶")->setChecked(false);
        checkBox(dialog, "开机自启动")->setChecked(true);
        // findData selects the item by its stored theme key, not by its label.
        themeBox(dialog)->setCurrentIndex(themeBox(dialog)->findData("dark"));
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        button(dialog, "saveBtn")->click();
        // A save accepts the dialog exactly once. Each key is then read back from the store, and
        // the delay also through loadPreferences.
        QCOMPARE(accepted.count(), 1);
        QSettings s = store();
        QCOMPARE(s.value("autoPronounce").toBool(), false);
        QCOMPARE(s.value("captureDelay").toInt(), 750);
        QCOMPARE(s.value("speakInterval").toDouble(), 1.5);
        QCOMPARE(s.value("alwaysOnTop").toBool(), false);
        QCOMPARE(s.value("startWithWindows").toBool(), true);
        QCOMPARE(s.value("theme").toString(), QString("dark"));
        QCOMPARE(core::loadPreferences().captureDelayMs, 750);
    }

    // A theme chosen takes effect at once and stays after "取消", which
    // writes nothing.
    void themeAtOnceCancelWritesNothing()
    {
        SettingsDialog dialog;
        const QString lightStyle = dialog.styleSheet();
        QSignalSpy changed(ThemeManager::instance(), &ThemeManager::themeChanged);
        themeBox(dialog)->setCurrentIndex(themeBox(dialog)->findData("dark"));
        // Choosing an item emits themeChanged exactly once, before any button is pressed, and
        // restyles the dialog with the dark colours.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(ThemeManager::instance()->currentTheme(), QString("dark"));
        QVERIFY(dialog.styleSheet() != lightStyle);
        QVERIFY(dialog.styleSheet().contains("#1A1A2E"));
        captureDelayBox(dialog)->setValue(900);
        button(dialog, "cancelBtn")->click();
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(ThemeManager::instance()->currentTheme(), QString("dark"));
        // init cleared the store, so any key found here could only have been written by the
        // dialog.
        QVERIFY(!store().contains("theme"));
        QVERIFY(!store().contains("captureDelay"));
    }

    // A store Qt cannot parse is copied aside whole before the save
    // rewrites it.
    void unreadableStoreIsKeptAside()
    {
        const QString path = store().fileName();
        // These raw bytes overwrite the store file before the dialog opens.
        const QByteArray broken("\x01\x02\xff garbage\n[[[\nkey\n=\nauth/token=keep-me\n");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(broken);
        }
        SettingsDialog dialog;
        captureDelayBox(dialog)->setValue(650);
        button(dialog, "saveBtn")->click();
        QVERIFY(dialog.lastSave().ok);
        // The save both succeeds and reports a backup path. The backup's bytes must match what was
        // written.
        QVERIFY(!dialog.lastSave().backupPath.isEmpty());
        QFile aside(dialog.lastSave().backupPath);
        QVERIFY(aside.open(QIODevice::ReadOnly));
        QCOMPARE(aside.readAll(), broken);
        QCOMPARE(core::loadPreferences().captureDelayMs, 650);
        // The backup is removed, so the later case that counts files beside the store sees only
        // its own.
        QFile::remove(dialog.lastSave().backupPath);
    }

    // A value in Qt's binary encoding, which the program never writes, is
    // never decoded (this one asks for 20 GB): the store is moved aside
    // whole, the defaults apply, and the next save starts a new store.
    void encodedValueStoreIsMovedAside()
    {
        const QString path = store().fileName();
        const QByteArray damaged("[General]\ncaptureDelay=700\nalwaysOnTop=@Variant(\\0\\0\\0\\t(\\0\\0\\0x3\\x1)\n"
                                 "[auth]\ntoken=keep-me\n");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(damaged);
        }
        // Loading alone is enough to move the store aside and fall back to the default delay.
        QCOMPARE(core::loadPreferences().captureDelayMs, core::Preferences::kCaptureDelayDefaultMs);
        QVERIFY(!QFile::exists(path));
        // The name filter matches files named after the store with the ".unreadable-" suffix.
        // Exactly one must exist, holding the original bytes.
        const QStringList aside = QDir(QFileInfo(path).path()).entryList({QFileInfo(path).fileName() + ".unreadable-*"});
        QCOMPARE(aside.size(), 1);
        QFile kept(QFileInfo(path).path() + '/' + aside.first());
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), damaged);
        kept.remove();

        // With the old store gone, this save must create a new store that loads back as 650.
        SettingsDialog dialog;
        captureDelayBox(dialog)->setValue(650);
        button(dialog, "saveBtn")->click();
        QVERIFY(dialog.lastSave().ok);
        QCOMPARE(core::loadPreferences().captureDelayMs, 650);
    }

    // A store that cannot be written keeps the dialog open with the reason.
    void unwritableStoreKeepsTheDialogOpen()
    {
        const QString path = store().fileName();
        QFile::remove(path);
        // A folder at the file's path makes the write fail.
        QVERIFY(QDir().mkpath(path)); // a folder where the file belongs
        SettingsDialog dialog;
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        button(dialog, "saveBtn")->click();
        QCOMPARE(accepted.count(), 0);
        auto* error = dialog.findChild<QLabel*>("saveError");
        // The error label named saveError must be visible and include the store's path.
        QVERIFY(error && !error->isHidden());
        QVERIFY(error->text().contains(path));
        // The folder is removed so the store's path is left free.
        QVERIFY(QDir(path).removeRecursively());
    }
};

// QTEST_MAIN supplies main and runs every private slot, with init before each one.
QTEST_MAIN(TstSettingsDialog)
#include "tst_settingsdialog.moc"
