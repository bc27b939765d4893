// What the user can click or set on a running hub: the settings dialog's
// preferences take effect, the shown word is spoken until the card goes,
// the card's star keeps the word, the tray opens the dialog and the
// wordbook. Real settings store, wordbook file, speech engine and sound
// output (a null sink under the test services).
#include "app/autostart.h"
#include "app/mainwindow.h"
#include "app/systemtray.h"
#include "capture/mousehook.h"
#include "core/preferences.h"
#include "core/thememanager.h"
#include "lexicon/wordbookmanager.h"
#include "ui/card/popupwindow.h"
#include "ui/settingsdialog.h"
#include "ui/speech/audioengine.h"
#include "ui/speech/ttsengine.h"
#include "ui/wordbookpanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QtTest>

namespace {

// Answers every lookup synchronously with the same pronunciation and definition under the trimmed,
// lower-cased word, so a show is complete by the time lookupAndShow returns.
class ScriptedProvider : public DictionaryProvider {
public:
    void lookup(const QString& word, LookupCallback callback) override
    {
        InflectionInfo info;
        info.entry.word = word.trimmed().toLower();
        info.entry.pronunciation = QStringLiteral("/spekˈteɪtə/");
        info.entry.definition = QStringLiteral("n. 观众");
        callback(info);
    }
    bool isReady() const override { return true; }
};

QPushButton* cardButton(PopupWindow* popup, const char* name)
{
    // Finds a card button by its object name; null if there is none.
    return popup->findChild<QPushButton*>(QLatin1String(name));
}

QPushButton* starButton(PopupWindow* popup)
{
    // The star is matched by its tooltip rather than by an object name; null if no button has that
    // tooltip.
    for (QPushButton* b : popup->findChildren<QPushButton*>())
        if (b->toolTip() == QStringLiteral("收藏"))
            return b;
    return nullptr;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    // Empty for a file that cannot be opened, so a missing file compares like an empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TstControls : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_home;
    // Where env reports the pointer. Tests move it far off the card so that checkHide hides the
    // card.
    QPoint m_cursor {500, 400};

    MainWindow::Environment env()
    {
        // The first function reads m_cursor on every call, so later assignments to it take effect.
        // The second always returns 1000000.
        return MainWindow::Environment {[this] { return m_cursor; }, [] { return qint64(1000000); }};
    }

    // A hub as start-up wires it, with a word on its card.
    struct Hub {
        // These members are declared before window, so they are built before it and destroyed
        // after it. window keeps pointers to them.
        WordbookManager wordbook;
        TtsEngine tts;
        AudioEngine audio;
        ScriptedProvider provider;
        MainWindow window;

        explicit Hub(MainWindow::Environment env)
            : window(std::move(env))
        {
            // The wiring is done in the constructor, so it is in place before any show.
            audio.setTtsEngine(&tts);
            window.setWordbook(&wordbook);
            window.setAudioEngine(&audio);
            window.setProvider(&provider);
        }
        void show(const QString& word) { window.lookupAndShow(word, QPoint(500, 400), false, QRect(), {}); }
        SettingsDialog* openSettings()
        {
            // The dialog is opened through the tray's signal, as a user would open it, and then
            // fetched from the window.
            emit window.tray()->settingsRequested();
            return window.settingsDialog();
        }
    };

    void clearStore()
    {
        QSettings s(QStringLiteral("Lumo"), QStringLiteral("Dictionary"));
        // Sync writes the cleared store at once, so each test reads only defaults.
        s.clear();
        s.sync();
    }

private slots:
    void initTestCase()
    {
        for (const char* sub : {"home", "config", "data"})
            QVERIFY(QDir(m_home.path()).mkpath(QLatin1String(sub)));
        // HOME, config and data each get their own subdirectory of one temporary directory.
        qputenv("HOME", m_home.filePath("home").toUtf8());
        qputenv("XDG_CONFIG_HOME", m_home.filePath("config").toUtf8());
        qputenv("XDG_DATA_HOME", m_home.filePath("data").toUtf8());
    }
    void init()
    {
        clearStore();
        // The theme is reset to light and any autostart entry is removed, because
        // savedPreferenceTakesEffect compares both with their defaults.
        ThemeManager::instance()->setTheme("light");
        QFile::remove(app::autostartEntryPath());
    }

    // Each preference, changed in the dialog and saved, changes what the
    // running hub does.
    void savedPreferenceTakesEffect_data()
    {
        QTest::addColumn<QString>("preference");
        QTest::newRow("capture delay is the dwell") << "captureDelay";
        QTest::newRow("speak interval") << "speakInterval";
        QTest::newRow("no speech after a show") << "autoPronounce";
        QTest::newRow("card not on top") << "alwaysOnTop";
        QTest::newRow("start with the session") << "startWithWindows";
        QTest::newRow("theme") << "theme";
    }
    void savedPreferenceTakesEffect()
    {
        QFETCH(QString, preference);
        Hub hub(env());
        MouseHook* trigger = hub.window.captureSession()->mouseHook();
        // The defaults before the dialog: the dwell equals the default capture delay and the card
        // stays on top.
        QCOMPARE(trigger->dwellMs, core::Preferences::kCaptureDelayDefaultMs);
        QVERIFY(hub.window.popup()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));

        SettingsDialog* dialog = hub.openSettings();
        QVERIFY(dialog && dialog->isVisible());
        // findChild returns the first match, so this relies on the dialog having a single spin
        // box, double spin box and combo box.
        if (preference == "captureDelay")
            dialog->findChild<QSpinBox*>()->setValue(800);
        else if (preference == "speakInterval")
            dialog->findChild<QDoubleSpinBox*>()->setValue(1.5);
        else if (preference == "theme")
            dialog->findChild<QComboBox*>()->setCurrentIndex(1); // 深色
        // Checkboxes are found by their label text.
        for (QCheckBox* box : dialog->findChildren<QCheckBox*>()) {
            if ((preference == "autoPronounce" && box->text() == "取词后自动发音")
                || (preference == "alwaysOnTop" && box->text() == "弹窗始终置顶"))
                box->setChecked(false);
            if (preference == "startWithWindows" && box->text() == "开机自启动")
                box->setChecked(true);
        }
        // Save closes the dialog. The checks that follow need the changes to reach the running hub
        // without a restart.
        dialog->findChild<QPushButton*>("saveBtn")->click();
        QVERIFY(!dialog->isVisible());

        hub.show("spectator");
        QVERIFY(hub.window.popup()->isVisible());
        // 500 is the default dwell. For the interval, 1.5 in the spin box must become 1500 ms
        // against the 2000 ms default.
        QCOMPARE(trigger->dwellMs, preference == "captureDelay" ? 800 : 500);
        // Speech loops after a show unless auto-pronounce was switched off.
        QCOMPARE(hub.audio.isLooping(), preference != "autoPronounce");
        if (hub.audio.isLooping())
            QCOMPARE(hub.audio.intervalMs(), preference == "speakInterval" ? 1500 : 2000);
        QCOMPARE(hub.window.popup()->windowFlags().testFlag(Qt::WindowStaysOnTopHint), preference != "alwaysOnTop");
        QCOMPARE(QFileInfo::exists(app::autostartEntryPath()), preference == "startWithWindows");
        const QString theme = preference == "theme" ? "dark" : "light";
        QCOMPARE(ThemeManager::instance()->currentTheme(), theme);
        QCOMPARE(hub.window.popup()->currentTheme(), theme);
        // What start-up restores.
        QCOMPARE(core::loadPreferences().theme, theme);
    }

