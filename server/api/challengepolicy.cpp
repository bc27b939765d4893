/*
 * Turns the configured challenge settings and an account's lookup counters into a
 * ChallengeDecision, and renders that decision as the JSON data of a blocked-lookup reply. The
 * constructor copies the mode, kind, rate, confidence floor, proof-of-work difficulty and pass
 * length from ServerConfig once. After that, decide() runs for each lookup with the account's
 * ChallengeState and the current time. It first resends an unexpired outstanding proof-of-work
 * task, then applies the mode and the pass window, and only then builds a new challenge. code()
 * and replyData() read back the fields decide() filled, and makeArithmeticQuestion supplies the
 * arithmetic question.
 */
#include "server/api/challengepolicy.h"

#include "protocol/jsonkeys.h"
#include "protocol/replies.h"
#include "server/serverconfig.h"
#include "server/servercrypto.h"
#include "server/store/store.h"

#include <QJsonArray>

namespace server {
// Pass seconds are widened to qint64 before the multiplication, so 3600 seconds become 3600000 ms
// without any int arithmetic.
ChallengePolicy::ChallengePolicy(const ServerConfig& config)
    : m_mode(config.challengeMode)
    , m_kind(config.challengeKind)
    , m_rate(config.challengeRatePerMinute)
    , m_minConf(config.challengeMinHumanConf)
    , m_difficulty(config.powDifficulty)
    , m_passMs(qint64(config.challengePassSeconds) * 1000)
{
}

ChallengeDecision ChallengePolicy::decide(const ChallengeState& state, double humanConf, qint64 now) const
{
    ChallengeDecision d;
    // Only these three kind strings make decide() issue a new proof-of-work task or resend an
    // outstanding one.
    const bool powKind = m_kind == QLatin1String("pow") || m_kind == QLatin1String("math-pow")
        || m_kind == QLatin1String("slider-pow");
    // Any kind string not listed, "pow" included, falls through to Pow.
    const auto kindOf = [this]() {
        if (m_kind == QLatin1String("math"))
            return ChallengeDecision::Math;
        if (m_kind == QLatin1String("slider"))
            return ChallengeDecision::Slider;
        if (m_kind == QLatin1String("math-pow"))
            return ChallengeDecision::MathPow;
        if (m_kind == QLatin1String("slider-pow"))
            return ChallengeDecision::SliderPow;
        return ChallengeDecision::Pow;
    };
    // The question and the puzzle are made for every challenge of their kind,
    // a repeated proof of work included, so every reply is complete.
    const auto fill = [](ChallengeDecision& out) {
        // The question's result is written into answer, where verification and replyData later
        // find it.
        if (out.kind == ChallengeDecision::Math || out.kind == ChallengeDecision::MathPow)
            out.question = makeArithmeticQuestion(&out.answer);
        if (out.kind == ChallengeDecision::Slider || out.kind == ChallengeDecision::SliderPow) {
            // The slider target is drawn between kSliderMinTarget and kSliderMaxTarget, so the
            // whole gap stays on the client's track.
            out.answer = servercrypto::randomInt(kSliderMinTarget, kSliderMaxTarget);
            out.tolerance = kSliderTolerance;
        }
    };
    // An outstanding task is resent with its stored nonce and difficulty before the mode is read,
    // so mode off or an active pass does not drop it. The task stays pending while issued + 600000
    // > now: one issued at 1000 is resent until now reaches 601000.
    if (!state.powNonce.isEmpty() && state.powIssued + kPowLifetimeMs > now && powKind) {
        d.kind = kindOf();
        d.repeatPow = true;
        d.nonce = state.powNonce;
        d.difficulty = state.powDifficulty;
        fill(d);
        return d;
    }
    // Mode off returns the default decision, kind None, so the lookup is answered normally.
    if (m_mode == QLatin1String("off"))
        return d;
    // Outside a pass, only always and auto can set this; any other mode string leaves it false.
    // Auto challenges when the window count exceeds the rate, or when a confidence was sent and is
    // below the floor: with a floor of 0.5, a confidence of 0.3 is challenged and -1 (none sent)
    // is not.
    bool challenge = false;
    // A pass relaxes the limit rather than lifting it. With a rate of 30, the account is
    // challenged again once its window count exceeds 120, whatever the mode.
    if (now < state.passUntil)
        challenge = state.windowCount > qint64(m_rate) * kPassRateFactor;
    else if (m_mode == QLatin1String("always"))
        challenge = true;
    else if (m_mode == QLatin1String("auto"))
        challenge = state.windowCount > m_rate || (humanConf >= 0.0 && humanConf < m_minConf);
    if (!challenge)
        return d;
    d.kind = kindOf();
    // A new task gets a new nonce and the configured difficulty. Math and Slider leave nonce empty
    // and difficulty 0.
    if (powKind) {
        d.nonce = servercrypto::newNonce();
        d.difficulty = m_difficulty;
    }
    fill(d);
    return d;
}

int ChallengeDecision::code() const
{
    // Math and MathPow map to the math code; every other kind, None included, maps to the slider
    // code.
    return (kind == Math || kind == MathPow) ? protocol::code::kMathChallenge : protocol::code::kSliderChallenge;
}

QJsonObject ChallengeDecision::replyData(const QString& pendingWord) const
{
    namespace key = protocol::key;
    QJsonObject data;
    // The pending word goes into every reply; for None it is the only key.
    data.insert(key::kPendingWord, pendingWord);
    switch (kind) {
    case Math:
    case MathPow:
        data.insert(key::kChallenge,
                    QJsonObject {{key::kType, protocol::challenge::kMath}, {key::kQuestion, question}});
        // MathPow carries the question under challenge and its proof of work in a separate pow
        // object.
        if (kind == MathPow)
            data.insert(key::kPow, QJsonObject {{key::kNonce, nonce}, {key::kDifficulty, difficulty}});
        break;
    case Slider:
        data.insert(key::kChallenge,
                    QJsonObject {{key::kType, protocol::challenge::kSlider},
                                 {key::kTargetX, answer},
                                 {key::kTolerance, tolerance}});
        break;
    case Pow:
    case SliderPow: {
        // A client reads a slider from any 502 reply; with a proof of work
        // the puzzle rides in the same object.
        QJsonObject task {
            {key::kType, protocol::challenge::kPow}, {key::kNonce, nonce}, {key::kDifficulty, difficulty}};
        if (kind == SliderPow) {
            task.insert(key::kTargetX, answer);
            task.insert(key::kTolerance, tolerance);
        }
        data.insert(key::kChallenge, task);
        break;
    }
    case None:
        break;
    }
    return data;
}

// Half the draws give a sum of two numbers from 2 to 49; the rest give a product with a small
// multiplier, for example 47 × 9 = 423. answer must point to a writable int.
QString makeArithmeticQuestion(int* answer)
{
    const int a = servercrypto::randomInt(2, 49);
    const int b = servercrypto::randomInt(2, 49);
    if (servercrypto::randomInt(0, 1) == 0) {
        *answer = a + b;
        return QStringLiteral("%1 + %2 = ?").arg(a).arg(b);
    }
    // The multiplier is kept small so products stay well below the client's input limit.
    const int small = servercrypto::randomInt(2, 9);
    *answer = a * small;
    return QStringLiteral("%1 × %2 = ?").arg(a).arg(small);
}

} // namespace server
