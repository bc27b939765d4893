// The client's reader of a lookup reply: the reply's JSON, its "data"
// record as the wire entry and as the card's word entry. Whatever the record
// holds, what was read must survive being written and read again unchanged,
// or a cached or forwarded entry would drift from the one shown.
#include "fuzzsupport.h"
#include "lexicon/wordentry.h"
#include "protocol/jsonkeys.h"
#include "protocol/lookupentry.h"

#include <QJsonDocument>

#include <cstdlib>

namespace {

bool sameEntry(const protocol::LookupEntry& a, const protocol::LookupEntry& b)
{
    if (a.etymology.size() != b.etymology.size())
        return false;
    for (qsizetype i = 0; i < a.etymology.size(); ++i)
        if (a.etymology[i].label != b.etymology[i].label || a.etymology[i].text != b.etymology[i].text)
            return false;
    return a.word == b.word && a.phonetic == b.phonetic && a.meaning == b.meaning && a.frequency == b.frequency
        && a.exams == b.exams && a.baseWord == b.baseWord && a.inflectType == b.inflectType
        && a.example == b.example;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QJsonObject root = QJsonDocument::fromJson(fuzz::bytes(data, size)).object();
    const QJsonObject record = root.value(protocol::key::kData).toObject();

    const protocol::LookupEntry wire = protocol::lookupEntryFromJson(record);
    if (!sameEntry(wire, protocol::lookupEntryFromJson(protocol::lookupEntryToJson(wire))))
        std::abort();

    const WordEntry shown = WordEntry::fromServerJson(record);
    const WordEntry again = WordEntry::fromWordDataJson(shown.toJson());
    if (again.word != shown.word || again.definition != shown.definition
        || again.pronunciation != shown.pronunciation || again.frequency != shown.frequency
        || again.etymology.size() != shown.etymology.size() || again.examples.size() != shown.examples.size())
        std::abort();
    return 0;
}
