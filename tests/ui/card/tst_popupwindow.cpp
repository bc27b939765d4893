/*
 * Drives a real PopupWindow on the offscreen platform and checks what a shown card looks like and
 * how it behaves. The tests cover its widget tree, the text and styling a lookup produces, width
 * and placement across three screens, the timed reveal and root highlight, the definition panel,
 * buttons and signals, themes and hostile input, and they save screenshots in both themes. Widgets
 * are found by object name, timed behaviour is awaited with the QTRY macros, and enter and leave
 * events are sent by hand. main writes the screen layout before the application starts, and
 * initTestCase checks that it took effect.
 */
#include "cardfixtures.h"
#include "core/thememanager.h"
#include "ui/card/popupwindow.h"
#include "ui/fontsubstitutes.h"
#include "ui/paintedlabels.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QtTest>

// The offscreen platform gets three screens: a 1920×1080 primary, a narrow
// one (400 wide) to its right and a short one (260 high) beyond that.
static const QRect kPrimary(0, 0, 1920, 1080);
// Narrow is 400 wide, so 80 % of it is 320 and card widths fall back to the 330 minimum; short is
// 260 high, too low for the inspect card above or below a pointer at y 130.
static const QRect kNarrow(1920, 0, 400, 700);
static const QRect kShort(2320, 0, 1000, 260);

namespace {

// Finds a descendant at any depth by object name; the result is null when none has that name or
// type.
template<typename T> T* child(QWidget& w, const char* name)
{
    return w.findChild<T*>(QString::fromLatin1(name));
}

// True while any QPropertyAnimation below the widget is running; the tests wait for false before
// reading sizes that an animation may still be changing.
bool animating(const QWidget& w)
{
    const auto animations = w.findChildren<QPropertyAnimation*>();
    for (const QPropertyAnimation* a : animations)
        if (a->state() == QAbstractAnimation::Running)
            return true;
    return false;
}

QString artefactDir()
{
    // The folder is a sibling of the test binary's directory, and mkpath creates it, with any
    // parents, when it does not exist yet.
    const QString dir = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath("../artifacts/card");
    QDir().mkpath(dir);
    return dir;
}

// Widgets of the previous word go with deleteLater; drop them before a
// findChild looks for the new ones.
void flushDeletes()
{
    // Objects given to deleteLater are deleted only when DeferredDelete events are processed;
    // posting just those events deletes them now without running the rest of the event queue.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void sendEnter(QWidget* w)
{
    // The point sits 10 px inside the top-left corner in local and window coordinates, and the
    // global point is mapped from it so all three agree. sendEvent runs the popup's enter handling
    // at once, without a real pointer.
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), w->mapToGlobal(QPointF(10, 10)));
    QCoreApplication::sendEvent(w, &enter);
}

void sendLeave(QWidget* w)
{
    // Sent synchronously, so reveal state can be read on the next line.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(w, &leave);
}

} // namespace

class TstPopupWindow : public QObject {
    Q_OBJECT
private slots:
    // Pins the version that the version label shows, and checks that main's screen layout is in
    // place; without the narrow screen the placement and width rows would measure against the
    // wrong screens.
    void initTestCase()
    {
        ui::installFontSubstitutes();
        QCoreApplication::setApplicationVersion("2.1.1");
        QVERIFY(QGuiApplication::screenAt(kNarrow.center()));
    }

    // ThemeManager is one shared instance, and themes and screenshots switch it; resetting after
    // each test keeps the light colours that the other tests expect.
    void cleanup() { ThemeManager::instance()->setTheme("light"); }