    // The autostart entry names this program and goes again when switched
    // off; a file of someone else's at its place is never touched.
    void autostartEntry()
    {
        // A path with a space and a dollar sign tests the quoting.
        const QString program = "/opt/my apps/$Lumo10k";
        QCOMPARE(app::setStartWithSystem(true, program), QString());
        const QByteArray entry = readAll(app::autostartEntryPath());
        QVERIFY(entry.contains("Type=Application\n"));
        // In the file the path is in double quotes and the dollar sign has two backslashes before
        // it: one for quoting the Exec argument and one for the desktop-entry string escape.
        QVERIFY2(entry.contains("Exec=\"/opt/my apps/\\\\$Lumo10k\"\n"), entry.constData());
        QVERIFY(app::autostartEntryIsOurs());
        QCOMPARE(app::setStartWithSystem(false, program), QString());
        QVERIFY(!QFileInfo::exists(app::autostartEntryPath()));

        // An entry whose Exec is not this program's: switching on and switching off must both
        // return a non-empty error and leave the file byte for byte as it was.
        const QByteArray foreign("[Desktop Entry]\nType=Application\nExec=somebody-else\n");
        {
            QFile f(app::autostartEntryPath());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(foreign);
        }
        for (const bool on : {true, false}) {
            QVERIFY(!app::setStartWithSystem(on, program).isEmpty());
            QCOMPARE(readAll(app::autostartEntryPath()), foreign);
        }
    }

