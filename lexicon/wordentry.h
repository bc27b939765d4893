#pragma once
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>

struct EtymologyItem {
    QString label; // kind of line: "词根", "前缀", "词源"...
    QString text;
    QString explanation; // local word data only
};

struct ExampleItem {
    QString en;
    QString zh; // server examples arrive whole in here
};

// One dictionary word as shown, cached and stored.
class WordEntry {
public:
    QString word;
    QString pronunciation;
    QString baseWord;
    QString inflectType;
    QString definition;
    QList<EtymologyItem> etymology;
    QString wordFamily;
    QString cognates;
    QString derivatives;
    QList<ExampleItem> examples;
    QString pictogram;
    QString imagePath;
    QString mnemonic;
    qint32 wordId = 0;
    qint32 frequency = 0;
    QString level;
    // Exam lists, in chip order.
    bool exZhongkao = false;
    bool exGaokao = false;
    bool exGaokaoPlus = false;
    bool exSij = false;
    bool exLiuji = false;
    bool exYanjiu = false;
    bool exIelts = false;
    bool exToefl = false;

    // The one validity test every consumer applies: a headword, nothing else.
    bool isValid() const { return !word.isEmpty(); }

    static WordEntry fromWordDataJson(const QJsonObject& object);
    static WordEntry fromServerJson(const QJsonObject& data);
    QJsonObject toJson() const;
};

// A lookup result: the entry found and how the pointed word relates to it.
struct InflectionInfo {
    WordEntry entry;
    QString originalWord;
    QString baseForm;
    bool inflected = false;
};

using LookupCallback = std::function<void(const InflectionInfo&)>;
