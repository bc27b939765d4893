#pragma once
#include <QObject>
#include <QPointer>
#include <QString>

class RemoteDictClient;

// Sends challenge answers back through the lookup client, and solves the
// proof-of-work task off the GUI thread.
class ChallengeClient : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kPowSearchLimit = 5000000;

    explicit ChallengeClient(RemoteDictClient* client, QObject* parent = nullptr);

    RemoteDictClient* client() const { return m_client; }

    // Searches on the global thread pool, then submits on the GUI thread.
    // Nothing is submitted when this object is gone by then.
    void solveAndSubmit(const QString& nonce, int difficulty, const QString& pendingWord = QString());

public slots:
    // Nothing is sent without a client; the reply is not read.
    void submitPowSolution(const QString& solution, const QString& pendingWord = QString());

private:
    QPointer<RemoteDictClient> m_client;
};

// The smallest counter, as decimal text, whose SHA-256 over the nonce's UTF-8
// bytes followed by that text starts with `difficulty` zero hex digits
// (clamped to 1..64). Past the search limit the last counter tried
// ("4999999") stands as the answer all the same.
QString solveProofOfWork(const QString& nonce, int difficulty);
