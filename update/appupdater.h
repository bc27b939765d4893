#pragma once
// AppUpdater: finds a newer version on the dictionary server every hour,
// fetches the files that differ from the installed ones, verifies each by
// SHA-256, stages them with a pending file, and tells the user (popup hint,
// tray balloon). When the user accepts, it takes the rollback snapshot,
// hands the files to lumo_updater in a private folder and quits.
//
// GUI thread; only the manifest scan (reading local files) runs on the
// pool, on its own copy of the manifest. Every request is pinned and ends
// within the 30 s transfer time-out. A failed round leaves the installed
// program untouched, tells the user, and the next hourly check starts over.
#include "update/rollback.h"

#include <QJsonArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;
class QSystemTrayIcon;
class QTimer;

namespace update {

struct DiffScanResult {
    int fileCount = 0;
    int changedCount = 0;
    qint64 changedBytes = 0;
    QList<int> changedIndexes; // manifest indexes whose local file differs
};
// Compares each manifest entry with the file below appDir (worker thread).
DiffScanResult scanManifest(const QJsonArray& files, const QString& appDir);
// Fetch only the changed files while at most half of them changed and they
// are no more than 120 MiB; otherwise fetch the whole set.
bool takesIncrementalRoute(const DiffScanResult& scan);
// Why a manifest cannot be used (unsafe or empty path, bad digest, bad
// size); empty when every entry is acceptable.
QString manifestProblem(const QJsonArray& files, const QString& appDir);

} // namespace update

class AppUpdater : public QObject {
    Q_OBJECT
public:
    explicit AppUpdater(QObject* parent = nullptr);
    ~AppUpdater() override;

    // Starts the hourly check (the first after two minutes) and makes sure
    // the program's shortcuts exist. The secret and the token are kept for
    // symmetry with the other clients; no update request carries them.
    void init(const QString& serverUrl, const QString& apiSecret, QSystemTrayIcon* trayIcon,
              std::function<QString()> token);

    // Where the program lives and where rounds are staged; installedPaths()
    // unless a test or benchmark points elsewhere. Set before the first check.
    void setPaths(const update::UpdatePaths& paths) { m_paths = paths; }
    const update::UpdatePaths& paths() const { return m_paths; }
    // The version compared with the server's; the application's by default.
    void setInstalledVersion(const QString& version) { m_installedVersion = version; }
    void setServerUrl(const QString& serverUrl);

    bool isStaged() const { return m_staged; }
    QString stagedVersion() const { return m_stagedVersion; }
    // The folder handed to lumo_updater for this process.
    QString handoverDir() const;

signals:
    void updateReady(const QString& newVersion);
    void updateStaged(const QString& newVersion);
    void upToDate();
    void updateApplied();
    // A round ended without a staged update; `message` is for the user.
    void updateFailed(const QString& message);

public slots:
    void onUpgradeHintClicked();
    void onCheckTick();
    void onInfoReply(QNetworkReply* reply);
    void onFileReply(QNetworkReply* reply);
    void onTrayMsgClicked();

private:
    void ensureNetwork();
    void chooseRoute(const update::DiffScanResult& scan);
    void startRound(bool wholeSet);
    void downloadNext();
    void abortRound(const QString& warning, const QString& userMessage);
    void notifyStaged();
    void launchUpdater();
    void tellUser(const QString& title, const QString& message);
    QString ownVersion() const;

    QString m_serverUrl;
    QString m_apiSecret;
    std::function<QString()> m_token;
    QPointer<QSystemTrayIcon> m_trayIcon;
    QTimer* m_checkTimer = nullptr;
    QNetworkAccessManager* m_network = nullptr;
    update::UpdatePaths m_paths;
    QString m_installedVersion;
    QString m_stagedVersion;
    QJsonArray m_manifestFiles;
    QString m_stageDir;
    int m_nextIndex = 0;
    bool m_wholeSet = false; // the full route: every entry fetched, none skipped
    QList<int> m_changedIndexes; // from the scan, so no file is hashed on the GUI thread
    QList<update::PendingFile> m_stagedFiles;
    bool m_busy = false;
    bool m_staged = false;
    bool m_trayNotified = false;
};
