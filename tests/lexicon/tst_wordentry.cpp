/*
 * Checks how WordEntry is built from its two JSON shapes (local word data with alias keys, and
 * server replies) and how toJson writes back the local shape. It also checks the inflection
 * helpers isRegularInflection and showsBaseLine. Validity rests only on a non-empty word. Fields
 * of the wrong JSON type fall back to defaults, except where an alias value is read from text.
 */
#include "lexicon/baseforms.h"
#include "lexicon/wordentry.h"

#include <QtTest>

namespace {
// Returns an empty object when the text is not a JSON object.
QJsonObject parse(const char* json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}
// Flattens the etymology into "label=text" strings so it can be compared as one list.
QStringList labels(const WordEntry& e)
{
    QStringList out;
    for (const EtymologyItem& item : e.etymology)
        out << item.label + QLatin1Char('=') + item.text;
    return out;
}
} // namespace

class TstWordEntry : public QObject {
    Q_OBJECT
private slots:
    // isValid() looks only at the word and does not trim it, so a single space is enough.
    void defaultIsEmptyAndValidityIsEmptiness()
    {
        WordEntry e;
        QVERIFY(!e.isValid());
        QCOMPARE(e.frequency, 0);
        QVERIFY(!e.exZhongkao && !e.exToefl);
        e.definition = "x";
        QVERIFY(!e.isValid());
        e.word = " ";
        QVERIFY(e.isValid());
    }

