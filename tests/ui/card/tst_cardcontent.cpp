/*
 * Checks card::cardContent, which turns a lookup result (InflectionInfo) into the plain
 * CardContent record the popup displays, without building any widget. content_data builds one
 * expected record per case, mostly by copying walkCard or the went record and changing only the
 * fields the case affects. content compares the records field by field, with chips reduced to
 * their texts and rows to one line each by the helpers in the anonymous namespace.
 * chipsInFlagOrder covers an entry with every exam flag set.
 */
#include "cardfixtures.h"
#include "ui/card/cardcontent.h"

#include <QtTest>

#include <tuple>

using card::CardContent;
using card::RowContent;

// Registers CardContent with the meta-type system; QTest::addColumn<CardContent> and QFETCH need
// this to carry the record through the data table.
Q_DECLARE_METATYPE(CardContent)

namespace {

// Reduces the chips to their texts, so content checks text and order but no chip tool tip;
// chipsInFlagOrder checks one tool tip by hand.
QStringList chipTexts(const CardContent& content)
{
    QStringList texts;
    for (const card::ExamChip& chip : content.chips)
        texts << chip.text;
    return texts;
}

// One line per row: tag (tool tip) text (tool tip), and whether it is shrunk.
QStringList rowLines(const CardContent& content)
{
    // Folding each row into one string lets a single QCOMPARE show the whole row list on failure,
    // including the order of the rows.
    QStringList lines;
    for (const RowContent& row : content.rows)
        lines << QStringLiteral("%1 (%2) %3 (%4)%5")
                     .arg(row.tagText, row.tagToolTip, row.text, row.toolTip,
                          row.shrunk ? QStringLiteral(" shrunk") : QString());
    return lines;
}

// The walk entry as the card shows it when walk itself was pointed at.
CardContent walkCard()
{
    // The chips come from card::examChips on both sides, so content only checks that cardContent
    // uses them; their texts are pinned by chipsInFlagOrder instead.
    CardContent c;
    c.word = "walk";
    c.headword = "walk";
    c.phonetic = "/wɔːk/";
    c.frequency = "1450";
    c.chips = card::examChips(walkEntry());
    c.examTrace = "word=walk zhk=1 gk=1 gkp=0 sij=0 lj=0 yan=0 ielts=0 toefl=0";
    c.definition = walkEntry().definition;
    // definitionDisplay is spelled out literally while definition is copied from the fixture, so
    // only the display form is pinned here.
    c.definitionDisplay = "v. 走，步行；散步\nn. 步行；人行道";
    return c;
}

// The inflected-form entry the server sends for went.
WordEntry wentEntry(const QString& inflectType)
{
    // Starting from goEntry keeps go's phonetic, frequency, exam flags, etymology and definition,
    // so the expected card can be derived from the went record in content_data.
    WordEntry e = goEntry();
    e.word = "went";
    e.baseWord = "go";
    e.inflectType = inflectType;
    return e;
}

InflectionInfo notInflected(const WordEntry& entry, const QString& pointed)
{
    // Clearing inflected makes the result describe went as an entry of its own whose baseWord is
    // go; the expected cards then carry an inflection line and no base line.
    InflectionInfo info = lookupResult(entry, pointed);
    info.inflected = false;
    return info;
}

} // namespace

