// The challenge controller between a real lumo_server (over TLS, with the
// lookup client and provider the program uses) and its dialogs, answered the
// way a user would: what is shown, what the server is told, and whether the
// blocked word comes back for a lookup that then passes.
#include "tests/server/lumoserverprocess.h"
#include "tests/support/takewordlines.h"

#include "lexicon/challengeclient.h"
#include "lexicon/remotedictclient.h"
#include "lexicon/remotedictionaryprovider.h"
#include "ui/challenge/challengecontroller.h"
#include "ui/challenge/mathchallengedialog.h"
#include "ui/challenge/slidercaptcha.h"

#include <QLabel>
#include <QMessageBox>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

using ui::ChallengeController;
using ui::MathChallengeDialog;
using ui::SliderCaptcha;

namespace {

// Far longer than a retry that was coming would take.
constexpr int kNoRetryMs = 700;

// The result of the question in a dialog's label (the dialog also asks differences).
int labelAnswer(const QString& label)
{
    // Accepts only "a op b = ?" with +, - or × between non-negative numbers. The expression is
    // static so it is compiled once.
    static const QRegularExpression re(QStringLiteral("(\\d+) ([+×-]) (\\d+) = \\?"));
    const QRegularExpressionMatch m = re.match(label);
    // -1 signals that the label held no question; flows catches this through its answer > 0 check.
    if (!m.hasMatch())
        return -1;
    const int a = m.captured(1).toInt(), b = m.captured(3).toInt();
    const QString op = m.captured(2);
    // For example "7 × 3 = ?" gives 21.
    return op == QLatin1String("+") ? a + b : op == QLatin1String("-") ? a - b : a * b;
}

// Events are sent straight to the widget at a fixed height of 78, and only x varies. sendEvent is
// synchronous, so the slider's state can be checked on the next line.
void mouse(QWidget* w, QEvent::Type type, int x, Qt::MouseButtons buttons)
{
    const QPointF at(x, 78);
    QMouseEvent event(type, at, w->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &event);
}

} // namespace

class TstChallengeController : public QObject {
    Q_OBJECT
private:
    // One server object serves all tests: start() launches it with each test's options and cleanup
    // stops it.
    LumoServerProcess m_server;
    // The hub is passed to the provider and controller and is the widget searched for dialogs and
    // the notice box; only the hub and the client are held here, the other two are plain pointers.
    std::unique_ptr<QWidget> m_hub;
    std::unique_ptr<RemoteDictClient> m_client;
    RemoteDictionaryProvider* m_provider = nullptr;
    ChallengeController* m_controller = nullptr;
    // These hold what the controller's two callbacks receive: words handed back for retry and the
    // short notes it reports. init clears both.
    QStringList m_retried;
    QStringList m_notes;
    // A hand-driven clock in milliseconds, given to the provider instead of real time.
    qint64 m_now = 1700000000000;

    // Server, client, provider and a controller wired as the hub wires them.
    bool start(const QString& mode, const QString& kind)
    {
        LumoServerOptions options;
        options.challenge = mode;
        options.challengeKind = kind;
        // Only the kinds that include pow use this difficulty.
        options.powDifficulty = 3;
        if (!m_server.start(options)) {
            qWarning().noquote() << m_server.errorString();
            return false;
        }
        const QString token
            = m_server.createUser(QStringLiteral("reader@example.com"), QStringLiteral("secret123"));
        // Without a token the client cannot be authorised, so start reports failure and the
        // QVERIFY around it stops the test.
        if (token.isEmpty())
            return false;
        m_client = std::make_unique<RemoteDictClient>();
        m_client->setServerUrl(m_server.baseUrl());
        m_client->setUseV2(true);
        m_client->setToken(token);
        m_hub = std::make_unique<QWidget>();
        // The provider reads time through this lambda, so only lookup() moves its clock.
        m_provider = new RemoteDictionaryProvider(m_client.get(), m_hub.get(), [this] { return m_now; });
        // The retry and note callbacks only record their argument, so tests can compare exactly
        // what the controller handed back.
        m_controller = new ChallengeController(
            m_hub.get(), [this](const QString& word) { m_retried << word; },
            [this](const QString& text) { m_notes << text; });
        m_controller->setProvider(m_provider);
        // The provider's three challenge signals go to the matching handlers, so a blocked lookup
        // opens the challenge the server asked for.
        connect(m_provider, &DictionaryProvider::mathChallengeRequired, m_controller,
                &ChallengeController::handleMath);
        connect(m_provider, &DictionaryProvider::sliderChallengeRequired, m_controller,
                &ChallengeController::handleSlider);
        connect(m_provider, &DictionaryProvider::powChallengeRequired, m_controller,
                &ChallengeController::handlePow);
        return true;
    }

