#pragma once
#include "app/core/clock.h"
#include "capture/ocritem.h"

#include <QList>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>

#include <atomic>

class QTimer;

// Capture state shared by the hub and the capture routes: the OCR word cache
// and its screen fingerprint, the debounce of window captures, the OCR run
// flag and generation, and the word shown last. Plain fields, used on the GUI
// thread only, except `ocrGeneration`, which OCR workers read.
class CaptureStabilizer : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kRepeatBlockMs = 300;

    explicit CaptureStabilizer(QObject* parent = nullptr);

    // OCR word cache (times in ms since the epoch).
    QList<OcrItem> cachedWords;
    QRect cachedRegion;
    QString cachedFingerprint;
    qint64 lastFingerprintCheck = 0;
    bool fingerprintValid = false;
    qint64 cacheValidUntil = 0;
    bool hasCache = false;

    // Window-capture debounce. The timer is made by ensureDebounceTimer().
    QTimer* debounceTimer = nullptr;
    QPoint pendingPos;
    bool captureArmed = false;
    QRect pendingWindowRect;

    // OCR run.
    bool ocrRunning = false;
    std::atomic<int> ocrGeneration{0};

    // Last card shown, written by the hub when it shows one.
    QString lastShownWord;
    qint64 repeatBlockedUntil = 0;

    // The single-shot debounce timer, created on first use as a child of this
    // object's parent (the hub), or of this object when it has none.
    QTimer* ensureDebounceTimer();

    // The hub showed `headword` at `nowMs`: the same word is blocked for
    // kRepeatBlockMs.
    void recordShown(const QString& headword, qint64 nowMs);

    // `word` is the word shown last (compared with `cs`) and its block has not
    // run out at `nowMs`.
    bool isRepeatBlocked(const QString& word, qint64 nowMs, Qt::CaseSensitivity cs) const;
};
