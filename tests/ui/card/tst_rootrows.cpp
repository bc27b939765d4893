/*
 * Checks the card helpers through table-driven Qt tests: how parseEtymology orders and numbers
 * etymology labels, how classifyEtymology handles an unknown label, which line shrunkTagText
 * picks, where findRootSpan places a root inside a word, the row colour tables and their blend,
 * and the exam chips with their colours and style sheet. The three anonymous helpers turn plain
 * lists into inputs and reduce outputs to tags. Each data row then needs only labels or lengths
 * plus the expected result. Every test calls free functions in namespace card directly and
 * compares values.
 */
#include "ui/card/cardstyle.h"
#include "ui/card/etymology.h"
#include "ui/card/examchips.h"
#include "ui/card/rootrows.h"

#include <QtTest>

using namespace card;

namespace {

// Each item gets the text "t0", "t1", … by position so items stay distinct; the third field is
// left empty because no ordering row depends on it.
QList<EtymologyItem> items(const QStringList& labels)
{
    QList<EtymologyItem> out;
    for (int i = 0; i < labels.size(); ++i)
        out << EtymologyItem {labels.at(i), QStringLiteral("t%1").arg(i), QString()};
    return out;
}

// Only the tag of each pair is kept, since the ordering rows state their expectations as tag
// lists.
QStringList tags(const QList<TagTextPair>& pairs)
{
    QStringList out;
    for (const TagTextPair& p : pairs)
        out << p.first;
    return out;
}

// Tag "k<i>" and a text of that many 'x' let a row name the expected line by index; for example
// {20, 30} gives k0 with 20 x's and k1 with 30.
QList<TagTextPair> lines(const QList<int>& lengths)
{
    QList<TagTextPair> out;
    for (int i = 0; i < lengths.size(); ++i)
        out << TagTextPair(QStringLiteral("k%1").arg(i), QString(lengths.at(i), QLatin1Char('x')));
    return out;
}

} // namespace

class TstRootRows : public QObject {
    Q_OBJECT
private slots:
    void parseOrderAndNumbering_data()
    {
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QStringList>("expected");
        // A kind that occurs twice is numbered in input order (前缀1, 前缀2), a kind that occurs once
        // keeps its bare label, and 词根 sorts ahead of the prefixes.
        QTest::newRow("prefixes numbered, root first")
            << QStringList {"前缀", "词根", "前缀", "后缀"} << QStringList {"词根", "前缀1", "前缀2", "后缀"};
        QTest::newRow("single prefix unnumbered") << QStringList {"后缀", "前缀"} << QStringList {"前缀", "后缀"};
        // A trailing digit makes a separate kind: "词根1" is expected after the plain "词根", not
        // merged with it.
        QTest::newRow("root with digit is another kind")
            << QStringList {"词根1", "词源", "词根"} << QStringList {"词源", "词根", "词根1"};
        // Every known kind appears once here, which fixes the full sort order, and the unknown
        // "别的" comes last. Two inputs are renamed on output: "注释x" becomes "注释" and "连音词根" becomes
        // "联姻词根".
        QTest::newRow("every kind in its order")
            << QStringList {"词频",     "词意",     "注释x",    "备注",     "文化印记", "后缀",
                            "前缀",     "连音符",   "复合词根", "连音词根", "词根",     "少师词根",
                            "太师词根", "太祖词根", "元词根",   "词源",     "别的"}
            << QStringList {"词源",     "元词根",   "太祖词根", "太师词根", "少师词根", "词根",
                            "联姻词根", "复合词根", "连音符",   "前缀",     "后缀",     "文化印记",
                            "注释",     "备注",     "词意",     "词频",     "别的"};
        // Surrounding spaces are trimmed. "联姻词根" and "连音词根二" are counted as one kind, so they come
        // out as 联姻词根1 and 联姻词根2.
        QTest::newRow("labels are trimmed, joined kinds counted together")
            << QStringList {"  联姻词根 ", "连音词根二", "  词根"}
            << QStringList {"词根", "联姻词根1", "联姻词根2"};
        // "后缀a" is counted with the two plain 后缀, so all three are numbered 1 to 3 in input order.
        QTest::newRow("three suffixes")
            << QStringList {"后缀", "后缀a", "后缀"} << QStringList {"后缀1", "后缀2", "后缀3"};
        // Only the exact label 连音符 forms that kind; "连音符号" is passed through unchanged.
        QTest::newRow("连音符 must match whole") << QStringList {"连音符号"} << QStringList {"连音符号"};
        QTest::newRow("empty") << QStringList {} << QStringList {};
    }
    void parseOrderAndNumbering()
    {
        QFETCH(QStringList, labels);
        QFETCH(QStringList, expected);
        QCOMPARE(tags(parseEtymology(items(labels))), expected);
    }

