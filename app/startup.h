#pragma once
#include "core/clock.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QSystemTrayIcon;
class RemoteDictClient;

struct StaleFile {
    QString name;
    qint64 minimumSize;
};

// Data files of older versions that are removed at start once they are big
// enough to be the real thing.
const QList<StaleFile>& staleFileTable();
// Handles each table file in each directory (duplicates once), in table order.
void cleanupStaleFiles(const QStringList& directories);

// Shows lookup network failures through the tray, at most once a minute.
class NetworkNotice : public QObject {
    Q_OBJECT
public:
    explicit NetworkNotice(QObject* parent = nullptr, NowFunction now = systemNowMs);
    void setTray(QSystemTrayIcon* tray);

public slots:
    void onNetworkError(const QString& message);

private:
    NowFunction m_now;
    NoticeThrottle m_throttle;
    QPointer<QSystemTrayIcon> m_tray;
};

// Word capture reads the pointer and the screen through X11: where a session
// offers X11 (or XWayland) next to Wayland, run on it unless the user chose a
// platform. Call before the application object exists.
void preferX11Session();

// LUMO10K_API_SECRET as UTF-8 text; empty when unset.
QString apiSecretFromEnvironment();

// Points the lookup client at its server: from major version 2 on, the
// version-2 address and lookup path. An empty secret leaves bodies unsealed.
void configureLookupClient(RemoteDictClient* client, const QString& appVersion, const QString& apiSecret);

class QCoreApplication;

namespace app {

// From a quit request to the end of the process, whatever still runs then.
constexpr int kQuitDeadlineMs = 2000;
// How long the quit waits for thread-pool tasks (an OCR stage, an
// accessibility read, a keyring call) before it ends without them.
constexpr int kPoolSettleMs = 1000;

// SIGINT, SIGTERM and SIGHUP end the event loop, nested modal loops
// included, and start the quit deadline; a second signal ends the process
// at once. Call once the application object exists.
void installQuitHandling(QCoreApplication& application);
// A quit the user asked for in the program (the tray's "退出"): the same as
// a termination signal.
void requestQuit();
// Starts the quit deadline without ending the event loop, for quits that
// end it their own way (a cancelled login, an update hand-over).
void startQuitDeadline();
// After the event loop: keyring calls give up and pool tasks get
// kPoolSettleMs. False when some still run; the caller then ends the
// process without the teardown that would wait for them.
bool settleBackgroundWork();

// The crash guard of every start, before any window: counts unclean
// starts and from the third in a row restores the previous files (and
// starts them) or asks for a reinstall. False when the start must end now.
bool passCrashGuard();
// A clean quit marks the start as good, unless a start-up installation has
// already written the state for the new version.
void markCleanQuit();
// Installs a staged update that the updater program did not (wholly)
// install. True when the new files are in place and their program has been
// started: the caller returns at once. A refused update is reported
// through `tray` (may be null) and the start goes on with the old files.
bool applyPendingUpdate(QSystemTrayIcon* tray);

} // namespace app
