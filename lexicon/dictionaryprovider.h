#pragma once
#include "lexicon/wordentry.h"

#include <QObject>

// The one interface through which the hub asks for a word. Answers arrive on
// the GUI thread through the callback, possibly before lookup() returns; a
// superseded or duplicated request may never be answered.
class DictionaryProvider : public QObject {
    Q_OBJECT
public:
    explicit DictionaryProvider(QObject* parent = nullptr)
        : QObject(parent)
    {
    }

    virtual void lookup(const QString& word, LookupCallback callback) = 0;
    virtual bool isReady() const = 0;

public slots:
    virtual void reportSliderPassed(int sliderX, const QString& pendingWord = QString())
    {
        Q_UNUSED(sliderX);
        Q_UNUSED(pendingWord);
    }

signals:
    void mathChallengeRequired(const QString& question);
    void sliderChallengeRequired(int targetX, int tolerance, const QString& pendingWord = QString());
    void powChallengeRequired(const QString& nonce, int difficulty);
};
