/*
 * Decides whether a request must pass a human check and of which kind. It weighs the configured
 * mode, the client's request count in the window, a human-confidence score and any proof-of-work
 * nonce still outstanding. ChallengePolicy copies its settings once from ServerConfig, and
 * decide() returns a ChallengeDecision whose code() and replyData() become the reply's code and
 * data. makeArithmeticQuestion supplies the question text and its answer for the math kinds.
 */
#include "server/challengepolicy.h"

#include "server/servercrypto.h"
#include "server/serverconfig.h"
#include "server/store.h"

#include <QJsonArray>

// The pass length is converted to milliseconds in qint64, so a large number of seconds cannot
// overflow int.
ChallengePolicy::ChallengePolicy(const ServerConfig& config)
    : mode_(config.challengeMode), kind_(config.challengeKind), rate_(config.challengeRatePerMinute),
      minConf_(config.challengeMinHumanConf), difficulty_(config.powDifficulty),
      passMs_(qint64(config.challengePassSeconds) * 1000)
{
}

ChallengeDecision ChallengePolicy::decide(const ChallengeState& state, double humanConf, qint64 now) const
{
    ChallengeDecision d;
    // Only pow and math-pow carry a nonce and a difficulty; math and slider do not.
    const bool powKind = kind_ == QLatin1String("pow") || kind_ == QLatin1String("math-pow");
    // Any kind string other than math, slider or math-pow maps to Pow.
    const auto kindOf = [this]() {
        if (kind_ == QLatin1String("math"))
            return ChallengeDecision::Math;
        if (kind_ == QLatin1String("slider"))
            return ChallengeDecision::Slider;
        if (kind_ == QLatin1String("math-pow"))
            return ChallengeDecision::MathPow;
        return ChallengeDecision::Pow;
    };
    // An unexpired nonce is handed out again with its original difficulty, ahead of the mode and
    // pass checks, so a client part-way through solving gets no new work. With an issue time of
    // 1000 and a lifetime of 60000 ms, it repeats while now is below 61000. It is ignored once the
    // configured kind no longer uses pow.
    if (!state.powNonce.isEmpty() && state.powIssued + kPowLifetimeMs > now && powKind) {
        d.kind = kindOf();
        d.repeatPow = true;
        d.nonce = state.powNonce;
        d.difficulty = state.powDifficulty;
        return d;
    }
    // Mode off, or an active pass with now before passUntil, returns d with no kind set here.
    if (mode_ == QLatin1String("off") || now < state.passUntil)
        return d;
    // always challenges on every request; any mode other than always or auto, off included, never
    // challenges.
    bool challenge = mode_ == QLatin1String("always");
    if (mode_ == QLatin1String("auto"))
        challenge = state.windowCount > rate_ || (humanConf >= 0.0 && humanConf < minConf_);
    if (!challenge)
        return d;
    d.kind = kindOf();
    if (powKind) {
        // A fresh nonce is drawn for each new challenge, and the difficulty comes from the config,
        // not from the stored state.
        d.nonce = servercrypto::newNonce();
        d.difficulty = difficulty_;
    }
    return d;
}

int ChallengeDecision::code() const
{
    // 501 asks for a math answer, for math-pow as well; every other kind, None included, gives
    // 502.
    return (kind == Math || kind == MathPow) ? 501 : 502;
}

QJsonObject ChallengeDecision::replyData(const QString& pendingWord, const QString& question) const
{
    QJsonObject data;
    data.insert(QStringLiteral("pending_word"), pendingWord);
    switch (kind) {
    case Math:
    case MathPow:
        data.insert(QStringLiteral("challenge"),
                    QJsonObject{{QStringLiteral("type"), QStringLiteral("math")}, {QStringLiteral("question"), question}});
        if (kind == MathPow)
            data.insert(QStringLiteral("pow"),
                        QJsonObject{{QStringLiteral("nonce"), nonce}, {QStringLiteral("difficulty"), difficulty}});
        break;
    // The slider target is drawn anew on each call with a tolerance of 12, so two calls for the
    // same decision give different targets.
    case Slider:
        data.insert(QStringLiteral("challenge"),
                    QJsonObject{{QStringLiteral("type"), QStringLiteral("slider")},
                                {QStringLiteral("target_x"), servercrypto::randomInt(20, 279)},
                                {QStringLiteral("tolerance"), 12}});
        break;
    case Pow:
        data.insert(QStringLiteral("challenge"),
                    QJsonObject{{QStringLiteral("type"), QStringLiteral("pow")},
                                {QStringLiteral("nonce"), nonce},
                                {QStringLiteral("difficulty"), difficulty}});
        break;
    // No challenge: the data holds only pending_word.
    case None:
        break;
    }
    return data;
}

// answer must point to writable storage; both branches set it.
QString makeArithmeticQuestion(int* answer)
{
    // Sums range from 4 to 98. Products multiply a by a single digit from 2 to 9 and ignore b; for
    // example, 37 × 4 gives an answer of 148.
    const int a = servercrypto::randomInt(2, 49);
    const int b = servercrypto::randomInt(2, 49);
    if (servercrypto::randomInt(0, 1) == 0) {
        *answer = a + b;
        return QStringLiteral("%1 + %2 = ?").arg(a).arg(b);
    }
    const int small = servercrypto::randomInt(2, 9);
    *answer = a * small;
    return QStringLiteral("%1 × %2 = ?").arg(a).arg(small);
}
