#pragma once
#include <QWidget>

class QPushButton;

namespace ui {

// The slider puzzle: drag the handle along the track onto the blue gap. A
// frameless, application-modal window that stays on top. Its own check is
// local (|handle - target| <= tolerance); the position that passed it is
// what the controller sends to the server. Esc or "取消" give up.
class SliderCaptcha : public QWidget {
    Q_OBJECT
public:
    // Geometry in widget coordinates; the handle's centre travels from
    // kTrackLeft to kTrackLeft + trackWidth().
    static constexpr int kWidth = 300;
    static constexpr int kHeight = 140;
    static constexpr int kTrackLeft = 20;
    static constexpr int kTrackTop = 70;
    static constexpr int kTrackHeight = 16;
    static constexpr int kGapWidth = 28;
    static constexpr int kDefaultTolerance = 12;
    // How near the handle's centre a press must be to grab it.
    static constexpr int kGrabReach = 18;
    static constexpr int kGrabTop = 60;
    static constexpr int kGrabBottom = 96;

    explicit SliderCaptcha(QWidget* parent = nullptr);

    void setTarget(int targetX, int tolerance);
    int targetX() const { return m_targetX; }
    int tolerance() const { return m_tolerance; }
    int handleX() const { return m_handleX; }
    int trackWidth() const { return m_trackWidth; }
    bool isSolved() const { return m_isSolved; }
    // The handle can be dropped there.
    static bool isOnTrack(int x) { return x >= kTrackLeft && x <= kTrackLeft + kWidth - 2 * kTrackLeft; }

signals:
    void solved();
    void cancelled();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    int m_targetX = 0;
    int m_handleX = kTrackLeft;
    int m_trackWidth = 0;
    int m_tolerance = kDefaultTolerance;
    bool m_dragging = false;
    int m_dragOffset = 0;
    bool m_isSolved = false;
    QPushButton* m_cancel = nullptr;
};

} // namespace ui
