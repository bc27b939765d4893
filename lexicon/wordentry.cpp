/*
 * Converts between WordEntry and two JSON shapes. The local word data is read with English keys
 * first and alternative keys as fallbacks. The server's lookup reply is parsed by the protocol
 * layer and then copied field by field. toJson() writes the English-key shape that
 * fromWordDataJson() reads back.
 */
#include "lexicon/wordentry.h"

#include "protocol/lookupentry.h"

#include <QJsonArray>
#include <QStringList>

namespace {

// The alias is consulted when the main key is missing or holds no non-empty string, since
// toString() gives an empty string for both.
QString textOr(const QJsonObject& o, const char* key, const char* alias)
{
    const QString value = o.value(QLatin1String(key)).toString();
    return value.isEmpty() ? o.value(QString::fromUtf8(alias)).toString() : value;
}

} // namespace

WordEntry WordEntry::fromWordDataJson(const QJsonObject& o)
{
    WordEntry e;
    e.word = textOr(o, "word", "单词3");
    e.pronunciation = textOr(o, "pronunciation", "音标");
    e.definition = textOr(o, "definition", "词意");
    // Zero stands for absent here, so a real id of 0 under word_id also falls through to the alias
    // key.
    e.wordId = o.value(QLatin1String("word_id")).toInt(0);
    if (e.wordId == 0)
        e.wordId = o.value(QString::fromUtf8("单词ID")).toInt(0);
    e.frequency = o.value(QLatin1String("frequency")).toInt(0);
    if (e.frequency == 0) {
        // The alias holds frequency as text and is parsed in base 10; text that is not a number
        // gives 0, and a numeric JSON value under this key reads as empty text and is ignored.
        const QString text = o.value(QString::fromUtf8("词频")).toString();
        if (!text.isEmpty())
            e.frequency = text.toInt(nullptr, 10);
    }
    e.level = textOr(o, "level", "等级");
    e.wordFamily = o.value(QLatin1String("word_family")).toString();
    e.cognates = o.value(QLatin1String("cognates")).toString();
    e.derivatives = o.value(QLatin1String("derivatives")).toString();
    e.pictogram = o.value(QLatin1String("pictogram")).toString();
    e.imagePath = o.value(QLatin1String("image_path")).toString();
    e.mnemonic = o.value(QLatin1String("mnemonic")).toString();

    const QJsonArray etymology = o.value(QLatin1String("etymology")).toArray();
    for (const QJsonValue& v : etymology) {
        const QJsonObject item = v.toObject();
        e.etymology.append({item.value(QLatin1String("label")).toString(),
                            item.value(QLatin1String("text")).toString(),
                            item.value(QLatin1String("explanation")).toString()});
    }
    // The fixed keys are read only when no etymology array gave items. Each non-empty one becomes
    // a line labelled with its key, in list order, without explanation.
    if (e.etymology.isEmpty()) {
        static const QStringList chineseKeys
            = {QStringLiteral("词源"),       QStringLiteral("元词根"),     QStringLiteral("太祖词根"),
               QStringLiteral("太师词根"),   QStringLiteral("少师词根"),   QStringLiteral("前缀"),
               QStringLiteral("联姻词根一"), QStringLiteral("联姻词根二"), QStringLiteral("复合词根"),
               QStringLiteral("文化印记"),   QStringLiteral("后缀"),       QStringLiteral("备注")};
        for (const QString& key : chineseKeys) {
            const QString text = o.value(key).toString();
            if (!text.isEmpty())
                e.etymology.append({key, text, QString()});
        }
    }

    const QJsonArray examples = o.value(QLatin1String("examples")).toArray();
    for (const QJsonValue& v : examples) {
        const QJsonObject item = v.toObject();
        e.examples.append({item.value(QLatin1String("en")).toString(), item.value(QLatin1String("zh")).toString()});
    }
    return e;
}

WordEntry WordEntry::fromServerJson(const QJsonObject& d)
{
    const protocol::LookupEntry wire = protocol::lookupEntryFromJson(d);
    WordEntry e;
    e.word = wire.word;
    e.definition = wire.meaning;
    e.frequency = wire.frequency;
    // Each flag is one bit of the exam mask: a mask with the Gaokao and IELTS bits set yields
    // exactly exGaokao and exIelts true.
    e.exZhongkao = wire.exams & protocol::ExamZhongkao;
    e.exGaokao = wire.exams & protocol::ExamGaokao;
    e.exGaokaoPlus = wire.exams & protocol::ExamGaokaoPlus;
    e.exSij = wire.exams & protocol::ExamSij;
    e.exLiuji = wire.exams & protocol::ExamLiuji;
    e.exYanjiu = wire.exams & protocol::ExamYanjiu;
    e.exIelts = wire.exams & protocol::ExamIelts;
    e.exToefl = wire.exams & protocol::ExamToefl;
    e.pronunciation = wire.phonetic;
    e.baseWord = wire.baseWord;
    e.inflectType = wire.inflectType;
    for (const protocol::EtymologyLine& line : wire.etymology)
        e.etymology.append({line.label, line.text, QString()});
    if (!wire.example.isEmpty())
        e.examples.append({QString(), wire.example});
    return e;
}

QJsonObject WordEntry::toJson() const
{
    QJsonArray etymologyArray;
    for (const EtymologyItem& item : etymology)
        etymologyArray.append(
            QJsonObject {{"label", item.label}, {"text", item.text}, {"explanation", item.explanation}});
    QJsonArray exampleArray;
    for (const ExampleItem& item : examples)
        exampleArray.append(QJsonObject {{"en", item.en}, {"zh", item.zh}});
    // baseWord, inflectType and the exam flags are not written, so an entry saved through this and
    // read back by fromWordDataJson() loses them.
    return QJsonObject {
        {"word", word},
        {"pronunciation", pronunciation},
        {"definition", definition},
        {"word_id", wordId},
        {"frequency", frequency},
        {"level", level},
        {"word_family", wordFamily},
        {"cognates", cognates},
        {"derivatives", derivatives},
        {"pictogram", pictogram},
        {"image_path", imagePath},
        {"mnemonic", mnemonic},
        {"etymology", etymologyArray},
        {"examples", exampleArray},
    };
}
