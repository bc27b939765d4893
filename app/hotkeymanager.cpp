/*
 * Registers system-wide hot keys through the platform layer and turns their native presses into
 * the hotkeyPressed signal. The object installs itself as the application's native event filter
 * when built, takes the display connection on the first registration, and keeps every successful
 * registration with its id so the destructor can release it. Only xcb events are inspected, and
 * only while at least one key is registered.
 */
#include "app/hotkeymanager.h"

#include "platform/hotkey.h"

#include <QCoreApplication>
#include <QDebug>
#include <QGuiApplication>

namespace {

// The display connection the application reads its events from; null on
// platforms without one (offscreen, Wayland).
void* nativeConnection()
{
#if QT_CONFIG(xcb)
    // qGuiApp is checked, since without a GUI application there is no native interface to ask.
    if (auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr)
        return x11->connection();
#endif
    return nullptr;
}

} // namespace

HotkeyManager::HotkeyManager(QObject* parent)
    : QObject(parent)
{
    QCoreApplication::instance()->installNativeEventFilter(this);
}

HotkeyManager::~HotkeyManager()
{
    // Each key is released on the same connection it was grabbed on.
    for (const Registration& r : std::as_const(m_registered))
        platform::unregisterHotkey(m_connection, r.id);
    m_registered.clear();
    // The application may already be gone when this object is destroyed last.
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

int HotkeyManager::virtualKeyFor(int qtKey)
{
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F12)
        return platform::kVirtualKeyF1 + (qtKey - Qt::Key_F1);
    return qtKey;
}

int HotkeyManager::modifierFlagsFor(Qt::KeyboardModifiers modifiers)
{
    int flags = 0;
    if (modifiers & Qt::AltModifier)
        flags |= platform::HotkeyAlt;
    if (modifiers & Qt::ControlModifier)
        flags |= platform::HotkeyControl;
    if (modifiers & Qt::ShiftModifier)
        flags |= platform::HotkeyShift;
    if (modifiers & Qt::MetaModifier)
        flags |= platform::HotkeyMeta;
    return flags;
}

bool HotkeyManager::registerHotkey(int qtKey, Qt::KeyboardModifiers modifiers)
{
    const int key = virtualKeyFor(qtKey);
    const int flags = modifierFlagsFor(modifiers);
    // The id is used up before the attempt, so a failed registration leaves a gap in the
    // numbering.
    const int id = m_nextId++;
    if (!m_connection)
        m_connection = nativeConnection();
    // Error 1: no display connection to grab the key on.
    const int error = m_connection ? platform::registerHotkey(m_connection, id, key, flags) : 1;
    if (error != 0) {
        qWarning().nospace() << "HotkeyManager: RegisterHotKey failed, error:" << error;
        return false;
    }
    m_registered.append(Registration {id, key, flags});
    qDebug() << "HotkeyManager: registered hotkey id" << id;
    return true;
}

bool HotkeyManager::nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result)
{
    Q_UNUSED(result);
    // Returning false passes every other event on to Qt unchanged.
    if (eventType != "xcb_generic_event_t" || m_registered.isEmpty())
        return false;
    const int id = platform::hotkeyIdFromEvent(message);
    // Zero means the event is not a hot-key press.
    if (id == 0)
        return false;
    for (const Registration& r : std::as_const(m_registered)) {
        if (r.id == id) {
            // Every registered id gives the same signal, and returning true keeps the press from
            // Qt's own handling.
            emit hotkeyPressed();
            return true;
        }
    }
    return false;
}