    // A fresh popup is hidden yet already holds its whole named widget tree with fixed sizes,
    // before any word is shown.
    void windowAndTree()
    {
        PopupWindow popup;
        QVERIFY(popup.isHidden());
        QCOMPARE(popup.objectName(), QString("popupRoot"));
        const Qt::WindowFlags flags = popup.windowFlags();
        // Tool, frameless and stay-on-top flags give a borderless floating card, and
        // WA_AlwaysShowToolTips lets tool tips show while the popup is not the active window.
        QVERIFY(flags.testFlag(Qt::Tool));
        QVERIFY(flags.testFlag(Qt::FramelessWindowHint));
        QVERIFY(flags.testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(popup.testAttribute(Qt::WA_AlwaysShowToolTips));
        // QVERIFY2 puts the name that was not found into the failure message.
        for (const char* name : {"card", "accentStrip", "titleLabel", "wordLabel", "inflectLabel", "baseLabel",
                                 "phoneticLabel", "freqBadge", "audioButton", "starButton", "chipBar", "divider"})
            QVERIFY2(child<QWidget>(popup, name), name);
        QCOMPARE(child<QWidget>(popup, "accentStrip")->height(), 3);
        QCOMPARE(child<QWidget>(popup, "titleLabel")->height(), 40);
        QCOMPARE(child<QWidget>(popup, "divider")->maximumHeight(), 1);
        QCOMPARE(child<QWidget>(popup, "audioButton")->size(), QSize(36, 30));
        QCOMPARE(child<QWidget>(popup, "audioButton")->toolTip(), QString("点击切换发音"));
        auto* star = child<QPushButton>(popup, "starButton");
        QCOMPARE(star->size(), QSize(26, 26));
        QCOMPARE(star->text(), QString("☆"));
        QCOMPARE(star->toolTip(), QString("收藏"));
        QCOMPARE(child<QWidget>(popup, "chipBar")->minimumHeight(), 26);
        QVERIFY(qobject_cast<GoldStrokeLabel*>(child<QWidget>(popup, "titleLabel")));
        QVERIFY(qobject_cast<EmbossedWordLabel*>(child<QWidget>(popup, "wordLabel")));
        QCOMPARE(popup.minimumCardWidth(), 330);
    }

    void headwordAndBaseLine_data()
    {
        QTest::addColumn<WordEntry>("entry");
        QTest::addColumn<QString>("pointed");
        QTest::addColumn<QString>("headword");
        QTest::addColumn<QString>("baseLine"); // empty: hidden
        QTest::newRow("went -> go") << goEntry() << "went"
                                    << "go"
                                    << "原型: went  →  go";
        QTest::newRow("walked -> walk") << walkEntry() << "walked"
                                        << "walk"
                                        << "";
        QTest::newRow("same word") << walkEntry() << "walk"
                                   << "walk"
                                   << "";
        QTest::newRow("upper case regular") << walkEntry() << "Walking"
                                            << "walk"
                                            << "";
    }
    // Besides the labels, a show must emit popupShown exactly once and shownWord must report
    // entry.word rather than the pointed form.
    void headwordAndBaseLine()
    {
        QFETCH(WordEntry, entry);
        QFETCH(QString, pointed);
        QFETCH(QString, headword);
        QFETCH(QString, baseLine);
        PopupWindow popup;
        QSignalSpy shown(&popup, &PopupWindow::popupShown);
        popup.showWord(lookupResult(entry, pointed), false, QPoint(400, 300));
        QCOMPARE(shown.count(), 1);
        QVERIFY(popup.isVisible());
        QCOMPARE(popup.shownWord(), entry.word);
        auto* word = child<QLabel>(popup, "wordLabel");
        QCOMPARE(word->text(), headword);
        QCOMPARE(word->font().pointSize(), 34);
        auto* base = child<QLabel>(popup, "baseLabel");
        QCOMPARE(base->isVisible(), !baseLine.isEmpty());
        if (!baseLine.isEmpty()) {
            QCOMPARE(base->text(), baseLine);
            QVERIFY(base->styleSheet().contains("color: #666666; font-size: 12px; font-style: italic;"));
        }
    }

    void inflectionLine_data()
    {
        QTest::addColumn<QString>("inflectType");
        QTest::addColumn<QString>("pointed");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no type") << ""
                                 << "went"
                                 << "went（原型：go）";
        QTest::newRow("no type, no pointed word") << ""
                                                  << ""
                                                  << "went（原型：go）";
        QTest::newRow("with type") << "过去式"
                                   << "went"
                                   << "go 的过去式";
    }
    // Uses the same three cases as the card-content test, checked on the label. Showing walk
    // afterwards on the same popup hides the same label again, so the label is reused across shows
    // and reset by each one.
    void inflectionLine()
    {
        QFETCH(QString, inflectType);
        QFETCH(QString, pointed);
        QFETCH(QString, expected);
        WordEntry e = goEntry();
        e.word = "went";
        e.baseWord = "go";
        e.inflectType = inflectType;
        InflectionInfo info = lookupResult(e, pointed);
        info.inflected = false;
        PopupWindow popup;
        popup.showWord(info, false, QPoint(400, 300));
        auto* line = child<QLabel>(popup, "inflectLabel");
        QVERIFY(line->isVisible());
        QCOMPARE(line->text(), expected);
        QVERIFY(line->styleSheet().startsWith("color: #666666; font-size: 12px;"));
        popup.showWord(lookupResult(walkEntry(), "walk"), false, QPoint(400, 300));
        QVERIFY(!line->isVisible());
    }

    // Frequencies 0 and −3 hide the badge and 1 shows it. A blank pronunciation hides the phonetic
    // label and a padded one is trimmed. Fed 300 characters, the phonetic drops from 14 to 9 pt,
    // stays on one line, is capped near 45 % of the card width, and puts the full text in its tool
    // tip.
    void badgeAndPhonetic()
    {
        PopupWindow popup;
        WordEntry e = walkEntry();
        auto* badge = child<QLabel>(popup, "freqBadge");
        auto* phonetic = child<QLabel>(popup, "phoneticLabel");
        for (int f : {0, -3}) {
            e.frequency = f;
            popup.showWord(lookupResult(e, "walk"), false, QPoint(400, 300));
            QVERIFY(!badge->isVisible());
        }
        e.frequency = 1;
        e.pronunciation = "   ";
        popup.showWord(lookupResult(e, "walk"), false, QPoint(400, 300));
        QVERIFY(badge->isVisible());
        QCOMPARE(badge->text(), QString("1"));
        QVERIFY(!phonetic->isVisible());

        e.pronunciation = "  /wɔːk/ ";
        popup.showWord(lookupResult(e, "walk"), false, QPoint(400, 300));
        QVERIFY(phonetic->isVisible());
        QCOMPARE(phonetic->text(), QString("/wɔːk/"));
        QCOMPARE(phonetic->font().pointSize(), 14);
        QCOMPARE(phonetic->font().families().value(0), QString("Segoe UI"));
        QVERIFY(phonetic->toolTip().isEmpty());

        e.pronunciation = QString(300, QChar(0x0283)); // ʃ
        popup.showWord(lookupResult(e, "walk"), false, QPoint(400, 300));
        QCOMPARE(phonetic->font().pointSize(), 9);
        QVERIFY(!phonetic->wordWrap());
        QVERIFY(phonetic->maximumWidth() <= int(0.45 * child<QWidget>(popup, "card")->width()) + 1);
        QVERIFY(phonetic->toolTip().contains(QString(300, QChar(0x0283))));
    }

    // With no exam flag the bar is hidden. flushDeletes runs before the chips are read, and chips
    // still hidden are skipped, so only the new word's eight chips count; each one is a 24 × 24
    // button that takes no focus.
    void examChips()
    {
        PopupWindow popup;
        WordEntry e = walkEntry();
        e.exZhongkao = e.exGaokao = false;
        popup.showWord(lookupResult(e, "walk"), false, QPoint(400, 300));
        auto* bar = child<QWidget>(popup, "chipBar");
        QVERIFY(!bar->isVisible());

        popup.showWord(lookupResult(richEntry(), "international"), false, QPoint(400, 300));
        flushDeletes();
        QVERIFY(bar->isVisible());
        QStringList texts;
        const auto chips = bar->findChildren<QPushButton*>("examChip");
        for (QPushButton* chip : chips) {
            if (!chip->isVisible())
                continue; // the previous word's, deleted later
            texts << chip->text();
            QCOMPARE(chip->size(), QSize(24, 24));
            QCOMPARE(chip->focusPolicy(), Qt::NoFocus);
        }
        QCOMPARE(texts, (QStringList {"中", "高", "高⁺", "四", "六", "研", "雅", "托"}));
        const QPushButton* plus = chips.at(2);
        QCOMPARE(plus->toolTip(), QString("高考词汇Plus"));
        QVERIFY(plus->styleSheet().contains("background:#1A5FA8; color:#FFFFFF; border:1px solid #0F3D70;"));
    }

    // Rows are read back through popup.rows(). Each frame's fieldLabel property equals its tag
    // text, only the 词根 rows are marked shrunk, and every tag is as wide as five 一 plus 30 px, so
    // all tags line up in one column. Values can be selected with the mouse. The shrunk value uses
    // 14 px with tighter letter spacing, the others 15 px.
    void rowsOnTheCard()
    {
        PopupWindow popup;
        WordEntry e = inspectEntry();
        e.etymology << EtymologyItem {"备注", "   ", ""}; // blank: no row
        e.etymology << EtymologyItem {"词根", QString(40, QChar(0x770B)), ""}; // long: both 词根 rows shrink
        popup.showWord(lookupResult(e, "inspect"), false, QPoint(400, 300));
        QStringList tags;
        for (const card::RootRow& row : popup.rows()) {
            tags << row.tag->text();
            QCOMPARE(row.frame->property("fieldLabel").toString(), row.tag->text());
            QCOMPARE(row.value->property("shrunk").toBool(), row.tag->text() == "词根");
            QCOMPARE(row.tag->width(), 5 * QFontMetrics(row.tag->font()).horizontalAdvance("一") + 30);
            QVERIFY(row.value->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
        }
        QCOMPARE(tags, (QStringList {"词源", "词根", "词根", "前缀"}));
        QVERIFY(popup.rows().at(1).value->styleSheet().contains(
            "font-size: 14px; font-weight: 500; letter-spacing: -0.3px;"));
        QVERIFY(popup.rows().at(3).value->styleSheet().contains("font-size: 15px; font-weight: 500; padding"));
    }

    // Width depends on definition length, headword width and the screen under the pointer. The
    // rows follow 330 px plus 70 px for each further 13-character line, up to six lines: 14
    // characters take two lines and 400 px, 40 take four and 540 px, 65 take five and 610 px, and
    // 10000 stop at 680 px.
    void widths_data()
    {
        QTest::addColumn<int>("definitionLength");
        QTest::addColumn<QString>("headword");
        QTest::addColumn<QPoint>("pointer");
        QTest::addColumn<int>("width"); // -1: headword advance + 208
        QTest::addColumn<int>("title");
        QTest::newRow("no definition") << 0 << "go" << QPoint(400, 300) << 330 << 28;
        QTest::newRow("13 chars, one line") << 13 << "go" << QPoint(400, 300) << 330 << 28;
        QTest::newRow("14 chars, two lines") << 14 << "go" << QPoint(400, 300) << 400 << 33;
        QTest::newRow("40 chars") << 40 << "go" << QPoint(400, 300) << 540 << 45 - 1;
        QTest::newRow("65 chars") << 65 << "go" << QPoint(400, 300) << 610 << 44;
        QTest::newRow("six lines at most") << 10000 << "go" << QPoint(400, 300) << 680 << 44;
        QTest::newRow("headword widens") << 0 << "incomprehensibilities" << QPoint(400, 300) << -1 << 0;
        // A hundred W's are far wider than 80 % of 1920, so the width stops at 1536 and the title
        // at its 44 px cap.
        QTest::newRow("80% cap") << 0 << QString(100, 'W') << QPoint(400, 300) << 1536 << 44;
        QTest::newRow("narrow screen keeps 330") << 100 << "go" << kNarrow.center() << 330 << 28;
        // Pointer (−9000, −9000) lies on no screen, so the primary's rules apply and 100
        // characters reach the six-line width of 680.
        QTest::newRow("no screen: primary") << 100 << "go" << QPoint(-9000, -9000) << 680 << 44;
    }
    void widths()
    {
        QFETCH(int, definitionLength);
        QFETCH(QString, headword);
        QFETCH(QPoint, pointer);
        QFETCH(int, width);
        QFETCH(int, title);
        WordEntry e;
        e.word = headword;
        e.definition = QString(definitionLength, QChar(0x4E49));
        PopupWindow popup;
        popup.showWord(lookupResult(e, headword), false, pointer);
        // For the headword row the expected width is the headword's advance in the word label's
        // font plus 208, and it must exceed 330, or the row would only repeat the minimum.
        if (width < 0) {
            auto* word = child<QLabel>(popup, "wordLabel");
            width = QFontMetrics(word->font()).horizontalAdvance(headword) + 208;
            QVERIFY(width > 330);
            // The title height follows the width: width / 12, rounded half up, kept within 24 to
            // 44. 330 gives 27.5 and so 28; 400 gives 33; 540 gives 45, capped at 44.
            title = qBound(24, int(width / 12.0 + 0.5), 44);
        }
        QCOMPARE(popup.width(), width);
        // minimumWidth equal to width keeps the layout from shrinking the card below the chosen
        // width.
        QCOMPARE(popup.minimumWidth(), width);
        QCOMPARE(child<QWidget>(popup, "titleLabel")->height(), title);
    }

    // where names the case of the placement rule that is expected. Pointers near the primary's
    // right or bottom edge flip the card. On the narrow screen at x 2100, a card at least 330 wide
    // fits neither right (2116 + 330 > 2319) nor left (2084 − 330 < 1920), so it is pushed to 1920
    // + 4.
    void placement_data()
    {
        QTest::addColumn<QPoint>("pointer");
        QTest::addColumn<QString>("where");
        QTest::newRow("free space") << QPoint(400, 300) << "right-below";
        QTest::newRow("right edge") << QPoint(1910, 300) << "left-below";
        QTest::newRow("bottom edge") << QPoint(400, 1075) << "right-above";
        QTest::newRow("corner") << QPoint(1910, 1075) << "left-above";
        QTest::newRow("narrow screen pushes in") << QPoint(2100, 100) << "push-left";
        QTest::newRow("short screen pushes down") << QPoint(2400, 130) << "push-down";
    }
    void placement()
    {
        QFETCH(QPoint, pointer);
        QFETCH(QString, where);
        PopupWindow popup;
        popup.showWord(lookupResult(inspectEntry(), "inspect"), false, pointer);
        const QRect r = QGuiApplication::screenAt(pointer)->availableGeometry();
        const int w = popup.width(), h = popup.height();
        if (where.startsWith("right"))
            QCOMPARE(popup.x(), pointer.x() + 16);
        if (where.startsWith("left-"))
            QCOMPARE(popup.x(), pointer.x() - w - 16);
        if (where.endsWith("below"))
            QCOMPARE(popup.y(), pointer.y() + 16);
        if (where.endsWith("above"))
            QCOMPARE(popup.y(), pointer.y() - h - 16);
        if (where == "push-left")
            QCOMPARE(popup.x(), r.left() + 4);
        // The first check confirms that the card is taller than the 114 px above the pointer, so
        // it cannot go above; it then lands on the top margin, y = 0 + 4.
        if (where == "push-down") {
            QVERIFY(h > pointer.y() - 16);
            QCOMPARE(popup.y(), r.top() + 4);
        }
    }

    // The font for a text in a width × height box lies between 18 and 22 px. A height of 0 gives
    // the largest size, 22, and text that cannot fit even at 18 px still gets 18.
    void definitionFontFit_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<int>("size");
        QTest::newRow("no room given") << 500 << 300 << 0 << 22;
        QTest::newRow("short text") << 10 << 300 << 200 << 22;
        QTest::newRow("floor") << 5000 << 300 << 40 << 18;
        // 150 chars, 274 px: 20 px text gives 14 a line, 11 lines of 28 = 308 <= 310.
        QTest::newRow("between") << 150 << 274 << 310 << 20;
    }
    void definitionFontFit()
    {
        QFETCH(int, length);
        QFETCH(int, w);
        QFETCH(int, h);
        QFETCH(int, size);
        PopupWindow popup;
        QCOMPARE(popup.fitDefinitionFontSize(QString(length, 'x'), w, h), size);
    }

    // At show time the same fit picks the size: walk's short definition gets 22 px, 3000
    // characters get the 18 px floor with weight 600 in the label's style, and an empty definition
    // reports 24.
    void definitionSizeAtShow()
    {
        PopupWindow popup;
        popup.showWord(lookupResult(walkEntry(), "walk"), false, QPoint(400, 300));
        QCOMPARE(popup.currentDefinitionFontSize(), 22);
        WordEntry e = walkEntry();
        e.definition = QString(3000, QChar(0x4E49));
        popup.showWord(lookupResult(e, "walk"), false, QPoint(400, 1075));
        QCOMPARE(popup.currentDefinitionFontSize(), 18);
        flushDeletes();
        auto* label = popup.findChild<QScrollArea*>("defScroll")->widget();
        QVERIFY(label->styleSheet().contains("color: #333333; font-size: 18px; font-weight: 600;"));
        e.definition.clear();
        popup.showWord(lookupResult(e, "walk"), false, QPoint(400, 300));
        QCOMPARE(popup.currentDefinitionFontSize(), 24);
    }

    // Each show starts the reveal at 0 with the 词根 row grey. The recorded revealChanged values
    // show the schedule: the first step, 0.15, comes about 400 ms after the show and the next
    // about 800 ms, the bounds 370 and 740 leaving slack for timer precision. Values never fall,
    // and they end at 1.0 with the row in its red colours.
    void revealSchedule()
    {
        PopupWindow popup;
        QList<QPair<qint64, double>> changes;
        QElapsedTimer clock;
        connect(&popup, &PopupWindow::revealChanged, this,
                [&](double v) { changes << qMakePair(clock.elapsed(), v); });
        clock.start();
        popup.showWord(lookupResult(inspectEntry(), "inspect"), false, QPoint(400, 300));
        QCOMPARE(popup.reveal(), 0.0);
        const card::RootRow row = popup.rows().at(1); // 词根
        QVERIFY(row.frame->styleSheet().contains("#f2f2f2"));
        QCOMPARE(row.tag->fillColorValue(), QColor("#E5E7EB"));

        QTRY_COMPARE_WITH_TIMEOUT(popup.reveal(), 1.0, 10000);
        QVERIFY(changes.size() >= 3);
        QCOMPARE(changes.first().second, 0.15);
        QVERIFY2(changes.first().first >= 370, qPrintable(QString::number(changes.first().first)));
        QVERIFY2(changes.at(1).first >= 740, qPrintable(QString::number(changes.at(1).first)));
        for (int i = 1; i < changes.size(); ++i)
            QVERIFY(changes.at(i).second >= changes.at(i - 1).second);
        QCOMPARE(changes.last().second, 1.0);
        QVERIFY(row.frame->styleSheet().contains("#fdf0ee"));
        QCOMPARE(row.tag->fillColorValue(), QColor("#C0392B"));
        QVERIFY(row.value->styleSheet().startsWith("color: #8b2d28;"));

        // Complete: leaving keeps the colours.
        sendLeave(&popup);
        QCOMPARE(popup.reveal(), 1.0);
    }

    // Leaving at 0.15 cancels the reveal: it drops to 0, the tag turns grey again, the 400 and 800
    // ms timers stop and no animation keeps running. Entering again restarts from the beginning,
    // with the first step again at least about 400 ms later.
    void leavingBeforeTheRevealTurnsGrey()
    {
        PopupWindow popup;
        popup.showWord(lookupResult(inspectEntry(), "inspect"), false, QPoint(400, 300));
        QTRY_COMPARE_WITH_TIMEOUT(popup.reveal(), 0.15, 5000);
        sendLeave(&popup);
        QCOMPARE(popup.reveal(), 0.0);
        QCOMPARE(popup.rows().at(0).tag->fillColorValue(), QColor("#E5E7EB"));
        for (const QTimer* t : popup.findChildren<QTimer*>())
            if (t->interval() == 400 || t->interval() == 800)
                QVERIFY(!t->isActive());
        QVERIFY(!animating(popup));

        QElapsedTimer clock;
        clock.start();
        sendEnter(&popup);
        QTRY_VERIFY_WITH_TIMEOUT(popup.reveal() > 0, 5000);
        QVERIFY(clock.elapsed() >= 370);
        QTRY_COMPARE_WITH_TIMEOUT(popup.reveal(), 1.0, 10000);
    }

    // inspect's root span (2, 7) is passed to the word label, whose highlight stays at 0 for at
    // least about 1.5 s and then rises to 1. Once complete, leaving keeps it, and a new show
    // resets it to 0. Leaving before completion stops the 1600 ms timer and entering starts it
    // again. went has no root, reports (−1, −1) and starts no such timer.
    void rootHighlight()
    {
        PopupWindow popup;
        auto* word = qobject_cast<EmbossedWordLabel*>(child<QWidget>(popup, "wordLabel"));
        QElapsedTimer clock;
        clock.start();
        popup.showWord(lookupResult(inspectEntry(), "inspect"), false, QPoint(400, 300));
        QCOMPARE(popup.rootSpan(), qMakePair(2, 7));
        QCOMPARE(word->rootStartValue(), 2);
        QCOMPARE(word->rootEndValue(), 7);
        QCOMPARE(word->rootIntensityValue(), 0.0);
        QTRY_VERIFY_WITH_TIMEOUT(word->rootIntensityValue() > 0, 10000);
        QVERIFY2(clock.elapsed() >= 1500, qPrintable(QString::number(clock.elapsed())));
        QTRY_COMPARE_WITH_TIMEOUT(word->rootIntensityValue(), 1.0, 10000);
        sendLeave(&popup);
        QCOMPARE(word->rootIntensityValue(), 1.0); // complete: stays

        popup.showWord(lookupResult(inspectEntry(), "inspect"), false, QPoint(400, 300));
        QCOMPARE(word->rootIntensityValue(), 0.0); // every show starts over
        sendLeave(&popup);
        for (const QTimer* t : popup.findChildren<QTimer*>())
            QVERIFY(!(t->isActive() && t->interval() == 1600));
        sendEnter(&popup);
        QTRY_COMPARE_WITH_TIMEOUT(word->rootIntensityValue(), 1.0, 10000);

        popup.showWord(lookupResult(goEntry(), "went"), false, QPoint(400, 300));
        QCOMPARE(popup.rootSpan(), qMakePair(-1, -1));
        for (const QTimer* t : popup.findChildren<QTimer*>())
            QVERIFY(!(t->isActive() && t->interval() == 1600));
    }

    // While collapsed, the wrapper has maximum height 0 and lets mouse events through, so the
    // hidden panel takes no clicks, and the popup is exactly as high as its layout needs. A click
    // on the button emits definitionToggled and animates the wrapper open, and the card grows with
    // it without cutting the label's text.
    void definitionPanel()
    {
        PopupWindow popup;
        popup.showWord(lookupResult(walkEntry(), "walk"), false, QPoint(400, 300));
        auto* button = popup.findChild<QPushButton*>("revealBtn");
        auto* wrapper = popup.findChild<QFrame*>("defWrapper");
        auto* inner = popup.findChild<QWidget*>("defInner");
        auto* label = qobject_cast<QLabel*>(popup.findChild<QScrollArea*>("defScroll")->widget());
        QVERIFY(button && wrapper && inner && label);
        QCOMPARE(button->text(), QString("▸ 点击显示中文词义"));
        QCOMPARE(button->minimumHeight(), 36);
        QCOMPARE(label->text(), QString("v. 走，步行；散步\nn. 步行；人行道"));
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(wrapper->maximumHeight(), 0);
        QVERIFY(wrapper->testAttribute(Qt::WA_TransparentForMouseEvents));
        QVERIFY(!inner->isVisible());
        const int collapsedHeight = popup.height();
        QCOMPARE(collapsedHeight, popup.layout()->totalHeightForWidth(popup.width())); // nothing cut, no slack

        QSignalSpy toggled(&popup, &PopupWindow::definitionToggled);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(toggled.count(), 1);
        QVERIFY(popup.isDefinitionVisible());
        QCOMPARE(button->text(), QString("▾ 收起中文词义"));
        QVERIFY(!wrapper->testAttribute(Qt::WA_TransparentForMouseEvents));
        QTRY_VERIFY_WITH_TIMEOUT(!animating(popup), 5000);
        QVERIFY(wrapper->maximumHeight() > 0);
        QVERIFY(inner->isVisible());
        QVERIFY(wrapper->height() >= wrapper->maximumHeight() - 1); // the card grew with the panel
        QVERIFY(popup.height() > collapsedHeight + label->height());
        QVERIFY(label->height() >= label->heightForWidth(label->width()) - 1); // text not cut

        // A click on the open panel closes it.
        QTest::mouseClick(wrapper, Qt::LeftButton);
        QCOMPARE(toggled.count(), 2);
        QVERIFY(!popup.isDefinitionVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!animating(popup) && !inner->isVisible(), 5000);
        QCOMPARE(wrapper->maximumHeight(), 0);
        QVERIFY(wrapper->testAttribute(Qt::WA_TransparentForMouseEvents));
        QCOMPARE(popup.height(), collapsedHeight);
        QCOMPARE(button->text(), QString("▸ 点击显示中文词义"));

        // Without a definition there is nothing to toggle.
        WordEntry e = walkEntry();
        e.definition.clear();
        popup.showWord(lookupResult(e, "walk"), false, QPoint(400, 300));
        // The old button and wrapper go with deleteLater, so QTRY_VERIFY lets the event loop run
        // until they are gone.
        QTRY_VERIFY(!popup.findChild<QPushButton*>("revealBtn"));
        QVERIFY(!popup.findChild<QFrame*>("defWrapper"));
        // With no definition, toggleDefinition opens nothing and emits nothing, so the signal
        // count stays at 2.
        popup.toggleDefinition();
        QVERIFY(!popup.isDefinitionVisible());
        QCOMPARE(toggled.count(), 2);
    }

    // On the 260 px screen the opened panel stops at int(0.7 × 260) = 182 px, and after closing
    // again the popup still starts inside the work area.
    void tallDefinitionStopsAt70Percent()
    {
        PopupWindow popup;
        WordEntry e = walkEntry();
        e.definition = QString(4000, QChar(0x4E49));
        popup.showWord(lookupResult(e, "walk"), false, kShort.topLeft() + QPoint(20, 20));
        popup.toggleDefinition();
        QTRY_VERIFY_WITH_TIMEOUT(!animating(popup), 5000);
        auto* wrapper = popup.findChild<QFrame*>("defWrapper");
        QCOMPARE(wrapper->maximumHeight(), int(0.7 * kShort.height()));
        popup.toggleDefinition();
        QTRY_VERIFY_WITH_TIMEOUT(!animating(popup), 5000);
        const QRect r = QGuiApplication::screenAt(popup.pos())->availableGeometry();
        QVERIFY(popup.x() >= r.left() && popup.y() >= r.top());
    }

    // The star only reports clicks: each emits wordbookToggled with the headword, go for went, and
    // the glyph stays ☆ until a later showWord passes true as its second argument. The speaker
    // keeps its own state: the click mutes it, and the next showWord leaves it muted.
    void starAndSpeaker()
    {
        PopupWindow popup;
        popup.showWord(lookupResult(goEntry(), "went"), false, QPoint(400, 300));
        auto* star = child<QPushButton>(popup, "starButton");
        QCOMPARE(star->text(), QString("☆"));
        QVERIFY(star->styleSheet().contains("color: #CCCCCC; font-size: 18px;"));
        QSignalSpy stars(&popup, &PopupWindow::wordbookToggled);
        star->click();
        star->click();
        QCOMPARE(stars.count(), 2);
        QCOMPARE(stars.at(1).at(0).toString(), QString("go"));
        QCOMPARE(star->text(), QString("☆")); // the hub decides, the next show tells
        popup.showWord(lookupResult(goEntry(), "went"), true, QPoint(400, 300));
        QCOMPARE(star->text(), QString("★"));
        QVERIFY(star->styleSheet().contains("color: #FFD700;"));

        auto* audio = child<QPushButton>(popup, "audioButton");
        QCOMPARE(audio->text(), QString("📢"));
        QSignalSpy audioSpy(&popup, &PopupWindow::audioToggled);
        audio->click();
        QVERIFY(popup.isMuted());
        QCOMPARE(audioSpy.at(0).at(0).toBool(), true);
        QCOMPARE(audio->text(), QString("🔇"));
        popup.showWord(lookupResult(walkEntry(), "walk"), false, QPoint(400, 300));
        QVERIFY(popup.isMuted());
        QCOMPARE(audio->text(), QString("🔇"));
    }

    // An upgrade hint asked for before any word is shown creates no button yet. The button appears
    // with the next showWord, at x 8 and vertically centred on the version label to within a
    // pixel; QTRY waits because that position settles after layout. hideUpgradeHint holds across
    // later shows until showUpgradeHint is called again.
    void versionLineAndUpgradeHint()
    {
        PopupWindow popup;
        popup.showUpgradeHint("2.2.0");
        QVERIFY(!popup.findChild<QPushButton*>("updateHintLabel"));
        popup.showWord(lookupResult(walkEntry(), "walk"), false, QPoint(400, 300));
        auto* version = popup.findChild<QLabel*>("versionLabel");
        QCOMPARE(version->text(), QString("Lumo10k · v2.1.1"));
        QCOMPARE(version->alignment(), Qt::AlignRight | Qt::AlignVCenter);
        auto* hint = popup.findChild<QPushButton*>("updateHintLabel");
        QVERIFY(hint);
        QCOMPARE(hint->text(), QString("升级"));
        QCOMPARE(hint->toolTip(), QString("点击升级到新版本"));
        QVERIFY(hint->isVisible());
        QCOMPARE(hint->x(), 8);
        const int versionMiddle = version->mapTo(&popup, QPoint(0, 0)).y() + version->height() / 2;
        QTRY_VERIFY(qAbs(hint->geometry().center().y() - versionMiddle) <= 1);
        QSignalSpy clicked(&popup, &PopupWindow::upgradeHintClicked);
        hint->click();
        QCOMPARE(clicked.count(), 1);

        popup.hideUpgradeHint();
        QVERIFY(!hint->isVisible());
        popup.showWord(lookupResult(goEntry(), "went"), false, QPoint(400, 300));
        QCoreApplication::processEvents();
        QVERIFY(!hint->isVisible());
        popup.showUpgradeHint("2.2.1");
        QVERIFY(hint->isVisible());
    }

    // The title label animates while the card is shown and stops once it is hidden, and each hide
    // emits popupHidden.
    void shownAndHiddenSignals()
    {
        PopupWindow popup;
        QSignalSpy hidden(&popup, &PopupWindow::popupHidden);
        popup.showWord(lookupResult(walkEntry(), "walk"), false, QPoint(400, 300));
        auto* title = qobject_cast<GoldStrokeLabel*>(child<QWidget>(popup, "titleLabel"));
        QVERIFY(title->isAnimating());
        popup.hide();
        QCOMPARE(hidden.count(), 1);
        QVERIFY(!title->isAnimating()); // no repaint work while hidden
    }

    // Light colours apply from construction. After the manager switches to dark, refreshTheme
    // restyles the card, accent strip and painted labels, and a word shown afterwards builds its
    // rows and panel in dark colours. applyTheme sets a theme directly while shown, and an unknown
    // name falls back to the light colours.
    void themes()
    {
        PopupWindow popup;
        auto* card = child<QWidget>(popup, "card");
        auto* word = qobject_cast<EmbossedWordLabel*>(child<QWidget>(popup, "wordLabel"));
        auto* title = qobject_cast<GoldStrokeLabel*>(child<QWidget>(popup, "titleLabel"));
        QVERIFY(card->styleSheet().contains("QFrame#card { background-color: #F4F0E7; border: 1px solid #D0D0D0;"));
        QCOMPARE(title->inkColorValue(), QColor("#1A1A1A"));
        QCOMPARE(title->font().pointSize(), 28);
        QCOMPARE(title->font().weight(), QFont::Black);

        ThemeManager::instance()->setTheme("dark");
        popup.refreshTheme();
        QCOMPARE(popup.currentTheme(), QString("dark"));
        QVERIFY(card->styleSheet().contains("background-color: #16213E; border: 1px solid #2A3A5E;"));
        QVERIFY(card->styleSheet().contains("QLabel#phoneticLabel { color: #C9A959;"));
        QVERIFY(child<QWidget>(popup, "accentStrip")->styleSheet().contains("#C9A959"));
        QCOMPARE(title->inkColorValue(), QColor("#E8E8E8"));
        QCOMPARE(word->textColorValue(), QColor("#E0E0E0"));
        popup.showWord(lookupResult(inspectEntry(), "inspect"), false, QPoint(400, 300));
        flushDeletes();
        QVERIFY(popup.rows().at(0).frame->styleSheet().contains("#262626"));
        QVERIFY(popup.findChild<QWidget*>("defInner")->styleSheet().contains("#0D0D1A"));

        // A theme change while shown: definition at normal weight, 22 px.
        popup.applyTheme("light", 14);
        auto* label = popup.findChild<QScrollArea*>("defScroll")->widget();
        QVERIFY(label->styleSheet().contains("color: #333333; font-size: 22px; font-weight: normal;"));

        // An unknown name styles as light rather than with empty colours.
        popup.applyTheme("blue", 14);
        QVERIFY(card->styleSheet().contains("#F4F0E7"));
    }

    // The rows are an empty entry, entries with the same 10000 CJK characters, 10000 Latin
    // characters, markup or multi-line text in every field, forty etymology items with short or
    // huge text, and a 300-character phonetic. The multi-line text mixes a real newline, a literal
    // backslash-n, CRLF and a tab.
    void badInput_data()
    {
        const QString huge(10000, QChar(0x8BCD));
        const QString hugeLatin = QString("abc ").repeated(2500);
        const QString markup = "<b>x</b><img src=x><a href='y'>z</a>";
        const QString lines = "line one\nline two\\nline three\r\n\tend";
        QTest::addColumn<WordEntry>("entry");
        QTest::addColumn<QString>("pointed");
        WordEntry empty;
        QTest::newRow("empty") << empty << QString();
        const auto everywhere = [](const QString& t) {
            WordEntry e;
            e.word = t;
            e.pronunciation = t;
            e.baseWord = t;
            e.inflectType = t;
            e.definition = t;
            e.frequency = 1;
            // One item uses the text as tag, body and third field, and two use root tags, so long
            // text reaches both the tag column and the root rows.
            e.etymology = {{t, t, t}, {"词根", t, ""}, {"复合词根", t, ""}};
            e.exToefl = true;
            return e;
        };
        QTest::newRow("10000 characters") << everywhere(huge) << huge;
        QTest::newRow("10000 latin") << everywhere(hugeLatin) << hugeLatin;
        QTest::newRow("markup") << everywhere(markup) << markup;
        QTest::newRow("multi-line") << everywhere(lines) << lines;
        WordEntry many = inspectEntry();
        for (int i = 0; i < 40; ++i)
            many.etymology << EtymologyItem {i % 2 ? "前缀" : "后缀", QString("part%1 说明").arg(i), ""};
        QTest::newRow("40 etymology items") << many << "inspect";
        // The row above already holds its own copy of many, so overwriting every item's text here,
        // inspectEntry's own items included, affects only the next row.
        for (EtymologyItem& item : many.etymology)
            item.text = huge;
        QTest::newRow("40 huge etymology items") << many << "inspect";
        WordEntry phonetic = walkEntry();
        phonetic.pronunciation = QString("ˈwɔːk").repeated(60);
        QTest::newRow("300-char phonetic") << phonetic << "walk";
    }
    // Every case must give a visible card between 330 and 1536 px wide and no taller than the
    // primary's 1080, render to a non-null pixmap, keep every non-empty label in plain text and
    // survive the definition opening and closing. Walk shown afterwards must come back under 600
    // px, so no size carries over from the bad word.
    void badInput()
    {
        QFETCH(WordEntry, entry);
        QFETCH(QString, pointed);
        PopupWindow popup;
        InflectionInfo info = lookupResult(entry, pointed);
        popup.showWord(info, false, QPoint(400, 300));
        QVERIFY(popup.isVisible());
        QVERIFY(popup.width() >= 330 && popup.width() <= 1536);
        QVERIFY(!popup.grab().isNull());
        QVERIFY(popup.height() <= kPrimary.height()); // the whole card can be seen
        // Server text is never read as markup.
        for (const QLabel* label : popup.findChildren<QLabel*>())
            if (!label->text().isEmpty())
                QVERIFY2(label->textFormat() == Qt::PlainText, qPrintable(label->objectName()));
        // For the markup rows the headword label has to show the tags literally.
        if (pointed.startsWith("<b>"))
            QCOMPARE(child<QLabel>(popup, "wordLabel")->text(), pointed);
        popup.toggleDefinition();
        QTRY_VERIFY_WITH_TIMEOUT(!animating(popup), 5000);
        popup.toggleDefinition();
        QTRY_VERIFY_WITH_TIMEOUT(!animating(popup), 5000);
        popup.showWord(lookupResult(walkEntry(), "walk"), false, QPoint(400, 300));
        QVERIFY(popup.height() < 600);
    }

    // Each row saves one card per theme as card-<row tag>-<theme>.png; only inspect is shown
    // starred, and rich-expanded opens the definition before the grab.
    void screenshots_data()
    {
        QTest::addColumn<WordEntry>("entry");
        QTest::addColumn<QString>("pointed");
        QTest::addColumn<bool>("expanded");
        QTest::newRow("went") << goEntry() << "went" << false;
        QTest::newRow("inspect") << inspectEntry() << "inspect" << false;
        QTest::newRow("rich") << richEntry() << "international" << false;
        QTest::newRow("rich-expanded") << richEntry() << "international" << true;
    }
    void screenshots()
    {
        QFETCH(WordEntry, entry);
        QFETCH(QString, pointed);
        QFETCH(bool, expanded);
        for (const QString theme : {"light", "dark"}) {
            ThemeManager::instance()->setTheme(theme);
            PopupWindow popup;
            popup.showWord(lookupResult(entry, pointed), entry.word == "inspect", QPoint(300, 200));
            // Entering and waiting for the reveal, and for the root highlight when the word has a
            // root span, means the card is grabbed in its finished colours.
            sendEnter(&popup);
            QTRY_COMPARE_WITH_TIMEOUT(popup.reveal(), 1.0, 10000);
            if (popup.rootSpan().first >= 0)
                QTRY_COMPARE_WITH_TIMEOUT(popup.rootReveal(), 1.0, 10000);
            if (expanded) {
                popup.toggleDefinition();
                QTRY_VERIFY_WITH_TIMEOUT(!animating(popup), 5000);
            }
            const QImage shot = popup.grab().toImage();
            const QString path
                = QDir(artefactDir())
                      .filePath(QString("card-%1-%2.png").arg(QString::fromLatin1(QTest::currentDataTag()), theme));
            QVERIFY(shot.save(path));
            qInfo("screenshot: %s", qPrintable(path));
        }
    }
};

// Before QApplication exists, the offscreen platform is pointed at a generated screens.json that
// describes the three rectangles above at 96 dpi and device pixel ratio 1. The platform reads the
// file when the application starts, and dir, declared before app, is destroyed after it. On any
// other platform, or when the file cannot be written, the default screens stay and initTestCase
// fails its narrow-screen check.
int main(int argc, char** argv)
{
    // Several screens of known sizes for the placement and width rules (the
    // platform orders them by name; the first is the primary).
    QTemporaryDir dir;
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen" && dir.isValid()) {
        const QString path = dir.filePath("screens.json");
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            const auto screen = [](const char* name, const QRect& r) {
                return QString("{\"name\":\"%1\",\"x\":%2,\"y\":%3,\"width\":%4,\"height\":%5,"
                               "\"logicalDpi\":96,\"logicalBaseDpi\":96,\"dpr\":1}")
                    .arg(name)
                    .arg(r.x())
                    .arg(r.y())
                    .arg(r.width())
                    .arg(r.height());
            };
            file.write(
                QString("{\"screens\":[%1,%2,%3]}")
                    .arg(screen("a-primary", kPrimary), screen("b-narrow", kNarrow), screen("c-short", kShort))
                    .toUtf8());
            file.close();
            // The configfile option is part of the platform name and must be set before the
            // QApplication below creates the platform.
            qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + path).toUtf8());
        }
    }
    QApplication app(argc, argv);
    TstPopupWindow test;
    // Records this source file's location for QtTest, as QTEST_MAIN would.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_popupwindow.moc"
