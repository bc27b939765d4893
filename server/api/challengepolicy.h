#pragma once
#include <QJsonObject>
#include <QString>

namespace server {
struct ServerConfig;
struct ChallengeState;

// Decides whether a lookup is answered with a challenge. Nothing is granted
// when a challenge is issued: an arithmetic or slider challenge keeps its
// answer for /api/v1/challenge/verify, and a proof of work keeps the account
// blocked until a solution is accepted. In the kinds that pair a proof of
// work with a question or a puzzle, the proof of work lifts the block.
struct ChallengeDecision {
    enum Kind { None, Math, Slider, Pow, MathPow, SliderPow };
    Kind kind = None;
    bool repeatPow = false; // an outstanding task is sent again, not a new one
    QString nonce;
    int difficulty = 0;
    QString question; // the arithmetic question of Math and MathPow
    int answer = 0; // its result, or the slider's target x
    int tolerance = 0; // slider only
    int code() const; // 501 or 502
    // Math and Slider: the server keeps `answer` until the client sends one.
    bool expectsAnswer() const { return kind == Math || kind == Slider; }
    // The "data" object of the reply for the blocked word.
    QJsonObject replyData(const QString& pendingWord) const;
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
    static constexpr qint64 kAnswerLifetimeMs = 600000;
    // A solved challenge raises the lookup rate by this factor for the pass;
    // beyond it the account is challenged again.
    static constexpr int kPassRateFactor = 4;
    // The client's slider: the handle travels from 20 to 280 and the gap is
    // 28 wide, so targets in this range draw the whole gap on the track.
    static constexpr int kSliderMinTarget = 34;
    static constexpr int kSliderMaxTarget = 266;
    static constexpr int kSliderTolerance = 12;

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