    void parseKeepsTextAndInputOrderWithinKind()
    {
        // The text " e " is expected back untrimmed, and the two 词根 items keep their input order
        // (b before a) after sorting.
        const QList<EtymologyItem> in {{"词根", "b", ""}, {"词源", " e ", ""}, {"词根", "a", ""}};
        const QList<TagTextPair> out = parseEtymology(in);
        QCOMPARE(out.size(), 3);
        QCOMPARE(out.at(0), TagTextPair("词源", " e "));
        QCOMPARE(out.at(1), TagTextPair("词根", "b"));
        QCOMPARE(out.at(2), TagTextPair("词根", "a"));
        // An unknown label is trimmed into the key "other:<label>", ordered 99 so it sorts after
        // the known kinds, and keeps the index it was given (4 here).
        const RootItem other = classifyEtymology({" 神秘 ", "x", ""}, 4);
        QCOMPARE(other.key, QString("other:神秘"));
        QCOMPARE(other.order, 99);
        QCOMPARE(other.index, 4);
    }

    void shrinkRule_data()
    {
        QTest::addColumn<QList<int>>("lengths");
        QTest::addColumn<QString>("shrunk");
        // The boundaries these rows fix: 30 shrinks beside 20 but not beside 21, and a lone line
        // shrinks at 24 but not at 23.
        QTest::newRow("30/20 shrinks") << QList<int> {20, 30} << "k1";
        QTest::newRow("30/21 does not") << QList<int> {30, 21} << "";
        QTest::newRow("single 24") << QList<int> {24} << "k0";
        QTest::newRow("single 23") << QList<int> {23} << "";
        // Two equally long longest lines, alone or beside a short one, are expected to give no
        // shrunk tag.
        QTest::newRow("tie picks the first") << QList<int> {40, 40} << "";
        QTest::newRow("first of equals") << QList<int> {5, 40, 40} << "";
        QTest::newRow("long over short") << QList<int> {5, 40, 10} << "k1";
        QTest::newRow("none") << QList<int> {} << "";
    }
    void shrinkRule()
    {
        QFETCH(QList<int>, lengths);
        QFETCH(QString, shrunk);
        QCOMPARE(shrunkTagText(lines(lengths)), shrunk);
    }

    void shrinkRuleCountsTrimmedText()
    {
        // The padded text counts as 24 characters, not 30. Beside 16 characters it is shrunk; once
        // the other line has 17, nothing is.
        QList<TagTextPair> pairs {{"词根", "   " + QString(24, 'x') + "   "}, {"词源", QString(16, 'y')}};
        QCOMPARE(shrunkTagText(pairs), QString("词根"));
        pairs[1].second = QString(17, 'y');
        QCOMPARE(shrunkTagText(pairs), QString());
    }

