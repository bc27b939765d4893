#pragma once
#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>

#include <memory>

class QAction;
class QMenu;

// The notification-area icon, its tooltip, context menu and messages. Menu
// choices are reported as signals; the hub decides what they do. GUI thread.
//
// Menu, top to bottom: "取词开关 (F2): 开/关", separator, "显示面板", "设置",
// "生词本", separator, actions added by insertAction (in the order added),
// "退出".
class SystemTray : public QObject {
    Q_OBJECT
public:
    explicit SystemTray(QObject* parent = nullptr);
    ~SystemTray() override;

    // Builds the icon, menu and tooltip for the given capture state, shows the
    // icon and the start-up message. Call once, right after construction.
    void create(bool takewordOn);

    // Icon in colour (on) or grey (off), and the toggle entry's text.
    void setTakewordState(bool on);

    // An information message from the icon; nothing when there is no icon.
    void showMessage(const QString& title, const QString& text, int durationMs);
    // A message of showMessage() or the start-up message may still be on
    // screen: its time has not run out, with a margin for notification
    // services that keep messages longer than asked.
    bool messageMayBeShowing() const { return !m_messageShowing.hasExpired(); }
    static constexpr int kMessageMarginMs = 5000;

    // Inserts `action` just above "退出"; nothing when either is missing.
    void insertAction(QAction* action);

    // The icon, null before create(). Other parts show their own messages
    // through it.
    QSystemTrayIcon* icon() const { return m_icon; }

    QMenu* menu() const { return m_menu.get(); }
    QAction* toggleAction() const { return m_toggleAction; }

signals:
    void toggleTakewordRequested();
    void showPanelRequested();
    void settingsRequested();
    void wordbookRequested();
    void quitRequested();
    void trayDoubleClicked();

public slots:
    // A double click emits trayDoubleClicked; every other activation is left
    // to Qt (the context menu).
    void onActivated(QSystemTrayIcon::ActivationReason reason);

private:
    QSystemTrayIcon* m_icon = nullptr;
    std::unique_ptr<QMenu> m_menu;
    QAction* m_toggleAction = nullptr;
    QAction* m_quitAction = nullptr;
    QDeadlineTimer m_messageShowing;
};
