/*
 * Wraps the notification-area icon. create() builds the icon, the menu and their connections
 * exactly once. setTakewordState keeps the icon colour and the toggle text in step. Both the
 * start-up message and showMessage() push the m_messageShowing deadline forward, which is what
 * messageMayBeShowing() reads. The menu is held by a unique_ptr rather than a Qt parent, which is
 * why the destructor deletes the icon explicitly first.
 */
#include "app/systemtray.h"

#include <QAction>
#include <QIcon>
#include <QMenu>

#include <algorithm>

namespace {

const QString kDisplayName = QStringLiteral("LumoGlyphen·Verbix");

QString toggleText(bool on)
{
    // For example, true gives the text ending in "开" and false the one ending in "关".
    return QStringLiteral("取词开关 (F2): %1").arg(on ? QStringLiteral("开") : QStringLiteral("关"));
}

} // namespace

SystemTray::SystemTray(QObject* parent)
    : QObject(parent)
{
}

SystemTray::~SystemTray()
{
    // The icon goes first so that it never refers to a deleted menu.
    delete m_icon;
    m_icon = nullptr;
}

void SystemTray::create(bool takewordOn)
{
    // A second call returns here, so the menu and its connections are never built twice.
    if (m_icon)
        return;
    m_icon = new QSystemTrayIcon(this);
    m_menu = std::make_unique<QMenu>();
    m_toggleAction = m_menu->addAction(toggleText(takewordOn));
    // Called once both the icon and the toggle action exist, so the icon image is set as well as
    // the text.
    setTakewordState(takewordOn);
    m_icon->setToolTip(kDisplayName + QStringLiteral(" — F2 开关取词"));

    connect(m_toggleAction, &QAction::triggered, this, &SystemTray::toggleTakewordRequested);
    m_menu->addSeparator();
    connect(m_menu->addAction(QStringLiteral("显示面板")), &QAction::triggered, this,
            &SystemTray::showPanelRequested);
    connect(m_menu->addAction(QStringLiteral("设置")), &QAction::triggered, this, &SystemTray::settingsRequested);
    connect(m_menu->addAction(QStringLiteral("生词本")), &QAction::triggered, this, &SystemTray::wordbookRequested);
    m_menu->addSeparator();
    m_quitAction = m_menu->addAction(QStringLiteral("退出"));
    connect(m_quitAction, &QAction::triggered, this, &SystemTray::quitRequested);
    m_icon->setContextMenu(m_menu.get());

    m_icon->show();
    m_icon->showMessage(kDisplayName, QStringLiteral("正在运行\nF2 切换取词 | 悬停英文取词"),
                        QSystemTrayIcon::Information, 3000);
    // 3000 is the start-up message's own duration, so the deadline lies 8000 ms ahead.
    m_messageShowing.setRemainingTime(3000 + kMessageMarginMs);
    connect(m_icon, &QSystemTrayIcon::activated, this, &SystemTray::onActivated);
}

void SystemTray::setTakewordState(bool on)
{
    if (m_icon)
        m_icon->setIcon(
            QIcon(on ? QStringLiteral(":/icons/lumo10k.ico") : QStringLiteral(":/icons/lumo10k_gray.ico")));
    if (m_toggleAction)
        m_toggleAction->setText(toggleText(on));
}

void SystemTray::showMessage(const QString& title, const QString& text, int durationMs)
{
    if (!m_icon)
        return;
    m_icon->showMessage(title, text, QSystemTrayIcon::Information, durationMs);
    // A negative duration counts as 0: -1 gives a 5000 ms deadline.
    m_messageShowing.setRemainingTime(std::max(durationMs, 0) + kMessageMarginMs);
}

void SystemTray::insertAction(QAction* action)
{
    // Before create() both the menu and the quit action are null, so the action is dropped rather
    // than kept for later.
    if (!action || !m_menu || !m_quitAction)
        return;
    m_menu->insertAction(m_quitAction, action);
}

void SystemTray::onActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::DoubleClick)
        emit trayDoubleClicked();
}
