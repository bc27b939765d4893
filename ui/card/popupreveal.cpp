// The timed reveal of the card: the root rows fade from neutral grey into
// their kind's colours (property `reveal`), and the root letters of the
// headword turn red (property `rootReveal`). Leaving the card before either
// completes turns it back; entering starts it again.
#include "ui/card/popupwindow.h"

#include "ui/card/cardheader.h"

#include <QEnterEvent>
#include <QPropertyAnimation>
#include <QTimer>

namespace {

// Delays are counted from the reset or from entering the card: the faint tint at 400 ms, the row
// fade at 800 ms and the root letters at 1600 ms, each animation lasting 600 ms.
constexpr int kFaintTintMs = 400;
constexpr int kRevealStartMs = 800;
constexpr int kRootRevealStartMs = 1600;
constexpr int kAnimationMs = 600;
constexpr double kFaintTint = 0.15;

QTimer* singleShotTimer(QObject* parent, int ms)
{
    auto* timer = new QTimer(parent);
    timer->setSingleShot(true);
    timer->setInterval(ms);
    return timer;
}

QPropertyAnimation* revealAnimation(QObject* target, const char* property)
{
    auto* animation = new QPropertyAnimation(target, property, target);
    animation->setDuration(kAnimationMs);
    animation->setEasingCurve(QEasingCurve::OutExpo);
    return animation;
}

void animateToFull(QPropertyAnimation* animation, double from)
{
    animation->stop();
    animation->setStartValue(from);
    animation->setEndValue(1.0);
    animation->start();
}

} // namespace

void PopupWindow::setReveal(double v)
{
    v = qBound(0.0, v, 1.0);
    // Both sides are offset by 1.0 because qFuzzyCompare is unreliable near zero. An unchanged
    // value emits nothing and skips the restyle.
    if (qFuzzyCompare(1.0 + v, 1.0 + m_reveal))
        return;
    m_reveal = v;
    emit revealChanged(v);
    m_rows->restyle(v, m_theme);
}

void PopupWindow::stopReveal()
{
    if (m_preRevealTimer)
        m_preRevealTimer->stop();
    if (m_revealTimer)
        m_revealTimer->stop();
    if (m_revealAnimation)
        m_revealAnimation->stop();
}

void PopupWindow::resetReveal()
{
    stopReveal();
    m_reveal = 0;
    m_rows->restyle(0, m_theme);
    // The timers are created once and then reused, so each timeout is connected only once.
    if (!m_preRevealTimer) {
        m_preRevealTimer = singleShotTimer(this, kFaintTintMs);
        connect(m_preRevealTimer, &QTimer::timeout, this, [this] {
            // The faint tint applies only while the reveal is not yet full.
            if (m_reveal < 1)
                setReveal(kFaintTint);
        });
    }
    if (!m_revealTimer) {
        m_revealTimer = singleShotTimer(this, kRevealStartMs);
        connect(m_revealTimer, &QTimer::timeout, this, &PopupWindow::startReveal);
    }
    m_preRevealTimer->start();
    m_revealTimer->start();
}

void PopupWindow::startReveal()
{
    if (m_reveal >= 1)
        return;
    // The pending timers are stopped so the faint tint cannot pull the value back down after the
    // animation has started.
    if (m_preRevealTimer)
        m_preRevealTimer->stop();
    if (m_revealTimer)
        m_revealTimer->stop();
    if (!m_revealAnimation)
        m_revealAnimation = revealAnimation(this, "reveal");
    // The animation starts from the current value, so a partly done reveal resumes rather than
    // restarting.
    animateToFull(m_revealAnimation, m_reveal);
}

void PopupWindow::setRootReveal(double v)
{
    m_rootReveal = qBound(0.0, v, 1.0);
    m_header->setRootHighlight(m_rootSpan, m_rootReveal);
}

void PopupWindow::resetRootReveal()
{
    if (m_rootTimer)
        m_rootTimer->stop();
    // A finished root highlight stays in place; only an unfinished one is reset to 0.
    if (m_rootReveal < 1) {
        if (m_rootAnimation)
            m_rootAnimation->stop();
        setRootReveal(0);
    }
}

void PopupWindow::applyRootRule()
{
    // Nothing happens without a non-empty span or once the highlight is full.
    if (m_rootSpan.first < 0 || m_rootSpan.first >= m_rootSpan.second || m_rootReveal >= 1)
        return;
    resetRootReveal();
    if (!m_rootTimer) {
        m_rootTimer = singleShotTimer(this, kRootRevealStartMs);
        connect(m_rootTimer, &QTimer::timeout, this, &PopupWindow::startRootReveal);
    }
    m_rootTimer->start();
}

void PopupWindow::startRootReveal()
{
    if (m_rootReveal >= 1)
        return;
    if (!m_rootAnimation)
        m_rootAnimation = revealAnimation(this, "rootReveal");
    animateToFull(m_rootAnimation, m_rootReveal);
}

void PopupWindow::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    // The timers exist only after resetReveal has run; entering the card restarts both delays from
    // the beginning.
    if (m_reveal < 1 && m_preRevealTimer && m_revealTimer) {
        m_preRevealTimer->start(kFaintTintMs);
        m_revealTimer->start(kRevealStartMs);
    }
    applyRootRule();
}

void PopupWindow::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    // A full reveal survives leaving the card; a partial one drops back to 0.
    if (m_reveal < 1) {
        stopReveal();
        setReveal(0);
    }
    resetRootReveal();
}
