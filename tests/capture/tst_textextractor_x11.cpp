// TextExtractor against real applications on the test desktop: a GTK text
// view (yad), a small Qt window with accessibility on, and a GTK application
// that stops answering. The pointer is moved with xdotool and the word under
// it is read through the accessibility bus.
#include "capture/textextractor.h"
#include "platform/pointer.h"
#include "tests/support/desktopapps.h"
#include "tests/support/takewordlines.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

QPoint pointerNow()
{
    platform::Point p;
    platform::pointerPosition(&p);
    return {p.x, p.y};
}

QRect clientRect(platform::WindowId window)
{
    return desktoptest::App::rectOf(window);
}

// Where each word of the first text line lies: sweeps the line and keeps the
// middle of each run of points that read the same word.
QList<QPair<QString, QPoint>> sweepLine(TextExtractor& extractor, const QRect& client, int y)
{
    QList<QPair<QString, QPoint>> words;
    QString current;
    int runStart = 0;
    const int end = client.left() + 560;
    for (int x = client.left() + 4; x <= end; x += 6) {
        const QString w = x + 6 > end ? QString() : extractor.uiaChannel(QPoint(x, y));
        if (w != current) {
            if (!current.isEmpty())
                words.append({current, QPoint((runStart + x - 6) / 2, y)});
            current = w;
            runStart = x;
        }
    }
    takewordtest::takeLines();
    return words;
}

} // namespace

