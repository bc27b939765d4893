/*
 * Converts a LookupEntry to and from the JSON object of a lookup reply, using the keys from
 * jsonkeys.h. The exams bitmask is spread over one numeric flag per kExamKeys entry and gathered
 * back bit by bit. Reading also accepts older replies that carry the flat etymology fields.
 */
#include "protocol/lookupentry.h"

#include <QJsonArray>

namespace protocol {

QJsonObject lookupEntryToJson(const LookupEntry& entry)
{
    QJsonObject data {
        {key::kWord, entry.word},         {key::kPhonetic, entry.phonetic},
        {key::kMeaning, entry.meaning},   {key::kFrequency, entry.frequency},
        {key::kBaseWord, entry.baseWord}, {key::kInflectType, entry.inflectType},
    };
    for (int i = 0; i < kExamListCount; ++i)
        data.insert(kExamKeys[i], (entry.exams & (1 << i)) ? 1 : 0);
    QJsonArray lines;
    for (const EtymologyLine& line : entry.etymology)
        lines.append(QJsonObject {{key::kLabel, line.label}, {key::kText, line.text}});
    data.insert(key::kEtymologyList, lines);
    if (!entry.example.isEmpty())
        data.insert(key::kExample, entry.example);
    return data;
}

LookupEntry lookupEntryFromJson(const QJsonObject& data)
{
    LookupEntry entry;
    entry.word = data.value(key::kWord).toString();
    entry.phonetic = data.value(key::kPhonetic).toString();
    entry.meaning = data.value(key::kMeaning).toString();
    entry.frequency = data.value(key::kFrequency).toInt(0);
    for (int i = 0; i < kExamListCount; ++i)
        if (data.value(kExamKeys[i]).toInt(0) != 0)
            entry.exams |= 1 << i;
    entry.baseWord = data.value(key::kBaseWord).toString();
    entry.inflectType = data.value(key::kInflectType).toString();

    const QJsonArray lines = data.value(key::kEtymologyList).toArray();
    for (const QJsonValue& value : lines) {
        const QJsonObject item = value.toObject();
        const QString label = item.value(key::kLabel).toString();
        const QString text = item.value(key::kText).toString();
        if (!label.isEmpty() && !text.isEmpty())
            entry.etymology.append({label, text});
    }
    // The flat fields are read only when the list is absent or empty. A list whose lines were all
    // dropped as incomplete still blocks this fallback, leaving the etymology empty.
    if (lines.isEmpty()) {
        const QString rootAffix = data.value(key::kRootAffix).toString();
        if (!rootAffix.isEmpty())
            entry.etymology.append({QStringLiteral("词根"), rootAffix});
        const QString origin = data.value(key::kEtymology).toString();
        if (!origin.isEmpty())
            entry.etymology.append({QStringLiteral("词源"), origin});
    }
    entry.example = data.value(key::kExample).toString();
    return entry;
}

} // namespace protocol
