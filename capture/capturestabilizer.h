#pragma once
#include "capture/ocr/ocrroute.h"

#include <QObject>
#include <QString>

// Capture state shared by the hub and the capture routes: the OCR route's
// state (word cache and its screen fingerprint, the pending window capture,
// the OCR run flag and generation) and the word shown last. Plain fields,
// used on the GUI thread only, except `ocrGeneration`, which OCR workers read.
class CaptureStabilizer : public QObject, public OcrRouteState
{
    Q_OBJECT
public:
    static constexpr qint64 kRepeatBlockMs = 300;

    explicit CaptureStabilizer(QObject* parent = nullptr);

    // Last card shown, written by the hub when it shows one.
    QString lastShownWord;
    qint64 repeatBlockedUntil = 0;

    // The hub showed `headword` at `nowMs`: the same word is blocked for
    // kRepeatBlockMs.
    void recordShown(const QString& headword, qint64 nowMs);
    // `word` is the word shown last (compared with `cs`) and its block has not
    // run out at `nowMs`.
    bool isRepeatBlocked(const QString& word, qint64 nowMs, Qt::CaseSensitivity cs) const;
};
