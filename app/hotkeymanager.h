#pragma once
#include <QAbstractNativeEventFilter>
#include <QList>
#include <QObject>

// System-wide hot keys (the program registers only F2). Each key is grabbed
// on the desktop's root window through the application's own display
// connection, so its presses arrive in this native event filter. A key that
// another program already holds cannot be registered: that is logged as a
// warning and capture can still be switched from the tray. GUI thread.
class HotkeyManager : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    struct Registration {
        int id = 0;
        int virtualKey = 0;
        int modifiers = 0;
    };

    // Installs itself as a native event filter of the application.
    explicit HotkeyManager(QObject* parent = nullptr);
    // Releases every registered key and removes the filter.
    ~HotkeyManager() override;

    // Registers a Qt key with Qt modifiers; false (and a warning) on failure.
    // An id is used up either way; the first is 1.
    bool registerHotkey(int qtKey, Qt::KeyboardModifiers modifiers);

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    const QList<Registration>& registered() const { return m_registered; }

    // Qt::Key_F1..F12 give 112..123; any other key is passed on unchanged.
    static int virtualKeyFor(int qtKey);
    // Alt 1, Control 2, Shift 4, Meta 8, combined by OR.
    static int modifierFlagsFor(Qt::KeyboardModifiers modifiers);

signals:
    void hotkeyPressed();

private:
    QList<Registration> m_registered;
    int m_nextId = 1;
    void* m_connection = nullptr;
};