class TstCardContent : public QObject {
    Q_OBJECT
private slots:
    // Each row pairs a lookup result with the full record expected from it; derived rows change
    // only the fields their case touches.
    void content_data()
    {
        QTest::addColumn<InflectionInfo>("info");
        QTest::addColumn<CardContent>("expected");

        CardContent went;
        went.word = "go";
        went.headword = "go";
        // Only the irregular form gets a base line: the walked and Walking rows below map to walk
        // with none and give the same card as pointing at walk itself.
        went.baseLine = "原型: went  →  go";
        went.phonetic = "/ɡəʊ/";
        went.frequency = "3120";
        went.chips = card::examChips(goEntry());
        went.examTrace = "word=go zhk=1 gk=1 gkp=0 sij=1 lj=0 yan=0 ielts=0 toefl=0";
        went.rows = {RowContent {"词源", "", "古英语 gan，走，去", "", false}};
        went.definition = goEntry().definition;
        went.definitionDisplay = "v. 去；走；离开；进行\nn. 尝试；轮到的机会";
        QTest::newRow("irregular form: base form and base line") << lookupResult(goEntry(), "went") << went;
        QTest::newRow("regular form: no base line") << lookupResult(walkEntry(), "walked") << walkCard();
        QTest::newRow("upper case regular form") << lookupResult(walkEntry(), "Walking") << walkCard();
        QTest::newRow("the word itself") << lookupResult(walkEntry(), "walk") << walkCard();

        // Each tuple holds the row tag, inflectType, pointed word, expected headword and expected
        // inflection line. Without a type the line is the word with its base in brackets, even
        // when the pointed word is empty; with a type it names the base followed by the type.
        for (const auto& [tag, type, pointed, headword, line] :
             {std::tuple {"inflection without type", "", "went", "went", "went（原型：go）"},
              std::tuple {"inflection without type or pointed word", "", "", "went", "went（原型：go）"},
              std::tuple {"inflection with type", "过去式", "went", "went", "go 的过去式"}}) {
            CardContent c = went;
            c.word = "went";
            c.headword = headword;
            c.baseLine.clear();
            c.inflectionLine = line;
            // Only the word= field of the trace follows the entry's word; the exam flags stay
            // go's.
            c.examTrace.replace("word=go", "word=went");
            QTest::newRow(tag) << notInflected(wentEntry(type), pointed) << c;
        }

        // Zero and negative frequencies give an empty badge text; 1, the smallest positive value,
        // is shown as is.
        for (const int frequency : {0, -3, 1}) {
            WordEntry e = walkEntry();
            e.frequency = frequency;
            CardContent c = walkCard();
            c.frequency = frequency == 1 ? "1" : "";
            QTest::addRow("frequency %d", frequency) << lookupResult(e, "walk") << c;
        }

        // A pronunciation of only spaces counts as none, and a padded one is trimmed to the
        // fixture's /wɔːk/ with nothing added around it.
        WordEntry blankPhonetic = walkEntry();
        blankPhonetic.pronunciation = "   ";
        CardContent noPhonetic = walkCard();
        noPhonetic.phonetic.clear();
        QTest::newRow("blank phonetic hidden") << lookupResult(blankPhonetic, "walk") << noPhonetic;
        WordEntry paddedPhonetic = walkEntry();
        paddedPhonetic.pronunciation = "  /wɔːk/ ";
        QTest::newRow("phonetic trimmed, nothing added") << lookupResult(paddedPhonetic, "walk") << walkCard();

        // Chips come from the exam flags: with the two flags walkEntry sets cleared, the list is
        // empty and every flag in the trace reads 0.
        WordEntry noExams = walkEntry();
        noExams.exZhongkao = noExams.exGaokao = false;
        CardContent noChips = walkCard();
        noChips.chips.clear();
        noChips.examTrace = "word=walk zhk=0 gk=0 gkp=0 sij=0 lj=0 yan=0 ielts=0 toefl=0";
        QTest::newRow("no exam flag, no chips") << lookupResult(noExams, "walk") << noChips;

        WordEntry noDefinition = walkEntry();
        noDefinition.definition.clear();
        CardContent withoutDefinition = walkCard();
        withoutDefinition.definition.clear();
        withoutDefinition.definitionDisplay.clear();
        QTest::newRow("no definition") << lookupResult(noDefinition, "walk") << withoutDefinition;

        // Three items are added to inspectEntry's etymology: a blank one, a 40-character 词根 and an
        // eight-character custom tag. The expected rows come in a fixed order by tag, the blank
        // item is gone, both 词根 rows are shrunk because one of them is long, and the custom tag
        // carries its own text as tag tool tip.
        WordEntry inspect = inspectEntry();
        inspect.etymology << EtymologyItem {"备注", "   ", ""}; // blank: no row
        inspect.etymology << EtymologyItem {"词根", QString(40, QChar(0x770B)), ""}; // long: both 词根 rows shrink
        inspect.etymology << EtymologyItem {"很长的自定义标签", "说明", ""};
        CardContent rows;
        rows.word = rows.headword = "inspect";
        rows.rootSpan = {2, 7};
        rows.phonetic = "/ɪnˈspekt/";
        rows.frequency = "2210";
        rows.chips = card::examChips(inspect);
        rows.examTrace = "word=inspect zhk=0 gk=1 gkp=0 sij=1 lj=1 yan=1 ielts=0 toefl=0";
        rows.rows = {
            RowContent {"词源", "", "来自拉丁语 inspicere，向里看", "", false},
            RowContent {"词根", "", "spect=看", "", true},
            RowContent {"词根", "", QString(40, QChar(0x770B)), "", true},
            RowContent {"前缀", "", "in- 向内", "", false},
            RowContent {"很长的自定义标签", card::plainToolTip("很长的自定义标签"), "说明", "", false},
        };
        rows.definition = rows.definitionDisplay = "vt. 检查；视察；检阅";
        QTest::newRow("rows sorted, blank dropped, long kind shrunk") << lookupResult(inspect, "inspect") << rows;

        // Markup in the word is carried over unchanged, so no escaping happens at this stage; the
        // popup test checks that labels show it as plain text.
        const QString markup = "<b>x</b><img src=x>";
        WordEntry marked;
        marked.word = markup;
        CardContent markupCard;
        markupCard.word = markupCard.headword = markup;
        markupCard.examTrace = "word=" + markup + " zhk=0 gk=0 gkp=0 sij=0 lj=0 yan=0 ielts=0 toefl=0";
        QTest::newRow("markup stays text") << lookupResult(marked, markup) << markupCard;

        // 1000 characters trace the length limits: the headword keeps its first 120 and the row
        // text its first 400, each followed by an ellipsis, with the whole text in the tool tip.
        // Word and trace keep it whole.
        const QString huge(1000, QChar(0x8BCD));
        WordEntry runaway;
        runaway.word = huge;
        runaway.etymology = {{"词根", huge, ""}};
        CardContent cut;
        cut.word = huge;
        cut.headword = huge.left(120) + QChar(0x2026);
        cut.headwordToolTip = card::plainToolTip(huge);
        cut.examTrace = "word=" + huge + " zhk=0 gk=0 gkp=0 sij=0 lj=0 yan=0 ielts=0 toefl=0";
        cut.rows = {RowContent {"词根", "", huge.left(400) + QChar(0x2026), card::plainToolTip(huge), true}};
        QTest::newRow("runaway text cut, whole in the tool tip") << lookupResult(runaway, huge) << cut;

        // A default InflectionInfo yields an empty record except for the trace, which still lists
        // every flag as 0 after an empty word=.
        CardContent empty;
        empty.examTrace = "word= zhk=0 gk=0 gkp=0 sij=0 lj=0 yan=0 ielts=0 toefl=0";
        QTest::newRow("empty record") << InflectionInfo() << empty;
    }
    // Compares field by field rather than whole records, so a failure names the field that
    // differs.
    void content()
    {
        QFETCH(InflectionInfo, info);
        QFETCH(CardContent, expected);
        const CardContent actual = card::cardContent(info);
        QCOMPARE(actual.word, expected.word);
        QCOMPARE(actual.headword, expected.headword);
        QCOMPARE(actual.headwordToolTip, expected.headwordToolTip);
        QCOMPARE(actual.rootSpan, expected.rootSpan);
        QCOMPARE(actual.inflectionLine, expected.inflectionLine);
        QCOMPARE(actual.baseLine, expected.baseLine);
        QCOMPARE(actual.phonetic, expected.phonetic);
        QCOMPARE(actual.frequency, expected.frequency);
        QCOMPARE(chipTexts(actual), chipTexts(expected));
        QCOMPARE(actual.examTrace, expected.examTrace);
        QCOMPARE(rowLines(actual), rowLines(expected));
        QCOMPARE(actual.definition, expected.definition);
        QCOMPARE(actual.definitionDisplay, expected.definitionDisplay);
    }

    // With every exam flag set there are eight chips in the order the flags appear in the trace,
    // and the third, 高⁺, carries the Plus tool tip.
    void chipsInFlagOrder()
    {
        const CardContent c = card::cardContent(lookupResult(richEntry(), "international"));
        QCOMPARE(chipTexts(c), (QStringList {"中", "高", "高⁺", "四", "六", "研", "雅", "托"}));
        QCOMPARE(c.chips.at(2).toolTip, QString("高考词汇Plus"));
        QCOMPARE(c.examTrace, QString("word=international zhk=1 gk=1 gkp=1 sij=1 lj=1 yan=1 ielts=1 toefl=1"));
    }
};

// No QApplication is created: cardContent is exercised without any widget.
QTEST_APPLESS_MAIN(TstCardContent)
#include "tst_cardcontent.moc"
