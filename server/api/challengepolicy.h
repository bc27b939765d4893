#pragma once
#include <QJsonObject>
#include <QString>

namespace server {
struct ServerConfig;
struct ChallengeState;

// Decides whether a lookup is answered with a challenge. Arithmetic and
// slider answers are checked on the client, so issuing one grants a pass
// at once (the client's retry must get through); a proof of work keeps the
// account blocked until /api/v1/challenge/verify accepts a solution.
struct ChallengeDecision {
    enum Kind { None, Math, Slider, Pow, MathPow };
    Kind kind = None;
    bool repeatPow = false; // an outstanding task is sent again, not a new one
    QString nonce;
    int difficulty = 0;
    int code() const; // 501 or 502
    // The "data" object of the reply for the blocked word.
    QJsonObject replyData(const QString& pendingWord, const QString& question) const;
};

class ChallengePolicy {
public:
    explicit ChallengePolicy(const ServerConfig& config);
    // state: the account's counters with this lookup counted; humanConf
    // negative when the request sent none.
    ChallengeDecision decide(const ChallengeState& state, double humanConf, qint64 now) const;
    qint64 passMs() const { return m_passMs; }
    static constexpr qint64 kWindowMs = 60000;
    static constexpr qint64 kPowLifetimeMs = 600000;

private:
    QString m_mode, m_kind;
    int m_rate;
    double m_minConf;
    int m_difficulty;
    qint64 m_passMs;
};

// "a + b = ?" style question with its answer (1…999, the client's input range).
QString makeArithmeticQuestion(int* answer);

} // namespace server
