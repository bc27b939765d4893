/*
 * Builds WordEntry samples and wraps one as an InflectionInfo in the form a lookup reply takes.
 * sampleEntry fills the word, pronunciation, definition and frequency. The named builders add exam
 * flags and etymology rows on top, and lookupResult pairs an entry with the word that was pointed
 * at.
 */
#pragma once
// Sample lookup results shaped like real server replies.
#include "lexicon/wordentry.h"

// Marks the result inflected only when the pointed word differs from the headword, ignoring case.
// For example, "went" with goEntry() gives inflected true and baseForm "go", while "Go" gives
// false.
inline InflectionInfo lookupResult(const WordEntry& entry, const QString& pointed)
{
    InflectionInfo info;
    info.entry = entry;
    info.originalWord = pointed;
    info.baseForm = entry.word;
    info.inflected = pointed.compare(entry.word, Qt::CaseInsensitive) != 0;
    return info;
}

inline WordEntry sampleEntry(const QString& word, const QString& pronunciation, const QString& definition,
                             int frequency)
{
    WordEntry e;
    e.word = word;
    e.pronunciation = pronunciation;
    e.definition = definition;
    e.frequency = frequency;
    return e;
}

inline WordEntry goEntry()
{
    // The escaped "\\n" puts a backslash and an n into the text, not a newline, so a consumer must
    // treat that pair as the break between parts.
    WordEntry e = sampleEntry("go", "/ɡəʊ/", "v. 去；走；离开；进行\\nn. 尝试；轮到的机会", 3120);
    e.exZhongkao = e.exGaokao = e.exSij = true;
    e.etymology = {{"词源", "古英语 gan，走，去", ""}};
    return e;
}

inline WordEntry walkEntry()
{
    WordEntry e = sampleEntry("walk", "/wɔːk/", "v. 走，步行；散步\\nn. 步行；人行道", 1450);
    e.exZhongkao = e.exGaokao = true;
    return e;
}

inline WordEntry inspectEntry()
{
    WordEntry e = sampleEntry("inspect", "/ɪnˈspekt/", "vt. 检查；视察；检阅", 2210);
    e.exGaokao = e.exSij = e.exLiuji = e.exYanjiu = true;
    // The third field is left empty in every row.
    e.etymology = {
        {"前缀", "in- 向内", ""},
        {"词根", "spect=看", ""},
        {"词源", "来自拉丁语 inspicere，向里看", ""},
    };
    return e;
}

// Every chip, every kind of row and a definition of several lines.
inline WordEntry richEntry()
{
    WordEntry e = sampleEntry("international", "/ˌɪntəˈnæʃnəl/",
                              "adj. 国际的；两国（或以上）国家的；超越国界的；国际关系的；世界的\\n"
                              "n. 国际组织；国际体育比赛；参加国际比赛的选手；国际联合会\\n"
                              "例：an international conference 国际会议；international trade 国际贸易",
                              980);
    // All eight exam flags are set.
    e.exZhongkao = e.exGaokao = e.exGaokaoPlus = e.exSij = e.exLiuji = e.exYanjiu = e.exIelts = e.exToefl = true;
    // Seven rows under five labels, two of them 后缀.
    e.etymology = {
        {"前缀", "inter- 在……之间，相互", ""},
        {"词根", "nat=出生", ""},
        {"后缀", "-ion 名词后缀", ""},
        {"后缀", "-al 形容词后缀，……的", ""},
        {"词源", "1780 年由边沁创造，inter- + nation + -al", ""},
        {"文化印记", "最早用于国际法，指国与国之间的法律", ""},
        {"备注", "常见搭配 international relations", ""},
    };
    return e;
}