    InflectionInfo lookup(const QString& word)
    {
        // The clock advances by the provider's spacing before every lookup, so lookups made back
        // to back are not held back by it.
        m_now += RemoteDictionaryProvider::kSpacingMs;
        // The result lives in shared storage because the callback may fire after this function has
        // given up waiting; it then writes into the shared optional rather than into a finished
        // frame.
        auto answer = std::make_shared<std::optional<InflectionInfo>>();
        m_provider->lookup(word, [answer](const InflectionInfo& info) { *answer = info; });
        // After 20 s without an answer an empty InflectionInfo is returned, which callers see as
        // an invalid entry.
        if (!QTest::qWaitFor([&] { return answer->has_value(); }, 20000))
            return InflectionInfo();
        return **answer;
    }

    template<typename T> T* shown() const
    {
        // The first visible child of type T is returned, so a dialog that was closed but not yet
        // deleted does not count.
        for (T* w : m_hub->findChildren<T*>())
            if (w->isVisible())
                return w;
        return nullptr;
    }
    QString noticeText() const
    {
        const auto* box = m_hub->findChild<QMessageBox*>(QStringLiteral("challengeNotice"));
        // An absent or hidden box gives an empty string, which lets the waits poll until the
        // notice is actually shown.
        return box && box->isVisible() ? box->text() : QString();
    }

private slots:
    void init()
    {
        m_retried.clear();
        m_notes.clear();
        // Lines logged by earlier tests are drained so each test reads only its own.
        takewordtest::takeLines();
    }

    void cleanup()
    {
        // The hub goes first because the provider was given a raw pointer to the client; the
        // server stops last.
        m_hub.reset();
        m_client.reset();
        m_server.stop();
    }

