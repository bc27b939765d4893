#pragma once
#include <QJsonObject>
#include <QLatin1String>
#include <QList>
#include <QString>

#include "protocol/jsonkeys.h"

// The word record of a successful lookup reply ("data" when "code" is 0),
// as the server writes it and the client reads it.
namespace protocol {

// Exam word lists as bits of LookupEntry::exams; bit i goes with
// kExamKeys[i], which is also the order of the card's exam chips.
enum ExamBit : int {
    ExamZhongkao = 1 << 0,
    ExamGaokao = 1 << 1,
    ExamGaokaoPlus = 1 << 2,
    ExamSij = 1 << 3,
    ExamLiuji = 1 << 4,
    ExamYanjiu = 1 << 5,
    ExamIelts = 1 << 6,
    ExamToefl = 1 << 7,
};
inline constexpr int kExamListCount = 8;
inline constexpr QLatin1String kExamKeys[kExamListCount] = {
    key::kExZhongkao, key::kExGaokao, key::kExGaokaoPlus, key::kExSij,
    key::kExLiuji,    key::kExYanjiu, key::kExIelts,      key::kExToefl,
};

struct EtymologyLine {
    QString label; // kind of line: "词根", "前缀", "词源"...
    QString text;
};

struct LookupEntry {
    QString word;
    QString phonetic;
    QString meaning;
    int frequency = 0; // rank; 0 = unknown
    int exams = 0; // ExamBit set
    QString baseWord; // base of an inflected headword, else empty
    QString inflectType;
    QList<EtymologyLine> etymology;
    QString example;
};

// Flags go out as the numbers 1 and 0; "example" only when there is one.
QJsonObject lookupEntryToJson(const LookupEntry& entry);
// A flag counts when it is a non-zero number (a JSON true is not one); a
// frequency that is not a whole number reads as 0. Etymology lines with an
// empty label or text are dropped; when "etymology_list" is empty or absent,
// the flat "root_affix" and "etymology" texts stand in as a "词根" and a
// "词源" line, in that order.
LookupEntry lookupEntryFromJson(const QJsonObject& data);

} // namespace protocol
