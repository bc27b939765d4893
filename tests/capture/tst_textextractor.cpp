// The channel rules of TextExtractor on a fake of the desktop, where element
// geometry, text and failures can be set exactly.
#include "capture/textextractor.h"
#include "tests/support/takewordlines.h"

#include <QTest>

namespace {

// Fake desktop behind TextExtractor. Its public fields set what each TextSource call answers, and
// the counters and documentWindow record what the extractor asked for. Tests build it with
// make_shared and change fields after the extractor exists, and the extractor sees those changes
// on its next request.
class FakeSource : public TextSource {
public:
    platform::AccessibleElement element;
    platform::AccessibleWord document;
    // Call counts that prove the element is fetched once per request and that later channels are
    // skipped.
    int elementCalls = 0;
    int documentCalls = 0;
    // Window under the point; 0 stands for none and also switches windowRect to foregroundRect for
    // the foreground window.
    platform::WindowId window = 0;
    platform::WindowId foreground = 0;
    QRect foregroundRect;
    QString windowTitle;
    // Rectangle reported for every other window, so the default 500 x 400 holds the test points.
    QRect rect {0, 0, 500, 400};
    bool visible = true;
    platform::WindowId parent = 0;
    QString parentClass;
    QString parentTitle;
    // Last window passed to documentWordAt, to show which window the document channel searched.
    platform::WindowId documentWindow = 0;

    platform::AccessibleElement elementAt(const QPoint&) override
    {
        ++elementCalls;
        return element;
    }
    platform::AccessibleWord documentWordAt(platform::WindowId w, const QPoint&) override
    {
        ++documentCalls;
        documentWindow = w;
        return document;
    }
    platform::WindowId windowAt(const QPoint&) override { return window; }
    platform::WindowId foregroundWindow() override { return foreground; }
    // Only the window under the point has a parent; every other id gets 0.
    platform::WindowId parentWindow(platform::WindowId w) override { return w == window ? parent : 0; }
    bool windowVisible(platform::WindowId) override { return visible; }
    // foregroundRect is returned only when the foreground window is asked about while no window
    // lies under the point; every other query gets rect, and the call always reports success.
    bool windowRect(platform::WindowId w, QRect* out) override
    {
        *out = w == foreground && !window ? foregroundRect : rect;
        return true;
    }
    // The parent gets its own title and class; every other window gets windowTitle and an empty
    // class.
    QString windowText(platform::WindowId w) override { return w == parent ? parentTitle : windowTitle; }
    QString windowClassName(platform::WindowId w) override { return w == parent ? parentClass : QString(); }
};

// A text element showing one word in the box (100, 100, 60 x 20).
platform::AccessibleElement wordElement(const std::string& word)
{
    // These defaults let the element pass every gate: status 0 reads as a successful lookup, it is
    // on screen and visible, a content and control element, with its word read. The bounds
    // (50,50)-(450,250) enclose both the word box and points such as (130,110).
    platform::AccessibleElement e;
    e.status = 0;
    e.offscreen = false;
    e.invisible = false;
    e.bounds = {50, 50, 400, 200};
    e.contentElement = true;
    e.controlElement = true;
    e.hasText = true;
    e.wordRead = true;
    e.wordText = word;
    e.wordRects = {{100, 100, 60, 20}};
    return e;
}

} // namespace

class TestTextExtractor : public QObject {
    Q_OBJECT

private slots:
    // takeLines is called here only to drain trace lines left over, so each test's own takeLines
    // sees just its own lines.
    void init() { takewordtest::takeLines(); }

