#pragma once
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

class RemoteDictClient;

// Sends challenge answers back through the lookup client, and solves the
// proof-of-work task off the GUI thread. Every answer sent ends in exactly
// one answerChecked, within the client's transfer time-out.
class ChallengeClient : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kPowSearchLimit = 5000000;

    explicit ChallengeClient(RemoteDictClient* client, QObject* parent = nullptr);

    RemoteDictClient* client() const { return m_client; }

    // Searches on the global thread pool, then submits on the GUI thread.
    // Nothing is submitted when this object is gone by then.
    void solveAndSubmit(const QString& nonce, int difficulty, const QString& pendingWord = QString());

public slots:
    // Without a client nothing is sent and the answer counts as refused.
    void submitPowSolution(const QString& solution, const QString& pendingWord = QString());
    void submitMathAnswer(int answer, const QString& pendingWord = QString());
    void submitSliderPosition(int sliderX, const QString& pendingWord = QString());

signals:
    // The server's verdict on an answer of `type` ("pow", "math", "slider"):
    // accepted lifts the block; otherwise `message` says why (the server's
    // text, or the transfer error).
    void answerChecked(const QString& type, const QString& pendingWord, bool accepted, const QString& message);

private:
    void send(const QString& type, QJsonObject body, const QString& pendingWord);

    QPointer<RemoteDictClient> m_client;
};

// The smallest counter, as decimal text, whose SHA-256 over the nonce's UTF-8
// bytes followed by that text starts with `difficulty` zero hex digits
// (clamped to 1..64). Past the search limit the last counter tried
// ("4999999") stands as the answer all the same.
QString solveProofOfWork(const QString& nonce, int difficulty);
