#pragma once
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class ChallengeClient;
class DictionaryProvider;
class QMessageBox;

namespace ui {

// Answers the server's human-verification challenges for the hub, which
// owns it and feeds it the provider's three challenge signals. A proof of
// work is solved in the background and needs no window; an arithmetic
// question or a slider puzzle opens a dialog (one at a time) whose answer
// the server checks. Once the server accepts, the blocked word goes to
// `retryLookup` at once; a challenge that is refused, cancelled or cannot be
// answered ends with a message box that says so.
//
// The signals of one lookup reply arrive together (a proof of work first,
// then the question or puzzle) before the provider records the blocked word;
// the controller acts on them once that reply is through. When a reply
// carries a proof of work, the proof of work alone lifts the block and
// nothing is shown. GUI thread only.
class ChallengeController : public QObject {
    Q_OBJECT
public:
    using RetryLookup = std::function<void(const QString& word)>;
    // A passing remark (the tray); without one it only goes to the log.
    using Note = std::function<void(const QString& text)>;

    // Beyond this a task cannot end inside ChallengeClient::kPowSearchLimit
    // on any server of ours.
    static constexpr int kMaxPowDifficulty = 8;
    static constexpr int kMaxQuestionLength = 200;

    ChallengeController(QWidget* parent, RetryLookup retryLookup, Note note = Note());

    // The challenge client is made from the first remote provider's lookup
    // client and kept.
    void setProvider(DictionaryProvider* provider);
    // A question or puzzle is on screen or its answer is being checked.
    bool isDialogOpen() const { return m_dialogOpen; }
    ChallengeClient* challengeClient() const { return m_challengeClient; }

    void handleMath(const QString& question);
    void handleSlider(int targetX, int tolerance, const QString& pendingWord);
    void handlePow(const QString& nonce, int difficulty);

private:
    // What one lookup reply asked for.
    struct Reply {
        bool pow = false;
        QString nonce;
        int difficulty = 0;
        bool math = false;
        QString question;
        bool slider = false;
        int targetX = 0;
        int tolerance = 0;
        QString pendingWord;
    };

    void finishReply();
    void act(const Reply& reply);
    void startPow(const QString& nonce, int difficulty, const QString& word, const QString& beside);
    void startMath(const QString& question, const QString& word);
    void startSlider(int targetX, int tolerance, const QString& word);
    void onAnswerChecked(const QString& type, const QString& word, bool accepted, const QString& message);
    void refuse(const QString& type, const QString& word, const QString& reason);
    void showNotice(const QString& text);
    void retrySoon(const QString& word);

    QPointer<QWidget> m_parentWidget;
    QPointer<DictionaryProvider> m_provider;
    ChallengeClient* m_challengeClient = nullptr;
    RetryLookup m_retryLookup;
    Note m_note;
    bool m_dialogOpen = false;
    Reply m_reply;
    // A proof of work is being solved; the latest word it blocked.
    bool m_powRunning = false;
    QString m_powWord;
    QPointer<QWidget> m_dialog;
    QPointer<QMessageBox> m_notice;
};

} // namespace ui