    // From a blocked lookup to the blocked word coming back, per kind and
    // per what the user does with the dialog.
    void flows_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("user"); // what the user does with the dialog
        QTest::addColumn<QString>("dialog"); // "", "math" or "slider"
        QTest::addColumn<bool>("retried");
        QTest::addColumn<QString>("notice"); // start of the message box text
        // With the pow variants the proof of work alone clears the block, so no dialog opens and
        // the word is still retried.
        QTest::newRow("proof of work, no window") << "pow"
                                                  << ""
                                                  << "" << true << "";
        QTest::newRow("math with pow: the proof of work alone") << "math-pow"
                                                                << ""
                                                                << "" << true << "";
        QTest::newRow("slider with pow: the proof of work alone") << "slider-pow"
                                                                  << ""
                                                                  << "" << true << "";
        QTest::newRow("math, right answer") << "math"
                                            << "right"
                                            << "math" << true << "";
        QTest::newRow("math, blank first, then right") << "math"
                                                       << "blank"
                                                       << "math" << true << "";
        QTest::newRow("math, wrong answer") << "math"
                                            << "wrong"
                                            << "math" << false << "✗ 答案不正确，请重试";
        QTest::newRow("math, cancelled") << "math"
                                         << "cancel"
                                         << "math" << false << "已取消验证。";
        QTest::newRow("slider, dropped on the gap") << "slider"
                                                    << "right"
                                                    << "slider" << true << "";
        QTest::newRow("slider, missed, then on the gap") << "slider"
                                                         << "wrong"
                                                         << "slider" << true << "";
        QTest::newRow("slider, cancelled") << "slider"
                                           << "cancel"
                                           << "slider" << false << "已取消验证。";
    }
    void flows()
    {
        QFETCH(QString, kind);
        QFETCH(QString, user);
        QFETCH(QString, dialog);
        QFETCH(bool, retried);
        QFETCH(QString, notice);
        // Mode "always" makes the server challenge the first lookup, which therefore returns no
        // valid entry.
        QVERIFY(start(QStringLiteral("always"), kind));
        QVERIFY(!lookup(QStringLiteral("Inspect")).entry.isValid());

        if (dialog == QLatin1String("math")) {
            MathChallengeDialog* d = nullptr;
            QTRY_VERIFY((d = shown<MathChallengeDialog>()));
            QVERIFY(m_controller->isDialogOpen());
            // The title and label show the word in lower case even though "Inspect" was looked up.
            QCOMPARE(d->windowTitle(), QStringLiteral("安全验证 · 正在查「inspect」"));
            QVERIFY2(d->labelText().startsWith(QStringLiteral("正在为「inspect」查词，请完成验证后自动继续：\n\n")),
                     qPrintable(d->labelText()));
            const int answer = labelAnswer(d->labelText());
            // A positive answer also proves the question was parsed; every question in these rows
            // is expected to have one.
            QVERIFY(answer > 0);
            if (user == QLatin1String("cancel")) {
                d->reject();
            } else {
                // A blank answer is turned away inside the dialog: it stays open and the prompt
                // "请输入计算结果" is put in front of the question.
                if (user == QLatin1String("blank")) {
                    d->setTextValue(QStringLiteral("  "));
                    d->accept();
                    QVERIFY(d->isVisible());
                    QVERIFY(d->labelText().startsWith(QStringLiteral("请输入计算结果\n\n")));
                }
                // The wrong case sends answer + 1 so it is certain to differ from the right
                // result.
                d->setTextValue(QString::number(user == QLatin1String("wrong") ? answer + 1 : answer));
                d->accept();
            }
        } else if (dialog == QLatin1String("slider")) {
            SliderCaptcha* c = nullptr;
            QTRY_VERIFY((c = shown<SliderCaptcha>()));
            QVERIFY(m_controller->isDialogOpen());
            // The target is expected between 34 and 266 with a default tolerance of 12.
            QVERIFY(c->targetX() >= 34 && c->targetX() <= 266);
            QCOMPARE(c->tolerance(), 12);
            if (user == QLatin1String("cancel")) {
                QTest::keyClick(c, Qt::Key_Escape);
            } else {
                int x = c->targetX();
                if (user == QLatin1String("wrong")) {
                    // A miss is the puzzle's own business: the server hears nothing of it.
                    const int miss = x > 150 ? x - 40 : x + 40;
                    mouse(c, QEvent::MouseButtonPress, c->handleX(), Qt::LeftButton);
                    mouse(c, QEvent::MouseMove, miss, Qt::LeftButton);
                    mouse(c, QEvent::MouseButtonRelease, miss, Qt::NoButton);
                    QVERIFY(!c->isSolved());
                    QVERIFY(c->isVisible());
                }
                // Dropping 5 px past the target is within the 12 px tolerance, so the slider
                // counts as solved.
                mouse(c, QEvent::MouseButtonPress, c->handleX(), Qt::LeftButton);
                mouse(c, QEvent::MouseMove, x + 5, Qt::LeftButton);
                mouse(c, QEvent::MouseButtonRelease, x + 5, Qt::NoButton);
                QVERIFY(c->isSolved());
            }
        }

        if (retried) {
            // The word comes back lower-cased, exactly once, and dialog flows also leave exactly
            // one success note.
            QTRY_COMPARE_WITH_TIMEOUT(m_retried, QStringList {QStringLiteral("inspect")}, 20000);
            if (!dialog.isEmpty())
                QCOMPARE(m_notes, QStringList {QStringLiteral("✓ 验证通过，继续取词")});
            QVERIFY(noticeText().isEmpty());
        } else {
            // Failed flows end in a notice that starts with the row's text and names the word; the
            // extra kNoRetryMs wait shows that no retry comes late.
            QTRY_VERIFY_WITH_TIMEOUT(noticeText().startsWith(notice), 20000);
            QVERIFY2(noticeText().contains(QStringLiteral("「inspect」这次没有查到")), qPrintable(noticeText()));
            QTest::qWait(kNoRetryMs);
            QVERIFY(m_retried.isEmpty());
        }
        // In every flow the controller must have released its dialog and no challenge window may
        // stay visible.
        QVERIFY(!m_controller->isDialogOpen());
        QTRY_VERIFY(!shown<MathChallengeDialog>() && !shown<SliderCaptcha>());
        // The server agrees: the word passes once the challenge was answered.
        QCOMPARE(lookup(QStringLiteral("inspect")).entry.isValid(), retried);
    }

    // A challenge that cannot be answered is refused at once with a message
    // that names the fault; no dialog, no search, nothing retried.
    void refused_data()
    {
        QTest::addColumn<QString>("nonce");
        QTest::addColumn<int>("difficulty");
        QTest::addColumn<QString>("question");
        QTest::addColumn<int>("targetX");
        QTest::addColumn<int>("tolerance");
        QTest::addColumn<QString>("reason");
        // A proof of work arrives with the slider signal of its 502 reply.
        QTest::newRow("no nonce") << "" << 4 << "" << 0 << 12 << "工作量证明缺少 nonce";
        QTest::newRow("difficulty 64") << "abc" << 64 << "" << 0 << 12 << "工作量证明难度 64 超出 1–8";
        QTest::newRow("no question") << "" << 0 << " " << 0 << 0 << "算术验证没有题目";
        QTest::newRow("slider target missing") << "" << 0 << "" << 0 << 12 << "滑块目标 0 不在滑轨上";
        QTest::newRow("slider target off the track") << "" << 0 << "" << 400 << 12 << "滑块目标 400 不在滑轨上";
        QTest::newRow("slider target left of the track") << "" << 0 << "" << 19 << 12 << "滑块目标 19 不在滑轨上";
        // 29 is refused here while 28 is accepted in sliderTolerance, which fixes the upper bound.
        QTest::newRow("tolerance wider than the gap") << "" << 0 << "" << 150 << 29 << "滑块容差 29 过大";
    }
    void refused()
    {
        QFETCH(QString, nonce);
        QFETCH(int, difficulty);
        QFETCH(QString, question);
        QFETCH(int, targetX);
        QFETCH(int, tolerance);
        QFETCH(QString, reason);
        // Mode "off" means the server sets no challenge of its own; the handlers are called
        // directly with the row's values.
        QVERIFY(start(QStringLiteral("off"), QStringLiteral("pow")));
        // Counting answerChecked shows that nothing reached the server for a refused challenge.
        QSignalSpy answers(m_controller->challengeClient(), &ChallengeClient::answerChecked);
        if (difficulty > 0)
            m_controller->handlePow(nonce, difficulty);
        if (!question.isEmpty())
            m_controller->handleMath(question);
        else
            m_controller->handleSlider(targetX, tolerance, QStringLiteral("inspect"));
        QTRY_VERIFY(!noticeText().isEmpty());
        QVERIFY2(noticeText().startsWith(QStringLiteral("服务器发来的验证无法完成：%1。").arg(reason)),
                 qPrintable(noticeText()));
        // Each refusal must also log a line tagged challenge:invalid.
        QVERIFY(takewordtest::tagsOf(takewordtest::takeLines()).contains(QStringLiteral("challenge:invalid")));
        QVERIFY(!m_controller->isDialogOpen());
        QVERIFY(!shown<MathChallengeDialog>() && !shown<SliderCaptcha>());
        QTest::qWait(kNoRetryMs);
        QCOMPARE(answers.size(), 0);
        QVERIFY(m_retried.isEmpty());
    }

    // The server's tolerance, or 12 when it sends none that counts.
    void sliderTolerance_data()
    {
        QTest::addColumn<int>("sent");
        QTest::addColumn<int>("used");
        // A zero or negative tolerance falls back to 12; any other value up to 28 is used as sent.
        QTest::newRow("zero") << 0 << 12;
        QTest::newRow("negative") << -3 << 12;
        QTest::newRow("as sent") << 20 << 20;
        QTest::newRow("as wide as the gap") << 28 << 28;
    }
    void sliderTolerance()
    {
        QFETCH(int, sent);
        QFETCH(int, used);
        QVERIFY(start(QStringLiteral("off"), QStringLiteral("slider")));
        m_controller->handleSlider(150, sent, QStringLiteral("inspect"));
        SliderCaptcha* c = nullptr;
        QTRY_VERIFY((c = shown<SliderCaptcha>()));
        QCOMPARE(c->targetX(), 150);
        QCOMPARE(c->tolerance(), used);
    }

    // A proof of work the server does not take, or a server out of reach,
    // still ends in a message.
    void powNotTaken_data()
    {
        QTest::addColumn<bool>("serverGone");
        QTest::addColumn<QString>("cause");
        QTest::newRow("no task of the server's") << false << "没有待完成的验证";
        QTest::newRow("server out of reach") << true << "";
    }
    void powNotTaken()
    {
        QFETCH(bool, serverGone);
        QFETCH(QString, cause);
        QVERIFY(start(QStringLiteral("off"), QStringLiteral("pow")));
        if (serverGone)
            m_server.stop();
        // The server never issued this nonce, so it has no pending task and rejects the proof.
        // When the server is stopped, the request cannot be delivered at all.
        m_controller->handlePow(QStringLiteral("lumo-7f3a"), 1);
        // The slider call follows as it would after a proof of work. Target 0 is not refused here,
        // unlike in the refused rows, because the pow result decides the outcome.
        m_controller->handleSlider(0, 12, QStringLiteral("inspect"));
        // The longer timeout leaves room for the failed connection when the server is gone.
        QTRY_VERIFY_WITH_TIMEOUT(!noticeText().isEmpty(), 30000);
        // The unreachable-server row has an empty cause, so only the common prefix is checked for
        // it.
        QVERIFY2(noticeText().startsWith(QStringLiteral("自动验证没有通过（") + cause), qPrintable(noticeText()));
        QVERIFY(noticeText().contains(QStringLiteral("「inspect」这次没有查到")));
        QVERIFY(m_retried.isEmpty());
    }

    // One question at a time: a second arrives while the first is open and
    // is dropped; the open one still works.
    void secondQuestionDropped()
    {
        QVERIFY(start(QStringLiteral("always"), QStringLiteral("math")));
        QVERIFY(!lookup(QStringLiteral("inspect")).entry.isValid());
        MathChallengeDialog* d = nullptr;
        QTRY_VERIFY((d = shown<MathChallengeDialog>()));
        // Lines logged so far are drained so that only those from the second lookup are searched.
        takewordtest::takeLines();
        QVERIFY(!lookup(QStringLiteral("spectator")).entry.isValid());
        QStringList lines;
        // takeLines empties the buffer on each poll, so lines are collected across polls until the
        // drop message appears.
        QTRY_VERIFY2((lines += takewordtest::takeLines())
                         .contains(QStringLiteral("challenge:drop | re-entrant dropped (dialog already showing)")),
                     qPrintable(lines.join('\n')));
        // The second question opened no new dialog, and the first still works: rejecting it frees
        // the controller.
        QCOMPARE(m_hub->findChildren<MathChallengeDialog*>().size(), 1);
        d->reject();
        QTRY_VERIFY(!m_controller->isDialogOpen());
    }

    // Arithmetic input the dialog turns away before anything is sent.
    void mathInput_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<int>("answer");
        // A negative number and surrounding spaces are accepted. Blank, letters and decimals
        // return a refusal and leave the read value at its initial 0.
        QTest::newRow("negative") << "-3"
                                  << "" << -3;
        QTest::newRow("padded") << " 21 "
                                << "" << 21;
        QTest::newRow("blank") << "   "
                               << "请输入计算结果" << 0;
        QTest::newRow("letters") << "abc"
                                 << "请输入数字答案" << 0;
        QTest::newRow("decimal") << "2.5"
                                 << "请输入数字答案" << 0;
    }
    void mathInput()
    {
        QFETCH(QString, typed);
        QFETCH(QString, refusal);
        QFETCH(int, answer);
        int read = 0;
        // An empty return means the input was accepted, and the number is written through the
        // pointer.
        QCOMPARE(ui::readMathAnswer(typed, &read), refusal);
        QCOMPARE(read, answer);
    }
};

// QTEST_MAIN creates the application that the dialogs, the network client and the event loop need.
QTEST_MAIN(TstChallengeController)
#include "tst_challengecontroller.moc"