    void rootSpan_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        // The expected span is [start, end) within the word: "spect" in "inspect" runs from 2 to 7
        // (2 + 5). The match ignores case and the 【】 around the part.
        QTest::newRow("inspect") << "inspect" << QStringList {"词根"} << QStringList {"spect=看"} << 2 << 7;
        QTest::newRow("inspect 【】") << "Inspect" << QStringList {"词根"} << QStringList {"【spect=看】"} << 2
                                      << 7;
        // A trailing space after the closing bracket makes the text unusable (-1, -1), while the
        // same bracketed part without it still matches at 2 to 7.
        QTest::newRow("inspect [ ]") << "inspect" << QStringList {"词根"} << QStringList {"[ spect ] "} << -1 << -1;
        QTest::newRow("inspect [ ] exact")
            << "inspect" << QStringList {"词根"} << QStringList {"[ spect ]"} << 2 << 7;
        QTest::newRow("inspect nested")
            << "inspect" << QStringList {"词根"} << QStringList {"【[spect]】"} << 2 << 7;
        // "dico" finds nothing in "dictate", but "cura" gives 0 to 3, which covers only "cur" of
        // "curious".
        QTest::newRow("dictate dico") << "dictate" << QStringList {"词根"} << QStringList {"dico 说"} << -1 << -1;
        QTest::newRow("curious cura") << "curious" << QStringList {"词根"} << QStringList {"cura=关心"} << 0 << 3;
        QTest::newRow("two letters") << "go" << QStringList {"词根"} << QStringList {"go"} << -1 << -1;
        // Spans from several root kinds are joined: trans at 0–5 and port at 5–9 give 0–9.
        QTest::newRow("union of roots")
            << "transport" << QStringList {"词根", "联姻词根1"} << QStringList {"port=拿", "trans"} << 0 << 9;
        QTest::newRow("parts split by + and --")
            << "manuscript" << QStringList {"词根"} << QStringList {"manu--script"} << 0 << 10;
        QTest::newRow("hyphens around parts")
            << "export" << QStringList {"连音符"} << QStringList {"-port-"} << 2 << 6;
        // When the compound part hits, its span (photo, 0–5) is used instead of the plain root's;
        // when the compound finds nothing, the plain root graph at 5–10 is used.
        QTest::newRow("compound wins") << "photograph" << QStringList {"词根", "复合词根"}
                                       << QStringList {"graph", "photo+graph"} << 0 << 5;
        QTest::newRow("compound without hit")
            << "photograph" << QStringList {"复合词根", "词根"} << QStringList {"xyz", "graph"} << 5 << 10;
        QTest::newRow("other kinds ignored")
            << "inspect" << QStringList {"前缀", "词源"} << QStringList {"in", "spect"} << -1 << -1;
        // Parts of one letter are ignored, so "a/b" yields no span even though both letters occur
        // in "abc".
        QTest::newRow("one-letter parts skipped")
            << "abc" << QStringList {"词根"} << QStringList {"a/b"} << -1 << -1;
        QTest::newRow("empty text") << "inspect" << QStringList {"词根"} << QStringList {""} << -1 << -1;
    }
    void rootSpan()
    {
        QFETCH(QString, word);
        QFETCH(QStringList, labels);
        QFETCH(QStringList, texts);
        QFETCH(int, start);
        QFETCH(int, end);
        // Only the word and its etymology are filled in; nothing else in the entry is needed for
        // the span.
        WordEntry e;
        e.word = word;
        for (int i = 0; i < labels.size(); ++i)
            e.etymology << EtymologyItem {labels.at(i), texts.at(i), QString()};
        QCOMPARE(findRootSpan(e), qMakePair(start, end));
    }

    void rowColourTables()
    {
        // The second argument selects the dark table. A numbered suffix ("后缀3") still gets its
        // kind's colours, but "词根1" gets a different table from "词根".
        QCOMPARE(rowColours("词根", false)[1], QColor("#C0392B"));
        QCOMPARE(rowColours("后缀3", true)[4], QColor("#7DD3FC"));
        QCOMPARE(rowColours("词根1", false)[0], QColor("#F5F5F5"));
        QCOMPARE(rowColours("词根1", true)[3], QColor("#333333"));
        QCOMPARE(neutralRowColours(true)[2], QColor("#D1D5DB"));

        const RowColours n = neutralRowColours(false);
        const RowColours t = rowColours("词根", false);
        // Blending at 0 returns the neutral table and at 1 the tinted one unchanged.
        QCOMPARE(blendRowColours(n, t, 0), n);
        QCOMPARE(blendRowColours(n, t, 1), t);
        // Halfway from #F2F2F2 to #FDF0EE: rounded per channel.
        QCOMPARE(blendRowColours(n, t, 0.5)[0].name(), QString("#f8f1f0"));
        // Each channel is rounded separately, for example red 0xE5 + qRound(-37 × 0.15) = 229 − 6
        // = 223.
        QCOMPARE(blendRowColours(n, t, 0.15)[1],
                 QColor(0xE5 + qRound((0xC0 - 0xE5) * 0.15), 0xE7 + qRound((0x39 - 0xE7) * 0.15),
                        0xEB + qRound((0x2B - 0xEB) * 0.15)));
    }

    void chipOrderAndColours()
    {
        WordEntry e;
        // A default entry has every exam flag off and so produces no chips.
        QVERIFY(examChips(e).isEmpty());
        // All eight flags are switched on so the test can read the fixed chip order and the
        // tooltip at each position.
        e.exZhongkao = e.exGaokao = e.exGaokaoPlus = e.exSij = e.exLiuji = e.exYanjiu = e.exIelts = e.exToefl
            = true;
        QStringList texts, tips;
        for (const ExamChip& c : examChips(e)) {
            texts << c.text;
            tips << c.toolTip;
        }
        QCOMPARE(texts, (QStringList {"中", "高", "高⁺", "四", "六", "研", "雅", "托"}));
        QCOMPARE(tips.at(2), QString("高考词汇Plus"));
        QCOMPARE(tips.at(7), QString("托福词汇"));
        // Switching three flags off removes only those chips; the rest keep their relative order.
        e.exZhongkao = e.exGaokaoPlus = e.exIelts = false;
        texts.clear();
        for (const ExamChip& c : examChips(e))
            texts << c.text;
        QCOMPARE(texts, (QStringList {"高", "四", "六", "研", "托"}));

        // 高⁺ is expected to use the same background in both themes. A chip text with no table
        // entry ("?") still gets fallback colours.
        QCOMPARE(examChipColours("高⁺", false).background, examChipColours("高⁺", true).background);
        QCOMPARE(examChipColours("中", true).text, QColor("#E8A090"));
        QCOMPARE(examChipColours("?", false).text, QColor("#B45309"));
        QCOMPARE(examChipColours("?", true).background, QColor("#2A2A2A"));
        // The sheet targets the object name examChip. On hover it swaps background and text
        // colours and thickens the border to 1.5px.
        const QString style = examChipStyleSheet(examChipColours("四", false));
        QVERIFY(style.startsWith(
            "QPushButton#examChip { background:#F0F8E0; color:#4A8018; border:1px solid #6BA828;"));
        QVERIFY(style.contains(
            "QPushButton#examChip:hover { background:#4A8018; color:#F0F8E0; border:1.5px solid #4A8018; }"));
    }
};

// QTEST_MAIN creates the application and runs each private slot. The moc include is needed because
// the Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(TstRootRows)
#include "tst_rootrows.moc"