    // An empty "word" falls back to the alias headword key, and a zero word_id falls back to the
    // alias id key. The alias frequency is read from text: "1200" gives 1200, letters give 0.
    void wordDataAliases_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("word");
        QTest::addColumn<int>("wordId");
        QTest::addColumn<int>("frequency");
        QTest::addColumn<QString>("pronunciation");
        QTest::newRow("english keys") << QByteArray(
            R"({"word":"go","word_id":3,"frequency":7,"pronunciation":"gəʊ"})")
                                      << "go" << 3 << 7 << QString::fromUtf8("gəʊ");
        QTest::newRow("alias headword")
            << QByteArray(R"({"word":"","单词3":"alias","音标":"p"})") << "alias" << 0 << 0 << "p";
        QTest::newRow("no headword") << QByteArray(R"({"definition":"x"})") << "" << 0 << 0 << "";
        QTest::newRow("id alias") << QByteArray(R"({"word":"a","word_id":0,"单词ID":17})") << "a" << 17 << 0 << "";
        QTest::newRow("frequency text alias")
            << QByteArray(R"({"word":"a","词频":"1200"})") << "a" << 0 << 1200 << "";
        QTest::newRow("frequency letters") << QByteArray(R"({"word":"a","词频":"often"})") << "a" << 0 << 0 << "";
        // The same values under the English keys are not converted: a number word and string id or
        // frequency all give defaults.
        QTest::newRow("wrong types") << QByteArray(R"({"word":5,"word_id":"9","frequency":"9","pronunciation":[]})")
                                     << "" << 0 << 0 << "";
    }
    void wordDataAliases()
    {
        QFETCH(QByteArray, json);
        const WordEntry e = WordEntry::fromWordDataJson(QJsonDocument::fromJson(json).object());
        QTEST(e.word, "word");
        QTEST(int(e.wordId), "wordId");
        QTEST(int(e.frequency), "frequency");
        QTEST(e.pronunciation, "pronunciation");
    }

    void wordDataEtymology()
    {
        // Chinese keys stand in, in their fixed order, only when the array is empty.
        const WordEntry chinese = WordEntry::fromWordDataJson(
            parse(R"({"word":"a","etymology":[],"后缀":"-ion","前缀":"in-","备注":""})"));
        QCOMPARE(labels(chinese), (QStringList {"前缀=in-", "后缀=-ion"}));

        // A non-empty etymology array wins over the alias keys; its item keeps an empty label and
        // carries the explanation.
        const WordEntry array = WordEntry::fromWordDataJson(
            parse(R"({"word":"a","etymology":[{"label":"","text":"t","explanation":"e"}],"前缀":"in-"})"));
        QCOMPARE(array.etymology.size(), 1);
        QCOMPARE(array.etymology[0].explanation, QString("e"));
    }

    // Only JSON numbers set an exam flag: 1, 2 and 1.0 give true; 0, true, "1" and null give
    // false. Etymology items with an empty label or empty text are dropped. The plain "example"
    // string becomes one example with only its zh part filled.
    void serverReply()
    {
        const WordEntry e = WordEntry::fromServerJson(parse(R"({
            "word":"go","meaning":"v. 去","frequency":120,"phonetic":"gəʊ",
            "base_word":"","inflect_type":"",
            "ex_zhongkao":1,"ex_gaokao":0,"ex_gaokao_plus":2,"ex_sij":true,"ex_liuji":"1",
            "ex_yanjiu":1.0,"ex_ielts":1,"ex_toefl":null,
            "etymology_list":[{"label":"词根","text":"spect=看"},{"label":"","text":"x"},{"label":"前缀","text":""}],
            "example":"I go."})"));
        QCOMPARE(e.word, QString("go"));
        QCOMPARE(e.definition, QString::fromUtf8("v. 去"));
        QCOMPARE(e.frequency, 120);
        QCOMPARE(e.pronunciation, QString::fromUtf8("gəʊ"));
        const QList<bool> flags {e.exZhongkao, e.exGaokao, e.exGaokaoPlus, e.exSij,
                                 e.exLiuji,    e.exYanjiu, e.exIelts,      e.exToefl};
        QCOMPARE(flags, (QList<bool> {true, false, true, false, false, true, true, false}));
        QCOMPARE(labels(e), QStringList {QString::fromUtf8("词根=spect=看")});
        QCOMPARE(e.examples.size(), 1);
        QVERIFY(e.examples[0].en.isEmpty());
        QCOMPARE(e.examples[0].zh, QString("I go."));
    }

    void serverFlatEtymologyAndOddValues()
    {
        const WordEntry flat = WordEntry::fromServerJson(
            parse(R"({"word":"a","etymology_list":[],"root_affix":"r","etymology":"o","frequency":3.5})"));
        QCOMPARE(labels(flat), (QStringList {QString::fromUtf8("词根=r"), QString::fromUtf8("词源=o")}));
        QCOMPARE(flat.frequency, 0);

        const WordEntry junk
            = WordEntry::fromServerJson(parse(R"({"word":["x"],"etymology_list":"nope","example":7})"));
        QVERIFY(!junk.isValid());
        QVERIFY(junk.etymology.isEmpty());
        QVERIFY(junk.examples.isEmpty());
    }

    void toJsonRoundTripsLocalForm()
    {
        WordEntry e;
        e.word = "inspect";
        e.pronunciation = "ɪnˈspekt";
        e.definition = "v. 检查";
        e.wordId = 42;
        e.frequency = 3000;
        e.level = "B2";
        e.mnemonic = "m";
        e.etymology = {{"前缀", "in-", "向内"}};
        e.examples = {{"Inspect it.", "检查它。"}};
        e.baseWord = "not written";
        e.exSij = true;
        // toJson writes only the local word-data shape, so baseWord and the exam flags are
        // dropped, while a read-back entry writes identical JSON.
        const QJsonObject json = e.toJson();
        QVERIFY(!json.contains("base_word"));
        QVERIFY(!json.contains("ex_sij"));
        const WordEntry back = WordEntry::fromWordDataJson(json);
        QCOMPARE(back.toJson(), json);
        QCOMPARE(back.etymology[0].explanation, QString::fromUtf8("向内"));
    }

    // Doubled consonants, y to ies, possessives and a dropped e count as regular. Irregular forms
    // and -ly do not, and neither does a doubled w. The case of the letters is ignored, so "Go"
    // against "go" counts as regular.
    void regularInflection_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("base");
        QTest::addColumn<bool>("regular");
        QTest::newRow("went/go") << "went"
                                 << "go" << false;
        QTest::newRow("Running/run") << "Running"
                                     << "run" << true;
        QTest::newRow("studies/study") << "studies"
                                       << "study" << true;
        QTest::newRow("cat's/cat") << "cat's"
                                   << "cat" << true;
        QTest::newRow("cats'/cat") << "cats'"
                                   << "cat" << true;
        QTest::newRow("stopped/stop") << "stopped"
                                      << "stop" << true;
        QTest::newRow("liked/like") << "liked"
                                    << "like" << true;
        QTest::newRow("bigger/big") << "bigger"
                                    << "big" << true;
        QTest::newRow("walked/walk") << "walked"
                                     << "walk" << true;
        QTest::newRow("made/make") << "made"
                                   << "make" << false;
        QTest::newRow("children/child") << "children"
                                        << "child" << false;
        QTest::newRow("quickly/quick") << "quickly"
                                       << "quick" << false;
        QTest::newRow("ing alone") << "ing"
                                   << "" << false;
        QTest::newRow("same ignoring case") << "Go"
                                            << "go" << true;
        QTest::newRow("allowed/allow doubled w not allowed") << "alloww"
                                                             << "allow" << false;
    }
    void regularInflection()
    {
        QFETCH(QString, form);
        QFETCH(QString, base);
        QTEST(lexicon::isRegularInflection(form, base), "regular");
    }

    // The base line shows only for an entry marked inflected, whose entry is valid, and whose form
    // is not a regular inflection of the base: "went/go" shows it, "walked/walk" does not.
    void baseLine()
    {
        InflectionInfo info;
        info.originalWord = "went";
        info.baseForm = "go";
        info.entry.word = "go";
        QVERIFY(!lexicon::showsBaseLine(info)); // not marked inflected
        info.inflected = true;
        QVERIFY(lexicon::showsBaseLine(info));
        info.originalWord = "walked";
        info.baseForm = "walk";
        QVERIFY(!lexicon::showsBaseLine(info));
        info.originalWord = "went";
        info.baseForm = "go";
        info.entry = WordEntry();
        QVERIFY(!lexicon::showsBaseLine(info));
    }
};

QTEST_APPLESS_MAIN(TstWordEntry)
#include "tst_wordentry.moc"