    // A shown word is synthesised and spoken again at the interval; when the
    // pointer leaves and the card hides, the speech stops.
    void shownWordIsSpokenUntilTheCardHides()
    {
        // A one-second interval makes the repeat arrive well within the 5 s wait below.
        QSettings(QStringLiteral("Lumo"), QStringLiteral("Dictionary")).setValue("speakInterval", 1);
        Hub hub(env());
        QSignalSpy spoken(&hub.tts, &TtsEngine::synthesized);
        m_cursor = QPoint(500, 400);
        hub.show("spectator");
        // The count reaches 2 only if the word is synthesised again after the first time.
        QTRY_COMPARE_WITH_TIMEOUT(spoken.count(), 2, 5000);
        QCOMPARE(spoken.at(1).at(0).toString(), QString("spectator"));
        // The synthesized signal carries the word and then a positive integer.
        QVERIFY(spoken.at(1).at(1).toInt() > 0);

        // A pointer far outside the card lets checkHide hide it. Hiding must stop both the loop
        // and any speech in progress.
        m_cursor = QPoint(5000, 5000);
        hub.window.checkHide();
        QVERIFY(!hub.window.popup()->isVisible());
        QVERIFY(!hub.audio.isLooping());
        QVERIFY(!hub.tts.isSpeaking());
        const int spokenBeforeHide = spoken.count();
        // 1600 ms is longer than the one-second interval, so a loop that was still running would
        // have added a signal.
        QTest::qWait(1600);
        QCOMPARE(spoken.count(), spokenBeforeHide);
    }

    // The speaker mutes and unmutes; switching capture off stops the speech.
    void speakerAndCaptureSwitchStopSpeech()
    {
        Hub hub(env());
        m_cursor = QPoint(500, 400);
        hub.show("spectator");
        QVERIFY(hub.audio.isLooping());
        QPushButton* speaker = cardButton(hub.window.popup(), "audioButton");
        QVERIFY(speaker);
        // Muting stops the loop, and unmuting starts it again for the same word.
        speaker->click();
        QVERIFY(hub.window.popup()->isMuted());
        QVERIFY(!hub.audio.isLooping());
        speaker->click();
        QCOMPARE(hub.audio.loopWord(), QString("spectator"));
        // Switching capture off through the window's toggle also stops the loop.
        hub.window.onToggleTakeword();
        QVERIFY(!hub.audio.isLooping());
    }

    // The star keeps the word: a second hub over the same file lists it in
    // its wordbook window, opened from the tray.
    void starKeepsTheWordAcrossARestart()
    {
        const QString file = m_home.filePath("data/wordbook.json");
        {
            Hub hub(env());
            hub.wordbook.setBookmarksFile(file);
            hub.show("spectator");
            QPushButton* star = starButton(hub.window.popup());
            QVERIFY(star);
            star->click();
            QVERIFY(hub.wordbook.isBookmarked("spectator"));
            QVERIFY(hub.window.popup()->isBookmarked());
            QCOMPARE(star->text(), QString("★"));
            // Waits for the file write, so the second hub loads the starred word.
            QVERIFY(hub.wordbook.waitForSaved(5000));
        }
        Hub hub(env());
        hub.wordbook.setBookmarksFile(file);
        QVERIFY(hub.wordbook.loadBookmarks());
        emit hub.window.tray()->wordbookRequested();
        WordbookPanel* panel = hub.window.wordbookPanel();
        QVERIFY(panel && panel->isVisible());
        QCOMPARE(panel->list()->count(), 1);
        // The panel shows the word and its definition, separated by two spaces, a dash and two
        // spaces.
        QCOMPARE(panel->list()->item(0)->text(), QString("spectator  —  n. 观众"));

        hub.show("spectator");
        QVERIFY(hub.window.popup()->isBookmarked());
        // Unstarring on the card must empty the panel that is already open, without reopening it.
        starButton(hub.window.popup())->click();
        QVERIFY(!hub.wordbook.isBookmarked("spectator"));
        QCOMPARE(starButton(hub.window.popup())->text(), QString("☆"));
        QCOMPARE(panel->list()->count(), 0);
    }

    // The dialog is made once; a second opening shows the edits of the first.
    void settingsDialogKeepsUnsavedEdits()
    {
        Hub hub(env());
        SettingsDialog* first = hub.openSettings();
        first->findChild<QSpinBox*>()->setValue(950);
        // Cancel keeps the edit in the dialog but does not apply it, so the dwell stays 500.
        first->findChild<QPushButton*>("cancelBtn")->click();
        QCOMPARE(hub.openSettings(), first);
        QCOMPARE(first->findChild<QSpinBox*>()->value(), 950);
        QCOMPARE(hub.window.captureSession()->mouseHook()->dwellMs, 500);
    }
};

QTEST_MAIN(TstControls)
#include "tst_controls.moc"