class TestTextExtractorX11 : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!desktoptest::sessionAvailable())
            QSKIP("needs the desktop test session (scripts/services/xserver.sh)");
        QVERIFY(m_dir.isValid());
    }

    void init() { takewordtest::takeLines(); }

    // The text view's words are read where they are drawn, and the pointer
    // resting on one gives that word through the first channel.
    void gtkTextViewWordUnderPointer()
    {
        desktoptest::App yad;
        const platform::WindowId window = startYad(yad, "Hello wonderful world\n");
        QVERIFY(window);
        const QRect client = clientRect(window);
        TextExtractor extractor;

        QList<QPair<QString, QPoint>> words;
        for (int y = client.top() + 6; y < client.top() + 80 && words.size() < 3; y += 4)
            words = sweepLine(extractor, client, y);
        QStringList found;
        for (const auto& w : words)
            found << w.first;
        QCOMPARE(found, QStringList({"Hello", "wonderful", "world"}));

        const QPoint target = words.at(1).second;
        QVERIFY(desktoptest::movePointer(target.x(), target.y()));
        QTRY_COMPARE(pointerNow(), target);
        QCOMPARE(extractor.extractAt(pointerNow()), QStringLiteral("wonderful"));
        const QStringList lines = takewordtest::takeLines();
        QVERIFY2(lines.contains("UIA:wordRange-hit | rangeText='wonderful '"), qPrintable(lines.join('\n')));
        QCOMPARE(lines.last(), QStringLiteral("extractAt:UIA-OK | wonderful"));
    }

    // Push buttons are filtered by the first channel; the button's name then
    // comes through the accessible-object channel, as on every platform.
    void gtkButtonIsFilteredByTheFirstChannel()
    {
        desktoptest::App yad;
        const platform::WindowId window = startYad(yad, "Some text\n", {"--button=Lighthouse:0"});
        QVERIFY(window);
        const QRect client = clientRect(window);
        TextExtractor extractor;
        // The button row runs along the bottom of the dialog.
        QPoint button;
        for (int y = client.bottom() - 4; y > client.bottom() - 80 && button.isNull(); y -= 4) {
            for (int x = client.right() - 4; x > client.right() - 300 && button.isNull(); x -= 8) {
                if (extractor.iaccessibleChannel(QPoint(x, y)) == QLatin1String("Lighthouse"))
                    button = QPoint(x, y);
            }
        }
        QVERIFY2(!button.isNull(), "the button was not found");
        takewordtest::takeLines();
        QCOMPARE(extractor.uiaChannel(button), QString());
        QVERIFY(takewordtest::takeLines().contains("UIA:ControlType-filtered | ctrlType=43"));
        QCOMPARE(extractor.extractAt(button), QStringLiteral("Lighthouse"));
        QCOMPARE(takewordtest::takeLines().last(), QStringLiteral("extractAt:IAccessible-OK | Lighthouse"));
    }

    // Qt 6 widgets: a label offers its name, a button, a line edit and a
    // password field are filtered by the first channel, a read-only text view
    // gives its words, and so does an editable multi-line text area (a
    // document, not an edit field).
    void qtWidgets_data()
    {
        QTest::addColumn<QPoint>("offset");
        QTest::addColumn<QString>("uia");
        QTest::addColumn<QString>("filteredTag");
        QTest::addColumn<QString>("word");
        QTest::newRow("label") << QPoint(150, 45) << "Butterfly"
                               << ""
                               << "Butterfly";
        QTest::newRow("button") << QPoint(450, 45) << ""
                                << "UIA:ControlType-filtered"
                                << "Continue";
        QTest::newRow("line edit") << QPoint(300, 125) << ""
                                   << "UIA:ControlType-filtered"
                                   << "Notebook";
        QTest::newRow("editable text area") << QPoint(50, 420) << "Lantern"
                                            << ""
                                            << "Lantern";
        QTest::newRow("password field") << QPoint(300, 515) << ""
                                        << "UIA:ControlType-filtered"
                                        << "";
    }
    void qtWidgets()
    {
        const platform::WindowId window = qtWindow();
        QVERIFY(window);
        const QRect client = clientRect(window);
        QFETCH(QPoint, offset);
        const QPoint pos = client.topLeft() + offset;
        TextExtractor extractor;
        QVERIFY(desktoptest::movePointer(pos.x(), pos.y()));
        // Qt answers its first questions about a widget slowly; the trigger
        // asks again while the pointer rests, and so does the test.
        QFETCH(QString, word);
        QTRY_COMPARE_WITH_TIMEOUT(extractor.extractAt(pos), word, 15000);
        takewordtest::takeLines();
        QTEST(extractor.uiaChannel(pos), "uia");
        QFETCH(QString, filteredTag);
        if (!filteredTag.isEmpty())
            QVERIFY(takewordtest::tagsOf(takewordtest::takeLines()).contains(filteredTag));
    }

    void qtTextView()
    {
        const platform::WindowId window = qtWindow();
        QVERIFY(window);
        const QRect client = clientRect(window);
        TextExtractor extractor;
        QList<QPair<QString, QPoint>> words;
        for (int y = client.top() + 184; y < client.top() + 240 && words.size() < 2; y += 4)
            words = sweepLine(extractor, client, y);
        QStringList found;
        for (const auto& w : words)
            found << w.first;
        QCOMPARE(found, QStringList({"Gentle", "river"}));
    }

    // A GTK application that stops answering (SIGSTOP) costs a bounded wait;
    // when it runs again, its words are read again.
    void hungApplicationDoesNotHangTheExtractor()
    {
        desktoptest::App yad;
        const platform::WindowId window = startYad(yad, "Hello wonderful world\n");
        QVERIFY(window);
        const QRect client = clientRect(window);
        TextExtractor extractor;
        QList<QPair<QString, QPoint>> words;
        for (int y = client.top() + 6; y < client.top() + 80 && words.size() < 3; y += 4)
            words = sweepLine(extractor, client, y);
        QVERIFY(words.size() >= 2);
        const QPoint target = words.at(0).second;

        QVERIFY(desktoptest::run("kill", {"-STOP", QString::number(yad.pid())}));
        QElapsedTimer timer;
        timer.start();
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("TextExtractor: UIA ElementFromPoint failed"));
        QCOMPARE(extractor.extractAt(target), QString());
        // The bus would wait 25 s for a stopped peer; the extractor gives up
        // after its own budget.
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
        const QStringList lines = takewordtest::takeLines();
        QVERIFY2(lines.contains(QStringLiteral("UIA:ElementFromPoint-fail | hr=%1").arg(platform::kA11yTimedOut)),
                 qPrintable(lines.join('\n')));

        QVERIFY(desktoptest::run("kill", {"-CONT", QString::number(yad.pid())}));
        QTRY_COMPARE_WITH_TIMEOUT(extractor.extractAt(target), QStringLiteral("Hello"), 15000);
    }

    // What is kept of a window between reads follows the window: moved, its
    // words are read at their new place and no longer at the old one.
    void movedWindowIsReadAtItsNewPlace()
    {
        desktoptest::App yad;
        const platform::WindowId window = startYad(yad, "Hello wonderful world\n");
        QVERIFY(window);
        const QRect client = clientRect(window);
        TextExtractor extractor;
        QList<QPair<QString, QPoint>> words;
        for (int y = client.top() + 6; y < client.top() + 80 && words.size() < 3; y += 4)
            words = sweepLine(extractor, client, y);
        QVERIFY(words.size() >= 2);
        const QPoint before = words.at(1).second;
        QCOMPARE(extractor.uiaChannel(before), QStringLiteral("wonderful"));

        const QPoint shift(-60, 120);
        QVERIFY(desktoptest::run("xdotool",
                                 {"windowmove", QString::number(window), QString::number(client.left() + shift.x()),
                                  QString::number(client.top() + shift.y())}));
        QTRY_VERIFY(clientRect(window).topLeft() != client.topLeft());
        const QPoint after = before + clientRect(window).topLeft() - client.topLeft();
        QTRY_COMPARE_WITH_TIMEOUT(extractor.uiaChannel(after), QStringLiteral("wonderful"), 5000);
        QVERIFY(extractor.uiaChannel(before) != QLatin1String("wonderful"));
    }

    void cleanupTestCase() { m_qt.stop(); }

private:
    platform::WindowId startYad(desktoptest::App& app, const QByteArray& text, const QStringList& extra = {})
    {
        const QString file = m_dir.filePath(QStringLiteral("text%1.txt").arg(++m_files));
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly))
            return 0;
        f.write(text);
        f.close();
        QStringList args {"--text-info", "--filename=" + file, "--title=Text probe",
                          "--width=600", "--height=300",       "--fontname=Monospace 20"};
        if (extra.isEmpty())
            args << "--no-buttons";
        args << extra;
        if (!app.start("yad", args))
            return 0;
        return app.waitForForeground();
    }

    platform::WindowId qtWindow()
    {
        if (!m_qtWindow || desktoptest::App::rectOf(m_qtWindow).isEmpty()) {
            m_qt.stop();
            const QString helper = QCoreApplication::applicationDirPath() + QStringLiteral("/lumo_a11y_window");
            if (m_qt.start(helper, {}))
                m_qtWindow = m_qt.waitForForeground();
        }
        return m_qtWindow;
    }

    QTemporaryDir m_dir;
    int m_files = 0;
    desktoptest::App m_qt;
    platform::WindowId m_qtWindow = 0;
};

QTEST_GUILESS_MAIN(TestTextExtractorX11)
#include "tst_textextractor_x11.moc"
