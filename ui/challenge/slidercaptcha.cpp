/*
 * Draws the slider puzzle and follows a drag of its handle. A press near the handle starts a drag,
 * each move clamps the handle to the track, and a release within tolerance of the target marks it
 * solved and emits solved(), after which presses are ignored. setTarget replaces the random target
 * picked at construction. The button and Esc both emit cancelled().
 */
#include "ui/challenge/slidercaptcha.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRandomGenerator>

#include <cstdlib>

namespace ui {

SliderCaptcha::SliderCaptcha(QWidget* parent)
    : QWidget(parent)
{
    setFixedSize(kWidth, kHeight);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setWindowModality(Qt::ApplicationModal);
    setObjectName(QStringLiteral("sliderCaptcha"));
    setWindowTitle(QStringLiteral("安全验证"));
    m_trackWidth = width() - 2 * kTrackLeft;
    // The track is 300 - 2·20 = 260 wide, so bounded(180) gives 0..179 and the target lands on
    // 80..259, clear of the handle's start at 20.
    m_targetX = 80 + int(QRandomGenerator::global()->bounded(m_trackWidth - 80));

    // A frameless window has no close control of its own.
    m_cancel = new QPushButton(QStringLiteral("取消"), this);
    m_cancel->setObjectName(QStringLiteral("sliderCancel"));
    m_cancel->setGeometry(kWidth - 76, kHeight - 36, 60, 28);
    connect(m_cancel, &QPushButton::clicked, this, &SliderCaptcha::cancelled);
}

void SliderCaptcha::setTarget(int targetX, int tolerance)
{
    m_targetX = targetX;
    m_tolerance = tolerance;
    update();
}

void SliderCaptcha::mousePressEvent(QMouseEvent* event)
{
    if (m_isSolved)
        return;
    const QPoint p = event->position().toPoint();
    if (std::abs(p.x() - m_handleX) > kGrabReach || p.y() < kGrabTop || p.y() > kGrabBottom)
        return;
    m_dragging = true;
    // Keeping the offset between the press and the handle's centre stops the handle jumping to the
    // cursor when a drag begins.
    m_dragOffset = p.x() - m_handleX;
}

void SliderCaptcha::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragging)
        return;
    // The centre is held to 20..280, the ends of the painted track.
    m_handleX = qBound(kTrackLeft, event->position().toPoint().x() - m_dragOffset, m_trackWidth + kTrackLeft);
    update();
}

void SliderCaptcha::mouseReleaseEvent(QMouseEvent*)
{
    if (!m_dragging)
        return;
    m_dragging = false;
    // A miss leaves the handle where it fell, for another try.
    if (std::abs(m_handleX - m_targetX) > m_tolerance)
        return;
    m_isSolved = true;
    update();
    emit solved();
}

void SliderCaptcha::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        emit cancelled();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SliderCaptcha::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Painted back to front: grey track, blue gap centred on the target, green fill up to the
    // handle, then the handle, which turns green once solved.
    p.fillRect(QRect(kTrackLeft, kTrackTop, m_trackWidth, kTrackHeight), QColor(200, 200, 200));
    p.fillRect(QRect(m_targetX - kGapWidth / 2, kTrackTop, kGapWidth, kTrackHeight), QColor(120, 170, 255));
    p.fillRect(QRect(kTrackLeft, kTrackTop, qMax(0, m_handleX - kTrackLeft), kTrackHeight), QColor(90, 180, 120));
    p.setPen(QColor(150, 150, 150));
    p.setBrush(m_isSolved ? QColor(60, 200, 90) : QColor(Qt::white));
    p.drawRoundedRect(QRect(m_handleX - 16, 66, 32, 24), 6, 6);
    p.setPen(Qt::black);
    p.setFont(font());
    p.drawText(QPoint(20, 30),
               m_isSolved ? QStringLiteral("验证通过") : QStringLiteral("拖动滑块到蓝色缺口处完成验证"));
}

} // namespace ui
