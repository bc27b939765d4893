// The root and affix splitter on a small dictionary of its own (a real
// SQLite store with tests/server/roots-fixture.csv) and a small root file
// (tests/server/wordroot-fixture.json): the rows it shows and those it
// refuses, the files it reads, its bounds on any key, and the report.
#include "server/import/csvimport.h"
#include "server/roots/rootsreport.h"
#include "server/roots/wordparts.h"
#include "server/roots/wordroots.h"
#include "server/serverconfig.h"
#include "server/store/store.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace server;

namespace {

// Whole file contents, or an empty array if the file cannot be opened.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The built-in gloss table from the resources. rootFileErrors loads it to start from a table that
// has glosses but no examples.
QByteArray builtinGlosses()
{
    return readFile(QStringLiteral(":/roots/wordparts.txt"));
}

} // namespace

// initTestCase builds one dictionary and one part table for all slots. glossTableErrors changes
// only a copy of the table, and rootFileErrors and builtinTable load their own, so the shared ones
// stay as first loaded.
class TestWordRoots : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        ServerConfig config;
        config.dataDir = m_dir.path();
        // A store is opened in the temporary folder and filled from the CSV fixture, then the root
        // file fixture is loaded. An empty note means the fixture file itself was read, while
        // builtinTable shows that a missing file leaves a note naming it. The headword lookup is
        // taken from the store after the import.
        m_store = makeStore(config);
        QString error;
        QVERIFY2(m_store->open(&error), qPrintable(error));
        const ImportResult imported = importEcdictCsv(QStringLiteral(ROOTS_FIXTURE_CSV), *m_store);
        QVERIFY2(imported.ok, qPrintable(imported.error));
        QString note;
        const auto table = server::loadWordParts(QStringLiteral(ROOTS_FIXTURE_JSON), &error, &note);
        QVERIFY2(table, qPrintable(error));
        QVERIFY(note.isEmpty());
        m_parts = *table;
        m_headwords = server::storeHeadwords(*m_store);
    }

    // Rows as "label shown": what the card lists, without the glosses.
    void rows_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<QStringList>("rows");
        // Each row is the label, a space and the shown part. Prefixes end in a hyphen, suffixes
        // start with one, and roots and bases are bare. An empty list means splitWord gives no row
        // at all for the word.
        const QString p = QStringLiteral("前缀 "), r = QStringLiteral("词根 "), s = QStringLiteral("后缀 ");

        QTest::newRow("prefix, base, suffix")
            << "unbelievable" << QStringList {p + "un-", r + "believe", s + "-able"};
        QTest::newRow("prefix on a derived word")
            << "unhappiness" << QStringList {p + "un-", r + "happy", s + "-ness"};
        QTest::newRow("listed suffix gets its base") << "kindness" << QStringList {r + "kind", s + "-ness"};
        QTest::newRow("prefix on a word") << "unhappy" << QStringList {p + "un-", r + "happy"};
        QTest::newRow("base of the base") << "believable" << QStringList {r + "believe", s + "-able"};
        QTest::newRow("listed root under a suffix")
            << "inspector" << QStringList {p + "in-", r + "spect", s + "-or"};
        QTest::newRow("listed suffix wins over a shorter one")
            << "spectator" << QStringList {r + "spect", s + "-ator"};
        QTest::newRow("listed parts only") << "attention" << QStringList {p + "at-", r + "tent", s + "-ion"};
        QTest::newRow("listed prefix and root") << "transport" << QStringList {p + "trans-", r + "port"};
        QTest::newRow("listed parts of the base")
            << "prediction" << QStringList {p + "pre-", r + "dict", s + "-ion"};
        QTest::newRow("two listed suffixes in order")
            << "dictionary" << QStringList {r + "dict", s + "-ion", s + "-ary"};
        QTest::newRow("longest form of a root") << "manual" << QStringList {r + "manu"};
        QTest::newRow("listed phrase") << "homo sapiens" << QStringList {r + "hom"};
        QTest::newRow("agent noun") << "miner" << QStringList {r + "mine", s + "-er"};
        QTest::newRow("drifted meaning, plain suffix") << "nearly" << QStringList {r + "near", s + "-ly"};

        // English spelling between base and suffix.
        QTest::newRow("y becomes i") << "happiness" << QStringList {r + "happy", s + "-ness"};
        // The shown base is the dictionary spelling, not the letters inside the word: happi+ness
        // shows happy, and decis+ion shows decide.
        QTest::newRow("silent e dropped") << "careless" << QStringList {r + "care", s + "-less"};
        QTest::newRow("doubled consonant") << "runner" << QStringList {r + "run", s + "-er"};
        QTest::newRow("d becomes s") << "decision" << QStringList {r + "decide", s + "-ion"};
        QTest::newRow("le becomes ly") << "possibly" << QStringList {r + "possible", s + "-ly"};
        QTest::newRow("le becomes il") << "ability" << QStringList {r + "able", s + "-ity"};
        QTest::newRow("ll before ly") << "fully" << QStringList {r + "full", s + "-ly"};

        // Look-alike parts: no row beats a wrong row.
        QTest::newRow("man is not in mansion") << "mansion" << QStringList();
        QTest::newRow("port is not in portion") << "portion" << QStringList();
        QTest::newRow("butt is not in butter") << "butter" << QStringList();
        QTest::newRow("car and pet are not in carpet") << "carpet" << QStringList();
        QTest::newRow("ham is not in hammer") << "hammer" << QStringList();
        QTest::newRow("corn is not in corner") << "corner" << QStringList();
        QTest::newRow("ear is a noun, -ly wants an adjective") << "early" << QStringList();
        QTest::newRow("liver's first sense is no person") << "liver" << QStringList();
        QTest::newRow("mineral is not a miner's") << "mineral" << QStringList();
        QTest::newRow("unless negates nothing") << "unless" << QStringList();
        QTest::newRow("inflected form") << "later" << QStringList();
        QTest::newRow("name") << "germany" << QStringList();
        QTest::newRow("base that is a name") << "valley" << QStringList();
        QTest::newRow("root that is the whole word") << "port" << QStringList();
        QTest::newRow("unknown word") << "xylograph" << QStringList();
    }
    void rows()
    {
        QFETCH(QString, word);
        QFETCH(QStringList, rows);
        QStringList got;
        // label() and shown() of every row are joined with one space, kept in splitWord's order.
        for (const server::WordSplitRow& row : server::splitWord(word, m_parts, m_headwords))
            got << row.label() + QLatin1Char(' ') + row.shown();
        QCOMPARE(got, rows);
    }

    // The lines of the reply: "form=gloss" with our glosses, a base word's
    // gloss from its own meaning in the class the rule matched.
    void lines_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<QStringList>("texts");
        // Input is treated without case and surrounding blanks, so "  Kindness " gives the same
        // lines as kindness. A hyphen inside the word, a root that is the whole word, and an
        // unknown word give no lines.
        QTest::newRow("in+spect") << "inspect"
                                  << QStringList {QStringLiteral("in-=向内，在内，进入"),
                                                  QStringLiteral("spect=看")};
        QTest::newRow("trans+port") << "transport"
                                    << QStringList {QStringLiteral("trans-=穿过，转移"),
                                                    QStringLiteral("port=拿，运")};
        QTest::newRow("pre+dict+ion") << "prediction"
                                      << QStringList {QStringLiteral("pre-=在前，预先"), QStringLiteral("dict=说"),
                                                      QStringLiteral("-ion=表示行为、结果")};
        QTest::newRow("kind+ness") << "kindness"
                                   << QStringList {QStringLiteral("kind=仁慈的，友好的"),
                                                   QStringLiteral("-ness=表示性质、状态")};
        QTest::newRow("noun + ly refused") << "early" << QStringList();
        QTest::newRow("short word") << "port" << QStringList();
        QTest::newRow("not letters") << "in-spect" << QStringList();
        QTest::newRow("nothing known") << "xylograph" << QStringList();
        QTest::newRow("upper case and blanks")
            << "  Kindness "
            << QStringList {QStringLiteral("kind=仁慈的，友好的"), QStringLiteral("-ness=表示性质、状态")};
    }
    void lines()
    {
        QFETCH(QString, word);
        QFETCH(QStringList, texts);
        QStringList got;
        // Only the text of each line is compared, in order.
        for (const server::RootLine& l : server::explainRoots(word, m_parts, m_headwords))
            got << l.text;
        QCOMPARE(got, texts);
    }

    void builtinTable()
    {
        QString error, note;
        // A root file that does not exist still yields a table: the built-in glosses without
        // examples, with a note naming the missing file.
        const auto table = server::loadWordParts(m_dir.filePath(QStringLiteral("absent.json")), &error, &note);
        QVERIFY2(table, qPrintable(error));
        QVERIFY(note.contains(QStringLiteral("absent.json")));
        QVERIFY(!table->hasExamples());
        // 611 parts in all, 111 of them prefixes and 78 suffixes. Every part has a gloss, and
        // every suffix has a non-zero makes class.
        QCOMPARE(table->parts().size(), 611);
        int prefixes = 0, suffixes = 0;
        for (const server::WordPart& part : table->parts()) {
            QVERIFY2(!part.gloss.isEmpty(), qPrintable(part.key));
            prefixes += part.kind == server::PartKind::Prefix;
            suffixes += part.kind == server::PartKind::Suffix;
            if (part.kind == server::PartKind::Suffix)
                QVERIFY2(part.makes != 0, qPrintable(part.key));
        }
        QCOMPARE(prefixes, 111);
        QCOMPARE(suffixes, 78);
        // Homographs stay apart, each with its own rule.
        const QList<int> in = table->prefixesSpelled(QStringLiteral("in"));
        QCOMPARE(in.size(), 2);
        QCOMPARE(table->part(in.at(0)).key, QStringLiteral("in-1"));
        QCOMPARE(table->part(in.at(1)).key, QStringLiteral("in-2"));
        QVERIFY(table->part(in.at(1)).marks.contains(QStringLiteral("不")));
        // -ness is the only suffix spelled ness; it makes nouns, and its plainJoins is the
        // adjective class.
        const QList<int> ness = table->suffixesSpelled(QStringLiteral("ness"));
        QCOMPARE(ness.size(), 1);
        QCOMPARE(table->part(ness.first()).makes, unsigned(server::NounClass));
        QCOMPARE(table->part(ness.first()).plainJoins, unsigned(server::AdjectiveClass));
        // The arch entry is found by the start of its key, and its forms must come in exactly the
        // listed order.
        const int arch
            = std::distance(table->parts().begin(),
                            std::find_if(table->parts().begin(), table->parts().end(),
                                         [](const server::WordPart& p) { return p.key.startsWith("arch,"); }));
        QCOMPARE(table->part(arch).forms,
                 QStringList({"arch", "archi", "arche", "archae", "archeo", "archaeo", "archy"}));
    }

    void rootFileExamples()
    {
        // Exactly one entry of the root fixture has no gloss. listing(word) gives the indices of
        // the parts that list word as an example, and mansion is listed under none.
        QCOMPARE(m_parts.unglossedEntries(), 1);
        const auto keysOf = [&](const QString& word) {
            QStringList keys;
            for (int index : m_parts.listing(word))
                keys << m_parts.part(index).key;
            return keys;
        };
        QCOMPARE(keysOf(QStringLiteral("soundless")), QStringList {QStringLiteral("-less")});
        QCOMPARE(keysOf(QStringLiteral("homo sapiens")), QStringList {QStringLiteral("hom")});
        QCOMPARE(keysOf(QStringLiteral("inspect")),
                 QStringList({QStringLiteral("in-1"), QStringLiteral("spect, spec, spic, spectro")}));
        QVERIFY(keysOf(QStringLiteral("mansion")).isEmpty());
    }

    void glossTableErrors_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("error");
        QTest::newRow("too few fields")
            << QByteArray("in-1 | prefix") << "t.txt:1: expected \"key | kind | gloss | joins | marks\"";
        QTest::newRow("line after comments")
            << QByteArray("# c\n\nin-1 | prefix | 向内 | x")
            << "t.txt:3: unknown word class \"x\" (n, a, v, ad, each may end in !)";
        QTest::newRow("unknown kind") << QByteArray("in-1 | prefixes | 向内")
                                      << "t.txt:1: unknown kind \"prefixes\"";
        QTest::newRow("empty gloss") << QByteArray("in-1 | prefix | ") << "t.txt:1: empty gloss";
        QTest::newRow("key twice") << QByteArray("in-1 | prefix | 向内\r\nin-1 | prefix | 向内")
                                   << "t.txt:2: key \"in-1\" appears twice";
        QTest::newRow("root with joins") << QByteArray("man | root | 手 | n") << "t.txt:1: a root joins no word";
        QTest::newRow("form not a-z") << QByteArray("mañ | root | 手") << "t.txt:1: \"mañ\" is not a spelling";
        QTest::newRow("no form") << QByteArray("-12 | suffix>n | 甲") << "t.txt:1: key \"-12\" names no form";
        QTest::newRow("marks not Chinese")
            << QByteArray("un-1 | prefix | 不 | a | no") << "t.txt:1: marks must be Chinese";
        QTest::newRow("nothing") << QByteArray("# only a comment\n") << "t.txt:1: no word part";
    }
    void glossTableErrors()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, error);
        // The table is copied, so each row starts from the shared fixture. After the failed load,
        // the copy must still match the fixture in size and in its listing for inspect.
        server::WordPartTable table = m_parts;
        QString got;
        QVERIFY(!table.loadGlosses(text, QStringLiteral("t.txt"), &got));
        QVERIFY2(got.startsWith(error), qPrintable(got));
        // Nothing of a bad file is taken.
        QCOMPARE(table.parts().size(), m_parts.parts().size());
        QCOMPARE(table.listing(QStringLiteral("inspect")), m_parts.listing(QStringLiteral("inspect")));
    }

    void rootFileErrors_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("error");
        QTest::newRow("not JSON") << QByteArray(
            "{\n  \"in-1\": {\"class\": \"prefix\",\n  \"example\": [\"inspect\",]}\n}")
                                  << "f.json:3: ";
        QTest::newRow("not an object") << QByteArray("[1, 2]") << "f.json:1: not a JSON object of word parts";
        QTest::newRow("entry not an object")
            << QByteArray("{\n\"in-1\": {\"class\": \"prefix\", \"example\": []},\n\"port\": 5\n}")
            << "f.json:3: entry \"port\": not an object";
        QTest::newRow("class missing") << QByteArray("{\"in-1\": {\"example\": []}}")
                                       << "f.json:1: entry \"in-1\": \"class\" is not a text";
        QTest::newRow("examples not a list")
            << QByteArray("{\"in-1\": {\"class\": \"prefix\", \"example\": \"inspect\"}}")
            << "f.json:1: entry \"in-1\": \"example\" is not a list";
        QTest::newRow("example not a text")
            << QByteArray("{\"in-1\": {\"class\": \"prefix\", \"example\": [\"x\", 3]}}")
            << "f.json:1: entry \"in-1\": an example is not a text";
    }
    void rootFileErrors()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, error);
        // A fresh table with only the built-in glosses. After a failed root file it must still
        // have no examples and list nothing under inspect, so the valid entries before the bad one
        // were not kept either.
        server::WordPartTable table;
        QString got;
        QVERIFY2(table.loadGlosses(builtinGlosses(), QStringLiteral("wordparts.txt"), &got), qPrintable(got));
        QVERIFY(!table.loadRootFile(json, QStringLiteral("f.json"), &got));
        QVERIFY2(got.startsWith(error), qPrintable(got));
        // Entries before the bad one were not taken either.
        QVERIFY(!table.hasExamples());
        QVERIFY(table.listing(QStringLiteral("inspect")).isEmpty());
    }

    // Any key ends, and no key makes more than a bounded number of
    // headword lookups, even where every string is a word of every class.
    void boundedForAnyKey_data()
    {
        QTest::addColumn<QString>("word");
        // Inputs of up to 200 characters built to give many candidate splits: one letter repeated,
        // a prefix or a suffix repeated, many affixes stacked, and a phrase of parts and spaces.
        QTest::newRow("200 letters") << QString(200, QLatin1Char('a'));
        QTest::newRow("40 repeated letters") << QString(40, QLatin1Char('e'));
        QTest::newRow("repeated prefix") << QStringLiteral("un").repeated(20);
        QTest::newRow("repeated suffix") << QStringLiteral("ness").repeated(10);
        QTest::newRow("stacked affixes") << QStringLiteral("antiunderoverreunbelievablenessly");
        QTest::newRow("200 characters of a phrase") << QStringLiteral("in spect ").repeated(22).left(200);
    }
    void boundedForAnyKey()
    {
        QFETCH(QString, word);
        int lookups = 0;
        // A lookup that knows every key as a headword with meanings in all four classes, so the
        // dictionary rejects no candidate. It counts its calls in lookups.
        const server::HeadwordLookup everything = [&](const QString& key) -> std::optional<server::Headword> {
            ++lookups;
            return server::Headword {key,
                                     QStringLiteral("n. 东西, 事物\na. 好的, 东西的\nv. 做, 弄东西\nadv. 东西地"),
                                     100, 1, QString()};
        };
        // splitWord with this lookup may call it at most 160 times.
        server::splitWord(word, m_parts, everything);
        QVERIFY2(lookups <= 160, qPrintable(QString::number(lookups)));
        // The real dictionary lookup does not touch the counter, so the second bound of 160
        // applies only to hasKnownAffix with the counting lookup.
        lookups = 0;
        server::splitWord(word, m_parts, m_headwords);
        server::hasKnownAffix(word, m_parts, everything, server::AffixRest::AnyRanked);
        QVERIFY2(lookups <= 160, qPrintable(QString::number(lookups)));
    }

    void reportFigures()
    {
        QList<server::FalseSplit> falseSplits;
        QString error;
        // Twelve entries are parsed, and the figures below count 11 false-split words.
        QVERIFY2(server::parseFalseSplits("mansion: man\nportion: port\nattention: ten\nbutter: butt, -er\n"
                                          "carpet: car, pet\nhammer: ham, -er\ncorner: corn, -er\nearly: ear\n"
                                          "liver: live, -er\nmineral: min, -er\nunless: un-\nnotaword: not\n",
                                          "list", &falseSplits, &error),
                 qPrintable(error));
        // Figures over the store's 200 most frequent keys with 100 as the ranking limit, which the
        // report prints as "the 100 most frequent", checked against the false-split list.
        const server::RootsFigures f
            = server::measureRoots(m_parts, m_headwords, m_store->frequentKeys(200), 100, falseSplits);
        // 27 listed (part, word) pairs whose word the dictionary has; "port"
        // under port is the whole word and shows nothing.
        QCOMPARE(f.examples, 27);
        QCOMPARE(f.examplesAgreeing, 26);
        // Every letters-only ranked word of the fixture ("homo sapiens" is not).
        QCOMPARE(f.frequentWords, 66);
        // 11 listed under an affix, 15 with a rest at least as frequent;
        // liver, unless and Germany get no row.
        QCOMPARE(f.withAffix, 26);
        QCOMPARE(f.covered, 23);
        // Ten more with rarer rests, of which only unbelievable is split.
        QCOMPARE(f.withAnyAffix, 36);
        QCOMPARE(f.coveredAny, 24);
        QCOMPARE(f.falseSplitWords, 11);
        QCOMPARE(f.falseRows, QStringList());

        // With the limit 10, only ten frequent words are counted, and one of them has an affix and
        // is covered.
        const server::RootsFigures firstTen
            = server::measureRoots(m_parts, m_headwords, m_store->frequentKeys(200), 10, {});
        QCOMPARE(firstTen.frequentWords, 10);
        QCOMPARE(firstTen.withAffix, 1); // include
        QCOMPARE(firstTen.covered, 1);

        // Percentages are rounded to one decimal: 26 / 27 = 96.30 % prints as 96.3, and 23 / 26 =
        // 88.46 % prints as 88.5. The fifth line gives the number of false rows.
        const QStringList lines = server::rootsReportLines(f, 100);
        QVERIFY2(lines.at(0).startsWith(QStringLiteral("agreement: 96.3 % (26 of 27 ")), qPrintable(lines.at(0)));
        QVERIFY2(
            lines.at(1).startsWith(QStringLiteral("coverage: 88.5 % (23 of the 26 words of the 100 most frequent")),
            qPrintable(lines.at(1)));
        QVERIFY2(lines.at(4).startsWith(QStringLiteral("false splits: 0 ")), qPrintable(lines.at(4)));
    }

    void reportNamesFalseRows()
    {
        // inspector splits as in-, spect, -or, so its -or row is reported. spectator splits with
        // -ator, as in the rows test, so its -or entry matches nothing. The report lists each
        // false row indented by two spaces.
        const QList<server::FalseSplit> list {{QStringLiteral("inspector"), {QStringLiteral("-or")}},
                                              {QStringLiteral("spectator"), {QStringLiteral("-or")}}};
        const server::RootsFigures f = server::measureRoots(m_parts, m_headwords, {}, 0, list);
        QCOMPARE(f.falseRows, QStringList {QStringLiteral("inspector: 后缀 -or=做…的人或物")});
        const QStringList lines = server::rootsReportLines(f, 0);
        QVERIFY(lines.contains(QStringLiteral("  inspector: 后缀 -or=做…的人或物")));
    }

    void falseSplitList_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("error");
        QTest::newRow("no colon") << QByteArray("# c\nmansion man") << "l:2: expected \"word: part, part\"";
        QTest::newRow("upper case") << QByteArray("Mansion: man") << "l:1: \"Mansion\" is not a lower-case word";
        QTest::newRow("bad part") << QByteArray("mansion: m an") << "l:1: \"m an\" is not a part";
        QTest::newRow("empty part") << QByteArray("mansion: man,") << "l:1: \"\" is not a part";
    }
    void falseSplitList()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, error);
        QList<server::FalseSplit> list;
        QString got;
        QVERIFY(!server::parseFalseSplits(text, QStringLiteral("l"), &list, &got));
        QVERIFY2(got.startsWith(error), qPrintable(got));
    }

    void builtinFalseSplitList()
    {
        // The built-in list holds at least 100 words, mansion among them with the single part man.
        const QList<server::FalseSplit> list = server::builtinFalseSplits();
        QVERIFY(list.size() >= 100);
        const auto mansion = std::find_if(list.begin(), list.end(),
                                          [](const server::FalseSplit& f) { return f.word == "mansion"; });
        QVERIFY(mansion != list.end());
        QCOMPARE(mansion->parts, QStringList {QStringLiteral("man")});
    }

private:
    // Declared before m_store, so the store is destroyed first and the folder it uses is removed
    // after it.
    QTemporaryDir m_dir;
    // Owned store filled from the CSV fixture in initTestCase.
    std::unique_ptr<Store> m_store;
    // Part table loaded from the root file fixture and shared by the slots; glossTableErrors
    // copies it and does not change it.
    server::WordPartTable m_parts;
    // Headword lookup over the filled store, used by splitWord, explainRoots and measureRoots.
    server::HeadwordLookup m_headwords;
};

QTEST_GUILESS_MAIN(TestWordRoots)
#include "tst_wordroots.moc"
