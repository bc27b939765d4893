/*
 * Turns the server's verification requests into a background proof of work, an arithmetic dialog
 * or a slider puzzle, then retries the blocked lookup once it is passed. The handle calls gather
 * the parts of one server reply in m_reply; finishReply takes that reply and acts on it a turn of
 * the event loop later, when the provider has recorded the blocked word. A proof of work runs
 * alone and takes precedence over any question or puzzle in the same reply, while only one dialog
 * may be open at a time. The checking client reports each verdict through onAnswerChecked, which
 * clears the running state, shows any refusal and schedules the retry.
 */
#include "ui/challenge/challengecontroller.h"

#include "core/takewordlog.h"
#include "lexicon/challengeclient.h"
#include "lexicon/remotedictclient.h"
#include "lexicon/remotedictionaryprovider.h"
#include "protocol/replies.h"
#include "ui/challenge/mathchallengedialog.h"
#include "ui/challenge/slidercaptcha.h"

#include <QMessageBox>
#include <QTimer>

#include <utility>

namespace ui {

namespace {

const QString kTitle = QStringLiteral("安全验证");

QString unlooked(const QString& word)
{
    // An empty word adds nothing, so the notice then has no second line.
    return word.isEmpty() ? QString() : QStringLiteral("\n「%1」这次没有查到，再次指向它即可重新验证。").arg(word);
}

} // namespace

ChallengeController::ChallengeController(QWidget* parent, RetryLookup retryLookup, Note note)
    : QObject(parent)
    , m_parentWidget(parent)
    , m_retryLookup(std::move(retryLookup))
    , m_note(std::move(note))
{
}

void ChallengeController::setProvider(DictionaryProvider* provider)
{
    m_provider = provider;
    auto* remote = qobject_cast<RemoteDictionaryProvider*>(provider);
    // The checking client is made only once, and only for a remote provider; with any other
    // provider act returns before doing anything.
    if (!remote || m_challengeClient)
        return;
    m_challengeClient = new ChallengeClient(remote->client(), this);
    connect(m_challengeClient, &ChallengeClient::answerChecked, this, &ChallengeController::onAnswerChecked);
}

void ChallengeController::handlePow(const QString& nonce, int difficulty)
{
    m_reply.pow = true;
    m_reply.nonce = nonce;
    m_reply.difficulty = difficulty;
    // A reply's question or puzzle follows at once; a task alone is acted on
    // after this turn of the event loop all the same.
    QTimer::singleShot(0, this, [this] {
        // A math or slider signal in the same turn has already taken this task with it, leaving
        // pow false here, so each reply is acted on once.
        if (m_reply.pow)
            finishReply();
    });
}

void ChallengeController::handleMath(const QString& question)
{
    m_reply.math = true;
    m_reply.question = question;
    finishReply();
}

void ChallengeController::handleSlider(int targetX, int tolerance, const QString& pendingWord)
{
    m_reply.slider = true;
    m_reply.targetX = targetX;
    m_reply.tolerance = tolerance;
    m_reply.pendingWord = pendingWord;
    finishReply();
}

void ChallengeController::finishReply()
{
    // Acted on once the lookup's own handler has recorded the blocked word.
    QTimer::singleShot(0, this, [this, reply = std::exchange(m_reply, Reply())] { act(reply); });
}

void ChallengeController::act(const Reply& reply)
{
    auto* remote = qobject_cast<RemoteDictionaryProvider*>(m_provider.data());
    if (!remote || !m_challengeClient)
        return;
    // A proof of work still runs while a dialog is open; a second question or puzzle is dropped.
    if (!reply.pow && m_dialogOpen) {
        TakewordLog::write(QStringLiteral("challenge:drop"),
                           QStringLiteral("re-entrant dropped (dialog already showing)"));
        return;
    }
    QString word = remote->takeBlockedWord();
    // The provider's blocked word comes first; the slider's pending word is used only when none
    // was recorded.
    if (word.isEmpty())
        word = reply.pendingWord;
    if (reply.pow) {
        // A 502 proof of work always comes with a slider signal; it names a
        // puzzle only with a target on the track.
        const bool puzzle = reply.slider && SliderCaptcha::isOnTrack(reply.targetX);
        // This label is only logged; when a task is present, only the proof of work is started.
        const QString beside = reply.math ? QStringLiteral("math") : puzzle ? QStringLiteral("slider") : QString();
        startPow(reply.nonce, reply.difficulty, word, beside);
    } else if (reply.math) {
        startMath(reply.question, word);
    } else {
        startSlider(reply.targetX, reply.tolerance, word);
    }
}

void ChallengeController::startPow(const QString& nonce, int difficulty, const QString& word, const QString& beside)
{
    const QString type = protocol::challenge::kPow;
    if (nonce.trimmed().isEmpty())
        return refuse(type, word, QStringLiteral("工作量证明缺少 nonce"));
    if (difficulty > kMaxPowDifficulty)
        return refuse(type, word,
                      QStringLiteral("工作量证明难度 %1 超出 1–%2").arg(difficulty).arg(kMaxPowDifficulty));
    // While a task runs, only the word to retry is updated, and no second solve starts.
    if (m_powRunning) {
        // The server repeats its outstanding task for every lookup until it
        // is solved; the word to show afterwards is the latest one.
        if (!word.isEmpty())
            m_powWord = word;
        return;
    }
    m_powRunning = true;
    m_powWord = word;
    TakewordLog::write(QStringLiteral("challenge:pow"),
                       QStringLiteral("word='%1' difficulty=%2%3")
                           .arg(word)
                           .arg(difficulty)
                           .arg(beside.isEmpty() ? QString() : QStringLiteral(" beside=") + beside));
    m_challengeClient->solveAndSubmit(nonce, difficulty, word);
}

void ChallengeController::startMath(const QString& question, const QString& word)
{
    const QString type = protocol::challenge::kMath;
    if (question.trimmed().isEmpty())
        return refuse(type, word, QStringLiteral("算术验证没有题目"));
    if (question.size() > kMaxQuestionLength)
        return refuse(type, word, QStringLiteral("算术验证的题目过长"));
    auto* dialog = new MathChallengeDialog(m_parentWidget, question, word);
    m_dialog = dialog;
    m_dialogOpen = true;
    // A cancelled dialog frees the controller for the next request; an answered one stays counted
    // as open until onAnswerChecked.
    connect(dialog, &QDialog::finished, this, [this, dialog, word, type](int result) {
        dialog->deleteLater();
        if (result != QDialog::Accepted) {
            m_dialogOpen = false;
            TakewordLog::write(QStringLiteral("challenge:cancelled"),
                               QStringLiteral("type=%1 word='%2'").arg(type, word));
            showNotice(QStringLiteral("已取消验证。") + unlooked(word));
            return;
        }
        // Open until the server's verdict: capture keeps waiting.
        m_challengeClient->submitMathAnswer(dialog->answer(), word);
    });
    TakewordLog::write(QStringLiteral("challenge:math"),
                       QStringLiteral("word='%1' question='%2'").arg(word, question));
    dialog->open();
}

void ChallengeController::startSlider(int targetX, int tolerance, const QString& word)
{
    const QString type = protocol::challenge::kSlider;
    // A tolerance of zero or less takes the puzzle's default.
    const int t = tolerance > 0 ? tolerance : SliderCaptcha::kDefaultTolerance;
    if (!SliderCaptcha::isOnTrack(targetX))
        return refuse(type, word, QStringLiteral("滑块目标 %1 不在滑轨上").arg(targetX));
    // Wider than the gap, the puzzle would take any drop.
    if (t > SliderCaptcha::kGapWidth)
        return refuse(type, word, QStringLiteral("滑块容差 %1 过大").arg(t));
    auto* captcha = new SliderCaptcha(m_parentWidget);
    captcha->setTarget(targetX, t);
    m_dialog = captcha;
    m_dialogOpen = true;
    // The puzzle stays up after a solve; onAnswerChecked removes it once the server answers.
    connect(captcha, &SliderCaptcha::solved, this,
            [this, captcha, word] { m_challengeClient->submitSliderPosition(captcha->handleX(), word); });
    connect(captcha, &SliderCaptcha::cancelled, this, [this, captcha, word, type] {
        captcha->deleteLater();
        m_dialogOpen = false;
        TakewordLog::write(QStringLiteral("challenge:cancelled"),
                           QStringLiteral("type=%1 word='%2'").arg(type, word));
        showNotice(QStringLiteral("已取消验证。") + unlooked(word));
    });
    TakewordLog::write(QStringLiteral("challenge:slider"),
                       QStringLiteral("word='%1' target=%2 tolerance=%3").arg(word).arg(targetX).arg(t));
    captcha->show();
    captcha->raise();
    captcha->activateWindow();
}

void ChallengeController::onAnswerChecked(const QString& type, const QString& word, bool accepted,
                                          const QString& message)
{
    QString shownWord = word;
    // A proof of work reports the latest word recorded in startPow, not the one it was started
    // with.
    if (type == protocol::challenge::kPow) {
        m_powRunning = false;
        shownWord = m_powWord;
    } else {
        // Every non-proof verdict ends the dialog, whether accepted or refused.
        if (m_dialog)
            m_dialog->deleteLater();
        m_dialogOpen = false;
    }
    if (!accepted) {
        TakewordLog::write(QStringLiteral("challenge:refused"),
                           QStringLiteral("type=%1 word='%2' message='%3'").arg(type, shownWord, message));
        if (type == protocol::challenge::kPow)
            showNotice(QStringLiteral("自动验证没有通过（%1）。").arg(message) + unlooked(shownWord));
        else
            showNotice(QStringLiteral("✗ 答案不正确，请重试（%1）").arg(message) + unlooked(shownWord));
        return;
    }
    TakewordLog::write(QStringLiteral("challenge:verified"),
                       QStringLiteral("type=%1 word='%2'").arg(type, shownWord));
    // A passed proof of work is silent, because the user never saw it.
    if (type != protocol::challenge::kPow && m_note)
        m_note(QStringLiteral("✓ 验证通过，继续取词"));
    // With no word known, a pass only clears the state and nothing is retried.
    if (!shownWord.isEmpty())
        retrySoon(shownWord);
}

void ChallengeController::refuse(const QString& type, const QString& word, const QString& reason)
{
    TakewordLog::write(QStringLiteral("challenge:invalid"),
                       QStringLiteral("type=%1 word='%2' reason='%3'").arg(type, word, reason));
    showNotice(QStringLiteral("服务器发来的验证无法完成：%1。").arg(reason) + unlooked(word));
}

void ChallengeController::showNotice(const QString& text)
{
    // One box at a time, holding the latest news.
    if (!m_notice) {
        m_notice = new QMessageBox(QMessageBox::Warning, kTitle, text, QMessageBox::Ok, m_parentWidget);
        m_notice->setObjectName(QStringLiteral("challengeNotice"));
        m_notice->setAttribute(Qt::WA_DeleteOnClose);
        m_notice->setWindowModality(Qt::NonModal);
    }
    m_notice->setText(text);
    m_notice->show();
    m_notice->raise();
}

void ChallengeController::retrySoon(const QString& word)
{
    // Once the dialog has gone, and before the pointer is likely to have
    // moved on: a card that came later would stand where the user now is.
    QTimer::singleShot(0, this, [this, word] {
        TakewordLog::write(QStringLiteral("challenge:retry"), QStringLiteral("word='%1'").arg(word));
        // The retry callback may be empty, and then the retry is only logged.
        if (m_retryLookup)
            m_retryLookup(word);
    });
}

} // namespace ui
