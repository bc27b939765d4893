#pragma once
#include "capture/ocr/ocritem.h"

#include <QAtomicInt>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>

// Capture state shared by the presenter and the capture routes: the OCR
// route's state (word cache and its screen fingerprint, the pending window
// capture, the OCR run flag and generation) and the word shown last with its
// repeat block. Plain fields, used on the GUI thread only, except
// `ocrGeneration`, which OCR stage tasks read.
class CaptureStabilizer : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kRepeatBlockMs = 300;

    explicit CaptureStabilizer(QObject* parent = nullptr);

    // The OCR route's last accepted scan, rectangles in screen pixels.
    QList<OcrItem> cachedWords;
    QRect cachedRegion;
    QString cachedFingerprint;
    qint64 lastFingerprintCheck = 0;
    bool fingerprintValid = false;
    qint64 cacheValidUntil = 0;
    bool hasCache = false;
    // The OCR route's last scan that found no word at the point it was made
    // for (no text at all, or words elsewhere). While the pointer rests on
    // that point and the region still looks the same, it is not read again.
    struct OcrMiss {
        bool valid = false;
        QPoint pos;
        QRect region;
        QString fingerprint;
        qint64 lastCheck = 0;
        bool stillSame = false;
    };
    OcrMiss ocrMiss;
    // The window capture waiting for its debounce.
    QPoint pendingPos;
    bool captureArmed = false;
    QRect pendingWindowRect;
    // The OCR run.
    bool ocrRunning = false;
    QAtomicInt ocrGeneration {0};

    // Last card shown, written by the presenter when it shows one.
    QString lastShownWord;
    qint64 repeatBlockedUntil = 0;

    // `headword` was shown at `nowMs`: the same word is blocked for
    // kRepeatBlockMs.
    void recordShown(const QString& headword, qint64 nowMs);
    // The repeat guard of every route: `word` is the word shown last
    // (compared with `cs`, which each route chooses for its source of text)
    // and its block has not run out at `nowMs`.
    bool isRepeatBlocked(const QString& word, qint64 nowMs, Qt::CaseSensitivity cs) const;
};
