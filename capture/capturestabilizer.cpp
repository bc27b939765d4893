/*
 * Remembers the last shown headword and blocks it for kRepeatBlockMs; shown at 1000, it stays
 * blocked while nowMs < 1300.
 */
#include "capture/capturestabilizer.h"

CaptureStabilizer::CaptureStabilizer(QObject* parent)
    : QObject(parent)
{
}

void CaptureStabilizer::recordShown(const QString& headword, qint64 nowMs)
{
    lastShownWord = headword;
    repeatBlockedUntil = nowMs + kRepeatBlockMs;
}

bool CaptureStabilizer::isRepeatBlocked(const QString& word, qint64 nowMs, Qt::CaseSensitivity cs) const
{
    return !lastShownWord.isEmpty() && QString::compare(word, lastShownWord, cs) == 0 && nowMs < repeatBlockedUntil;
}