    // The rules of the shared valid-word test, reached through TextExtractor. These rows add a
    // capital "I" (one letter, still rejected) and "AfxWnd" as a second blocked framework name.
    void validWord_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("word") << "river" << true;
        QTest::newRow("hyphenated") << "well-known" << true;
        QTest::newRow("two letters") << "an" << true;
        QTest::newRow("one letter") << "a" << false;
        QTest::newRow("capital I") << "I" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("apostrophe") << "don't" << false;
        QTest::newRow("digit") << "x2" << false;
        QTest::newRow("accented") << "café" << false;
        QTest::newRow("blank inside") << "two words" << false;
        QTest::newRow("untrimmed") << " river" << false;
        QTest::newRow("framework name") << "Scintilla" << false;
        QTest::newRow("framework name 2") << "AfxWnd" << false;
        QTest::newRow("framework name, other case") << "scintilla" << true;
        QTest::newRow("blocked class name") << "ListView" << false;
        QTest::newRow("blocked class name, capitals") << "LISTVIEW" << false;
        QTest::newRow("not quite blocked") << "ListViews" << true;
    }
    void validWord()
    {
        QFETCH(QString, text);
        QTEST(TextExtractor::validWord(text), "valid");
    }

    // The word box is (100,100)-(160,120); 2 pixels around it still count.
    void geometryTolerance_data()
    {
        QTest::addColumn<QPoint>("pos");
        QTest::addColumn<bool>("inside");
        QTest::newRow("inside") << QPoint(130, 110) << true;
        QTest::newRow("2 px left") << QPoint(98, 110) << true;
        QTest::newRow("3 px left") << QPoint(97, 110) << false;
        // The box ends at x = 100 + 60 = 160, so 162 is 2 px past the edge; its bottom is at 120,
        // so 123 below is 3 px out.
        QTest::newRow("2 px right") << QPoint(162, 110) << true;
        QTest::newRow("3 px right") << QPoint(163, 110) << false;
        QTest::newRow("2 px above") << QPoint(130, 98) << true;
        QTest::newRow("3 px below") << QPoint(130, 123) << false;
    }
    void geometryTolerance()
    {
        QFETCH(QPoint, pos);
        QFETCH(bool, inside);
        QCOMPARE(TextExtractor::pointInWordBoxes({{100, 100, 60, 20}}, pos), inside);
        // Empty boxes are skipped; a later box can still hold the point.
        QCOMPARE(TextExtractor::pointInWordBoxes({{0, 0, 0, 20}, {100, 100, 60, 20}}, pos), inside);
        // An empty list never holds a point.
        QVERIFY(!TextExtractor::pointInWordBoxes({}, pos));
    }

    // Inside the box the range text is taken as it is; outside only a text
    // that is one valid word once trimmed.
    void wordRangeHitAndFallback_data()
    {
        QTest::addColumn<QString>("range");
        QTest::addColumn<QPoint>("pos");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("detail");
        // In the box the range text is returned trimmed but traced with its space. At (130,140),
        // 20 px below the bottom at 120, geometry misses and the trimmed text is used only as one
        // word, so "river bank" yields nothing.
        QTest::newRow("hit keeps trailing space until the end") << "river " << QPoint(130, 110) << "river"
                                                                << "UIA:wordRange-hit"
                                                                << "rangeText='river '";
        QTest::newRow("fallback") << "river " << QPoint(130, 140) << "river"
                                  << "UIA:wordRange-fallback-hit"
                                  << "rangeText='river'";
        QTest::newRow("fallback not a word") << "river bank" << QPoint(130, 140) << ""
                                             << "UIA:wordRange-miss"
                                             << "geometry-miss but fallback text invalid (not a single word)";
    }
    void wordRangeHitAndFallback()
    {
        QFETCH(QString, range);
        QFETCH(QPoint, pos);
        // Shared ownership lets the test keep the fake while the extractor holds it.
        auto source = std::make_shared<FakeSource>();
        source->element = wordElement(range.toStdString());
        TextExtractor extractor(source);
        QTEST(extractor.uiaChannel(pos), "expected");
        const QStringList lines = takewordtest::takeLines();
        QFETCH(QString, tag);
        QFETCH(QString, detail);
        // The trace has exactly two lines: the element lookup, then the outcome tag with its
        // detail.
        QCOMPARE(lines, QStringList({"UIA:ElementFromPoint-ok | got element", tag + " | " + detail}));
    }

    // The change number picks a case in the switch below. An off-screen or 3 px wide element stops
    // after the lookup with no further trace. Button and edit are filtered by control type and
    // trace their native role. A default element traces a failed lookup with hr=-1, and an
    // unavailable bus traces nothing at all.
    void elementsThatEndTheFirstChannel_data()
    {
        QTest::addColumn<int>("change");
        QTest::addColumn<QStringList>("lines");
        const QString ok = "UIA:ElementFromPoint-ok | got element";
        QTest::newRow("off screen") << 0 << QStringList {ok};
        QTest::newRow("3 px wide") << 1 << QStringList {ok};
        QTest::newRow("button") << 2 << QStringList {ok, "UIA:ControlType-filtered | ctrlType=43"};
        QTest::newRow("edit field") << 3 << QStringList {ok, "UIA:ControlType-filtered | ctrlType=79"};
        QTest::newRow("nothing there") << 4 << QStringList {"UIA:ElementFromPoint-fail | hr=-1"};
        QTest::newRow("no accessibility bus") << 5 << QStringList {};
    }
    void elementsThatEndTheFirstChannel()
    {
        QFETCH(int, change);
        auto source = std::make_shared<FakeSource>();
        source->element = wordElement("river");
        // Name and value hold a valid word, so an empty result shows the channel stopped rather
        // than finding no text.
        source->element.name = "river";
        source->element.value = "river";
        switch (change) {
        case 0:
            source->element.offscreen = true;
            break;
        case 1:
            source->element.bounds.width = 3;
            break;
        case 2:
            source->element.kind = platform::AccessibleKind::Button;
            source->element.nativeRole = 43;
            break;
        case 3:
            source->element.kind = platform::AccessibleKind::Edit;
            source->element.nativeRole = 79;
            break;
        case 4:
            source->element = {};
            break;
        case 5:
            source->element = {};
            source->element.status = platform::kA11yUnavailable;
            break;
        }
        TextExtractor extractor(source);
        // Only the failed lookup logs this debug line; ignoreMessage also fails the test if the
        // line never appears.
        if (change == 4)
            QTest::ignoreMessage(QtDebugMsg, "TextExtractor: UIA ElementFromPoint failed, hr=-1");
        QCOMPARE(extractor.uiaChannel(QPoint(130, 110)), QString());
        QTEST(takewordtest::takeLines(), "lines");
    }

    // The value is read when the word text is empty or longer than 200, and
    // taken only when shorter than 200; the name only when still empty.
    void valueAndName_data()
    {
        // A word of 200 is kept as it is. One of 201 makes the value be read, and a value of 5 is
        // taken. With no word, a value of 200 is refused but 199 is taken. The name is used only
        // when word and value are both empty, and only if it is a valid word.
        QTest::addColumn<int>("wordLength");
        QTest::addColumn<int>("valueLength");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("expectedLength");
        QTest::newRow("word of 200: value not read") << 200 << 5 << "" << 200;
        QTest::newRow("word of 201: value of 5 taken") << 201 << 5 << "" << 5;
        QTest::newRow("value of 200 not taken") << 0 << 200 << "" << 0;
        QTest::newRow("value of 199 taken") << 0 << 199 << "" << 199;
        QTest::newRow("no word, no value: name") << 0 << 0 << "Lantern" << 7;
        QTest::newRow("name that is no word") << 0 << 0 << "Two words" << 0;
    }
    void valueAndName()
    {
        QFETCH(int, wordLength);
        QFETCH(int, valueLength);
        QFETCH(QString, name);
        auto source = std::make_shared<FakeSource>();
        source->element = wordElement(std::string(std::size_t(wordLength), 'a'));
        // A zero length also marks the word as unread, so the channel moves on to the value.
        source->element.wordRead = wordLength > 0;
        source->element.value = std::string(std::size_t(valueLength), 'b');
        source->element.name = name.toStdString();
        TextExtractor extractor(source);
        // Only lengths are compared, since the texts are long runs of one letter.
        QTEST(int(extractor.uiaChannel(QPoint(130, 110)).size()), "expectedLength");
    }

    // A title trimmed to one word is taken. The parent's title is consulted only when the title is
    // empty and the parent's class is "Edit" or "RichEdit20W", so a "Static" parent, or a
    // non-empty title that is not one word, yields nothing.
    void windowTextChannel_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("parentClass");
        QTest::addColumn<QString>("parentTitle");
        QTest::addColumn<QString>("expected");
        QTest::newRow("one-word title") << " Calculator "
                                        << ""
                                        << ""
                                        << "Calculator";
        QTest::newRow("title that is no word") << "My notes"
                                               << "RichEdit20W"
                                               << "parent"
                                               << "";
        QTest::newRow("no title, edit parent") << ""
                                               << "Edit"
                                               << "parent"
                                               << "parent";
        QTest::newRow("no title, rich parent") << ""
                                               << "RichEdit20W"
                                               << "parent"
                                               << "parent";
        QTest::newRow("no title, other parent") << ""
                                                << "Static"
                                                << "parent"
                                                << "";
    }
    void windowTextChannel()
    {
        auto source = std::make_shared<FakeSource>();
        // The parent must match the window under the point for the fake to answer the parent
        // queries.
        source->window = 10;
        source->parent = 11;
        QFETCH(QString, title);
        QFETCH(QString, parentClass);
        QFETCH(QString, parentTitle);
        source->windowTitle = title;
        source->parentClass = parentClass;
        source->parentTitle = parentTitle;
        TextExtractor extractor(source);
        QTEST(extractor.win32Channel(QPoint(5, 5)), "expected");

        // A hidden window yields nothing whatever its title.
        source->visible = false;
        QCOMPARE(extractor.win32Channel(QPoint(5, 5)), QString());
        source->visible = true;
        // A window 3 px wide yields nothing even with the point inside it.
        source->rect = QRect(0, 0, 3, 40);
        QCOMPARE(extractor.win32Channel(QPoint(1, 5)), QString());
    }

    // The name, trimmed, wins over the value, and the value is used once the name is empty. An
    // invisible element yields nothing, and the word text "ignored" is never used by this channel.
    void accessibleChannel()
    {
        auto source = std::make_shared<FakeSource>();
        source->element = wordElement("ignored");
        source->element.name = " Lantern ";
        source->element.value = "value";
        TextExtractor extractor(source);
        QCOMPARE(extractor.iaccessibleChannel(QPoint(1, 1)), QStringLiteral("Lantern"));
        source->element.name.clear();
        QCOMPARE(extractor.iaccessibleChannel(QPoint(1, 1)), QStringLiteral("value"));
        source->element.invisible = true;
        source->element.name = "Lantern";
        QCOMPARE(extractor.iaccessibleChannel(QPoint(1, 1)), QString());
    }

    // With no window under the point, the foreground window is searched only
    // when it contains the point.
    void documentChannelWindow()
    {
        // No window is under the point, so only the foreground window, 7, can be searched, and the
        // trailing space of the document word is trimmed off.
        auto source = std::make_shared<FakeSource>();
        source->document = {true, "harbour "};
        source->foreground = 7;
        source->foregroundRect = QRect(0, 0, 100, 100);
        TextExtractor extractor(source);
        QCOMPARE(extractor.uiaDocChannel(QPoint(50, 50)), QStringLiteral("harbour"));
        QCOMPARE(source->documentWindow, platform::WindowId(7));
        QCOMPARE(takewordtest::takeLines(), QStringList {"UiaDoc:word-hit | harbour"});
        // (150,50) lies outside the foreground's 100 x 100 rect, so no document call is made and
        // the count stays at 1.
        QCOMPARE(extractor.uiaDocChannel(QPoint(150, 50)), QString());
        QCOMPARE(source->documentCalls, 1);
        // With window 9 under the point it is searched directly, regardless of the foreground
        // rect.
        source->window = 9;
        QCOMPARE(extractor.uiaDocChannel(QPoint(150, 50)), QStringLiteral("harbour"));
        QCOMPARE(source->documentWindow, platform::WindowId(9));
    }

    // The first valid channel ends the work; misses are traced with their raw
    // text; four misses end with all-miss.
    void extractAtOrderAndTrace()
    {
        // Channels run in the order UIA, Win32, IAccessible, UiaDoc. The button stops UIA, the
        // title "Two words" fails Win32 and the name "Continue" wins IAccessible, so the document
        // channel is never called. Each miss traces what the channel returned.
        auto source = std::make_shared<FakeSource>();
        source->element = wordElement("river");
        source->element.kind = platform::AccessibleKind::Button;
        source->element.nativeRole = 43;
        source->element.name = "Continue";
        source->window = 3;
        source->windowTitle = "Two words";
        TextExtractor extractor(source);
        QCOMPARE(extractor.extractAt(QPoint(130, 110)), QStringLiteral("Continue"));
        QCOMPARE(takewordtest::takeLines(),
                 QStringList({"extractAt:enter | pos=(130,110)", "UIA:ElementFromPoint-ok | got element",
                              "UIA:ControlType-filtered | ctrlType=43", "extractAt:UIA-miss | raw='' validWord=0",
                              "extractAt:Win32-miss | raw='' validWord=0", "extractAt:IAccessible-OK | Continue"}));
        QCOMPARE(source->documentCalls, 0);

        // IAccessible now returns "x2", which the valid-word test rejects, so UiaDoc runs, misses,
        // and the trace ends in all-miss.
        source->element.name = "x2";
        QCOMPARE(extractor.extractAt(QPoint(130, 110)), QString());
        const QStringList lines = takewordtest::takeLines();
        QVERIFY(lines.contains("extractAt:IAccessible-miss | raw='x2' validWord=0"));
        QVERIFY(lines.contains("extractAt:UiaDoc-miss | raw='' validWord=0"));
        QCOMPARE(lines.last(), QStringLiteral("extractAt:all-miss | four channels returned nothing usable"));
    }

    // The element under the point is read from the bus once per request,
    // however many channels look at it; the next request reads it anew.
    void elementReadOncePerRequest()
    {
        // As a button, the element is filtered by UIA and answered by IAccessible, yet both use a
        // single fetch. A direct call to iaccessibleChannel fetches it again.
        auto source = std::make_shared<FakeSource>();
        source->element = wordElement("river");
        source->element.kind = platform::AccessibleKind::Button;
        source->element.name = "Continue";
        TextExtractor extractor(source);
        QCOMPARE(extractor.extractAt(QPoint(130, 110)), QStringLiteral("Continue"));
        QCOMPARE(source->elementCalls, 1);
        source->element.name = "Proceed";
        QCOMPARE(extractor.extractAt(QPoint(130, 110)), QStringLiteral("Proceed"));
        QCOMPARE(source->elementCalls, 2);
        QCOMPARE(extractor.iaccessibleChannel(QPoint(130, 110)), QStringLiteral("Proceed"));
        QCOMPARE(source->elementCalls, 3);
    }

    // An application that does not answer is asked once, not by every channel.
    void timedOutPeerSkipsLaterAccessibilityChannels()
    {
        // A timed-out element is fetched once and logs hr=-2; the document channel is then skipped
        // even though a window lies under the point.
        auto source = std::make_shared<FakeSource>();
        source->element.status = platform::kA11yTimedOut;
        source->window = 3;
        TextExtractor extractor(source);
        QTest::ignoreMessage(QtDebugMsg, "TextExtractor: UIA ElementFromPoint failed, hr=-2");
        QCOMPARE(extractor.extractAt(QPoint(1, 1)), QString());
        QCOMPARE(source->elementCalls, 1);
        QCOMPARE(source->documentCalls, 0);
    }
};

QTEST_GUILESS_MAIN(TestTextExtractor)
#include "tst_textextractor.moc"
