/*
 * Tests the JSON form of protocol::LookupEntry in three ways. Writing must produce exact compact
 * bytes, and writing then reading must give back every field. Reading must ignore loosely typed
 * values and use the flat etymology keys only when no list is present. The helpers json and
 * linesOf turn literal text into an object and etymology lines into strings that can be compared.
 */
#include "protocol/lookupentry.h"

#include <QJsonDocument>
#include <QtTest>

// Registers LookupEntry with Qt's meta-type system so it can be held in a QVariant.
Q_DECLARE_METATYPE(protocol::LookupEntry)

namespace {

QJsonObject json(const char* text)
{
    // Text that is not a JSON object yields an empty object, since object() on any other document
    // is empty.
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// Flattens each line to label|text so two lists compare with QCOMPARE and print readably when they
// differ.
QStringList linesOf(const protocol::LookupEntry& entry)
{
    QStringList lines;
    for (const protocol::EtymologyLine& line : entry.etymology)
        lines << line.label + QLatin1Char('|') + line.text;
    return lines;
}

} // namespace

class TstLookupEntry : public QObject {
    Q_OBJECT
private slots:
    // The bytes the server has always sent for a word; a renamed key or a
    // flag sent as true would break every client in the field.
    void writesTheWireForm()
    {
        protocol::LookupEntry entry;
        entry.word = QStringLiteral("found");
        entry.phonetic = QStringLiteral("faʊnd");
        entry.meaning = QStringLiteral("vt. 建立");
        entry.frequency = 2664;
        entry.exams = protocol::ExamZhongkao | protocol::ExamToefl;
        entry.baseWord = QStringLiteral("find");
        entry.inflectType = QStringLiteral("过去式");
        entry.etymology = {{QStringLiteral("词根"), QStringLiteral("found=基础")}};
        // Keys appear in alphabetical order, as QJsonObject keeps them. All eight exam flags are
        // written as 0 or 1, and the Zhongkao and TOEFL flags set above give ex_zhongkao 1 and
        // ex_toefl 1. example, left empty here, does not appear at all.
        const QByteArray expected
            = QStringLiteral(
                  "{\"base_word\":\"find\",\"etymology_list\":[{\"label\":\"词根\",\"text\":\"found=基础\"}],"
                  "\"ex_gaokao\":0,\"ex_gaokao_plus\":0,\"ex_ielts\":0,\"ex_liuji\":0,\"ex_sij\":0,"
                  "\"ex_toefl\":1,\"ex_yanjiu\":0,\"ex_zhongkao\":1,\"frequency\":2664,"
                  "\"inflect_type\":\"过去式\",\"meaning\":\"vt. 建立\",\"phonetic\":\"faʊnd\","
                  "\"word\":\"found\"}")
                  .toUtf8();
        // Compact output has no spaces or trailing newline, so this is the exact byte string a
        // client receives.
        QCOMPARE(QJsonDocument(protocol::lookupEntryToJson(entry)).toJson(QJsonDocument::Compact), expected);
    }

    void readsBackWhatIsWritten()
    {
        protocol::LookupEntry entry;
        // A capitalised word and a meaning holding a newline check that case and line breaks
        // survive the round trip unchanged.
        entry.word = QStringLiteral("Went");
        entry.phonetic = QStringLiteral("went");
        entry.meaning = QStringLiteral("v. 去\nvt. 走");
        entry.frequency = 35;
        // This is a different set of three flags from writesTheWireForm's, so more of the
        // flag-to-key pairs are read back.
        entry.exams = protocol::ExamGaokaoPlus | protocol::ExamSij | protocol::ExamIelts;
        entry.etymology
            = {{QStringLiteral("前缀"), QStringLiteral("in-")}, {QStringLiteral("后缀"), QStringLiteral("-ion")}};
        entry.example = QStringLiteral("He went home.");
        // Each field is compared on its own, so a failure names the field that was lost.
        const protocol::LookupEntry back = protocol::lookupEntryFromJson(protocol::lookupEntryToJson(entry));
        QCOMPARE(back.word, entry.word);
        QCOMPARE(back.phonetic, entry.phonetic);
        QCOMPARE(back.meaning, entry.meaning);
        QCOMPARE(back.frequency, entry.frequency);
        QCOMPARE(back.exams, entry.exams);
        QCOMPARE(back.baseWord, entry.baseWord);
        QCOMPARE(back.inflectType, entry.inflectType);
        QCOMPARE(linesOf(back), linesOf(entry));
        QCOMPARE(back.example, entry.example);
    }

    void reads_data()
    {
        QTest::addColumn<QJsonObject>("data");
        QTest::addColumn<int>("exams");
        QTest::addColumn<int>("frequency");
        QTest::addColumn<QStringList>("lines");
        // An empty object reads as no flags, a frequency of 0 and no etymology lines.
        QTest::newRow("empty object") << QJsonObject() << 0 << 0 << QStringList();
        // Any nonzero number sets its flag: ex_toefl 2 counts, while ex_gaokao 0 does not.
        QTest::newRow("flags as numbers") << json(R"({"ex_sij":1,"ex_toefl":2,"ex_gaokao":0})")
                                          << int(protocol::ExamSij | protocol::ExamToefl) << 0 << QStringList();
        // Only JSON numbers count: true and the string "1" leave their flags clear.
        QTest::newRow("a JSON true is not a flag")
            << json(R"({"ex_sij":true,"ex_zhongkao":"1"})") << 0 << 0 << QStringList();
        // frequency must be a whole JSON number; 3.5 and the string "12" both read as 0.
        QTest::newRow("fractional frequency") << json(R"({"frequency":3.5})") << 0 << 0 << QStringList();
        QTest::newRow("frequency as text") << json(R"({"frequency":"12"})") << 0 << 0 << QStringList();
        // A line is kept only when both label and text are non-empty, and a missing label counts
        // as empty, so only the third of these four lines survives.
        QTest::newRow("incomplete lines dropped")
            << json(R"({"etymology_list":[{"label":"","text":"x"},{"label":"词根","text":""},
                       {"label":"词根","text":"spect=看"},{"text":"y"}]})")
            << 0 << 0 << QStringList {QStringLiteral("词根|spect=看")};
        // With the list empty or absent, root_affix becomes a 词根 line and etymology a 词源 line, in
        // that order.
        QTest::newRow("flat forms when the list is empty")
            << json(R"({"etymology_list":[],"root_affix":"spect=看","etymology":"拉丁语"})") << 0 << 0
            << QStringList {QStringLiteral("词根|spect=看"), QStringLiteral("词源|拉丁语")};
        QTest::newRow("flat forms when the list is absent")
            << json(R"({"etymology":"拉丁语"})") << 0 << 0 << QStringList {QStringLiteral("词源|拉丁语")};
        // A list that is present wins over the flat keys even when its only line is dropped, so
        // the result here is empty.
        QTest::newRow("flat forms ignored beside a list")
            << json(R"({"etymology_list":[{"label":"","text":"x"}],"root_affix":"spect=看"})") << 0 << 0
            << QStringList();
    }
    void reads()
    {
        QFETCH(QJsonObject, data);
        const protocol::LookupEntry entry = protocol::lookupEntryFromJson(data);
        // QTEST compares the value against the current row's column of that name.
        QTEST(entry.exams, "exams");
        QTEST(entry.frequency, "frequency");
        QTEST(linesOf(entry), "lines");
    }
};

QTEST_APPLESS_MAIN(TstLookupEntry)
#include "tst_lookupentry.moc"
