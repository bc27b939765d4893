/*
 * Keeps the installed program current. A timer asks the server for the latest manifest, which is
 * checked and then compared with the files on disk off the GUI thread. Either the changed files or
 * the whole set are then downloaded one at a time into a private staging folder. Each file is
 * checked for size and SHA-256 before it is saved, and any failure drops the whole round. Once
 * everything is staged and recorded as pending, a click snapshots the old files, hands the
 * top-level ones to a separate updater program and quits.
 */
#include "update/appupdater.h"

#include "lexicon/certificatepinning.h"
#include "update/shortcuts.h"
#include "update/storagehost.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSslConfiguration>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVersionNumber>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// Interval of the repeating check in milliseconds; the first check after init() waits
// kFirstCheckMs instead.
constexpr int kCheckIntervalMs = 3600000;
constexpr int kFirstCheckMs = 120000;
constexpr int kTransferTimeoutMs = 30000;
constexpr int kQuitAfterHandoverMs = 100;
constexpr qint64 kIncrementalByteLimit = 125829120; // 120 MiB
// Name of the updater executable, looked up in the application folder.
const char kUpdaterProgram[] = "lumo_updater";

QString entryPath(const QJsonObject& entry)
{
    return entry.value(QStringLiteral("path")).toString();
}

QString entrySha(const QJsonObject& entry)
{
    // Lower-cased so that the hex digests produced by toHex, which are lower case, match, and so
    // that the digest pattern in manifestProblem accepts it.
    return entry.value(QStringLiteral("sha256")).toString().toLower();
}

qint64 entrySize(const QJsonObject& entry)
{
    return entry.value(QStringLiteral("size")).toVariant().toLongLong();
}

} // namespace

namespace update {

// Runs on a worker thread: it hashes each listed file under appDir and records the index and size
// of every entry whose digest differs from the manifest's.
DiffScanResult scanManifest(const QJsonArray& files, const QString& appDir)
{
    DiffScanResult result;
    result.fileCount = files.size();
    for (int i = 0; i < files.size(); ++i) {
        const QJsonObject entry = files.at(i).toObject();
        if (sha256File(appDir + QLatin1Char('/') + entryPath(entry)) == entrySha(entry))
            continue;
        result.changedIndexes << i;
        ++result.changedCount;
        result.changedBytes += entrySize(entry);
    }
    return result;
}

bool takesIncrementalRoute(const DiffScanResult& scan)
{
    // Incremental when nothing changed, or when at most half the files changed and their sizes
    // total no more than the byte limit; 4 of 10 files fit the half rule, 6 of 10 fetch the whole
    // set.
    return scan.changedCount <= 0
        || (2 * scan.changedCount <= scan.fileCount && scan.changedBytes <= kIncrementalByteLimit);
}

QString manifestProblem(const QJsonArray& files, const QString& appDir)
{
    // Static so the pattern is compiled once; it accepts exactly 64 lower-case hex digits.
    static const QRegularExpression sha(QStringLiteral("^[0-9a-f]{64}$"));
    for (const QJsonValue& value : files) {
        const QJsonObject entry = value.toObject();
        // One entry with an empty safeTargetPath result rejects the whole manifest.
        if (safeTargetPath(appDir, entryPath(entry)).isEmpty())
            return QStringLiteral("unsafe path '%1'").arg(entryPath(entry));
        if (!sha.match(entrySha(entry)).hasMatch())
            return QStringLiteral("bad sha256 for '%1'").arg(entryPath(entry));
        if (entrySize(entry) < 0)
            return QStringLiteral("bad size for '%1'").arg(entryPath(entry));
    }
    return QString();
}

} // namespace update

AppUpdater::AppUpdater(QObject* parent)
    : QObject(parent)
    , m_paths(update::installedPaths())
{
}

AppUpdater::~AppUpdater() = default;

void AppUpdater::init(const QString& serverUrl, const QString& apiSecret, QSystemTrayIcon* trayIcon,
                      std::function<QString()> token)
{
    setServerUrl(serverUrl);
    m_apiSecret = apiSecret;
    m_token = std::move(token);
    m_trayIcon = trayIcon;
    ensureNetwork();
    // LUMO10K_UPDATE_CHECK_MS checks more often (tests, an operator trying a
    // publication); never less often than the defaults.
    bool shortOk = false;
    // With the variable at 5000, both the first check and the repeat interval become 5 s; at 0,
    // unparsable, or kFirstCheckMs and above, the defaults hold.
    const int shortMs = qEnvironmentVariableIntValue("LUMO10K_UPDATE_CHECK_MS", &shortOk);
    const bool shorter = shortOk && shortMs > 0 && shortMs < kFirstCheckMs;
    m_checkTimer = new QTimer(this);
    m_checkTimer->setInterval(shorter ? shortMs : kCheckIntervalMs);
    connect(m_checkTimer, &QTimer::timeout, this, &AppUpdater::onCheckTick);
    m_checkTimer->start();
    // This one-shot gives an earlier first check than a full interval of the repeating timer.
    QTimer::singleShot(shorter ? shortMs : kFirstCheckMs, this, &AppUpdater::onCheckTick);
    if (m_trayIcon)
        connect(m_trayIcon, &QSystemTrayIcon::messageClicked, this, &AppUpdater::onTrayMsgClicked);
    update::ensureAppShortcuts();
}

void AppUpdater::setServerUrl(const QString& serverUrl)
{
    m_serverUrl = serverUrl;
    while (m_serverUrl.endsWith(QLatin1Char('/')))
        m_serverUrl.chop(1);
}

QString AppUpdater::handoverDir() const
{
    // The process id in the name gives each running instance its own handover folder.
    return m_paths.dataDir + QStringLiteral("/lumo_stage_") + QString::number(QCoreApplication::applicationPid());
}

QString AppUpdater::ownVersion() const
{
    // m_installedVersion, when set, wins over QCoreApplication's application version.
    return m_installedVersion.isEmpty() ? QCoreApplication::applicationVersion() : m_installedVersion;
}

void AppUpdater::ensureNetwork()
{
    if (m_network)
        return;
    m_network = new QNetworkAccessManager(this);
    m_network->setTransferTimeout(kTransferTimeoutMs);
    const QString storageHost = QString::fromLatin1(update::kStorageHost);
    // Pinning is installed once on the shared manager; the predicate picks out requests to the
    // storage host, compared without letter case.
    lexicon::installCertificatePinning(m_network, lexicon::PinningVariant::updater([storageHost](const QUrl& url) {
                                           return !storageHost.isEmpty()
                                               && url.host().compare(storageHost, Qt::CaseInsensitive) == 0;
                                       }));
}

void AppUpdater::tellUser(const QString& title, const QString& message)
{
    if (m_trayIcon)
        m_trayIcon->showMessage(title, message, QSystemTrayIcon::Information, 10000);
}

void AppUpdater::onCheckTick()
{
    // Once staged, a tick only repeats the notice: clearing m_trayNotified lets notifyStaged show
    // the tray message again, and nothing is fetched.
    if (m_staged && m_trayIcon) {
        m_trayNotified = false;
        notifyStaged();
        return;
    }
    // m_busy keeps a second round from starting while a scan or downloads are under way.
    if (m_serverUrl.isEmpty() || m_busy)
        return;
    ensureNetwork();
    QNetworkRequest request(QUrl(m_serverUrl + QStringLiteral("/api/v1/update/info")));
    request.setRawHeader("X-Client-Version", ownVersion().toUtf8());
    QNetworkReply* reply = m_network->get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onInfoReply(reply); });
}

void AppUpdater::onInfoReply(QNetworkReply* reply)
{
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        qWarning().noquote() << "AppUpdater: 检查更新失败:" << reply->errorString();
        return;
    }
    const QJsonObject data
        = QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("data")).toObject();
    const QString versionText = data.value(QStringLiteral("version")).toString();
    const QVersionNumber version = QVersionNumber::fromString(versionText);
    if (versionText.isEmpty() || version.isNull()) {
        // Without a manifest there is no digest to check anything against.
        qWarning().noquote() << "AppUpdater: 清单无效，本轮放弃（fail-closed）";
        return;
    }
    // Segments compare as numbers, so 1.10.0 counts as newer than 1.9.3; upToDate is held back
    // while a version is staged or a round runs.
    if (version <= QVersionNumber::fromString(ownVersion())) {
        if (m_stagedVersion.isEmpty() && !m_busy)
            emit upToDate();
        return;
    }
    if (m_staged && m_stagedVersion == versionText) {
        emit updateStaged(versionText);
        return;
    }
    if (m_busy)
        return;
    if (m_stagedVersion != versionText) {
        m_staged = false;
        m_stagedFiles.clear();
    }
    const QJsonArray files = data.value(QStringLiteral("files")).toArray();
    const QString problem = update::manifestProblem(files, m_paths.appDir);
    // An empty file list is refused like an unsafe one, so a round never starts from nothing.
    if (files.isEmpty() || !problem.isEmpty()) {
        abortRound(QStringLiteral("AppUpdater: 清单被拒绝，本轮放弃: ")
                       + (problem.isEmpty() ? "no files" : problem),
                   QStringLiteral("新版本的文件清单不安全或不完整，已放弃本次更新，程序保持原样。"));
        return;
    }
    m_stagedVersion = versionText;
    m_manifestFiles = files;
    // Set before the scan so that a tick arriving meanwhile neither starts a second round nor
    // emits upToDate.
    m_busy = true; // the scan is part of the round
    auto* watcher = new QFutureWatcher<update::DiffScanResult>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        // Cleared before chooseRoute, since startRound refuses to run while m_busy is set.
        m_busy = false;
        chooseRoute(watcher->result());
    });
    watcher->setFuture(QtConcurrent::run(update::scanManifest, files, m_paths.appDir));
}

void AppUpdater::chooseRoute(const update::DiffScanResult& scan)
{
    m_changedIndexes = scan.changedIndexes;
    startRound(!update::takesIncrementalRoute(scan));
}

void AppUpdater::startRound(bool wholeSet)
{
    if (m_staged || m_busy || m_manifestFiles.isEmpty() || m_stagedVersion.isEmpty())
        return;
    m_stageDir = m_paths.dataDir + QStringLiteral("/lumo_update_")
        + QString(m_stagedVersion).replace(QLatin1Char('.'), QLatin1Char('_'));
    if (!update::makePrivateDir(m_paths.dataDir) || !update::makePrivateDir(m_stageDir)) {
        abortRound(QStringLiteral("AppUpdater: 暂存目录无法创建: ") + m_stageDir,
                   QStringLiteral("无法创建更新暂存目录，已放弃本次更新，程序保持原样。"));
        return;
    }
    m_busy = true;
    m_wholeSet = wholeSet;
    m_nextIndex = 0;
    m_stagedFiles.clear();
    downloadNext();
}

void AppUpdater::downloadNext()
{
    while (m_nextIndex < m_manifestFiles.size()) {
        const QJsonObject entry = m_manifestFiles.at(m_nextIndex).toObject();
        // m_changedIndexes holds the scan's indexes into m_manifestFiles; the whole-set route
        // ignores it.
        const bool changed = m_changedIndexes.contains(m_nextIndex);
        // Advanced before the request, so onFileReply names the part file after m_nextIndex - 1,
        // the entry just requested.
        ++m_nextIndex;
        if (!m_wholeSet && !changed)
            continue;
        const QString url = entry.value(QStringLiteral("url")).toString();
        // A relative url is appended to the server address; a full http or https url is used as it
        // stands.
        const bool absolute = url.startsWith(QLatin1String("http://")) || url.startsWith(QLatin1String("https://"));
        QNetworkRequest request(QUrl(absolute ? url : m_serverUrl + url));
        QNetworkReply* reply = m_network->get(request);
        // The entry's expected path, digest, size and mode travel on the reply as properties, so
        // onFileReply checks it without looking the entry up again.
        reply->setProperty("rel", entryPath(entry));
        reply->setProperty("sha", entrySha(entry));
        reply->setProperty("size", entrySize(entry));
        reply->setProperty("executable", entry.value(QStringLiteral("executable")).toBool());
        connect(reply, &QNetworkReply::finished, this, [this, reply] { onFileReply(reply); });
        return;
    }
    m_busy = false;
    // A round that downloaded nothing, as when the scan found no change, ends without staging or
    // notifying.
    if (m_stagedFiles.isEmpty())
        return;
    // The pending record is written before m_staged is set, so a staged state always has a record
    // behind it.
    if (!update::writePending(m_paths, {m_stagedVersion, m_stagedFiles})) {
        abortRound(QStringLiteral("AppUpdater: 更新记录无法写入，本轮放弃"),
                   QStringLiteral("保存更新失败（磁盘可能已满），已放弃本次更新，程序保持原样。"));
        return;
    }
    m_staged = true;
    qDebug().noquote() << "AppUpdater: staged" << m_stagedVersion << m_stagedFiles.size() << "files";
    notifyStaged();
}

void AppUpdater::onFileReply(QNetworkReply* reply)
{
    reply->deleteLater();
    const QString rel = reply->property("rel").toString();
    const QString sha = reply->property("sha").toString();
    const qint64 size = reply->property("size").toLongLong();
    const QByteArray body = reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray();
    // An empty body, a wrong length or a digest mismatch all fail; a network error gives an empty
    // body and so fails too.
    const bool good = !body.isEmpty() && body.size() == size
        && QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex()) == sha;
    if (!good) {
        abortRound(QStringLiteral("AppUpdater: 文件失败，中止本轮更新: ") + rel,
                   QStringLiteral("更新文件下载不完整或校验失败，已放弃本次更新，程序保持原样。"));
        return;
    }
    const QString part = m_stageDir + QStringLiteral("/part_") + QString::number(m_nextIndex - 1);
    QSaveFile file(part);
    // QSaveFile writes to a temporary file and only commit() puts it in place, so a short write
    // leaves no half-written part file.
    const bool saved = file.open(QIODevice::WriteOnly) && file.write(body) == body.size() && file.commit();
    if (!saved) {
        abortRound(QStringLiteral("AppUpdater: 文件失败，中止本轮更新: ") + rel + QStringLiteral(" (")
                       + file.errorString() + QLatin1Char(')'),
                   QStringLiteral("保存更新文件失败（磁盘可能已满），已放弃本次更新，程序保持原样。"));
        return;
    }
    // The next download starts only after this one is saved, so files arrive one at a time in
    // manifest order.
    m_stagedFiles.append({rel, part, sha, reply->property("executable").toBool()});
    downloadNext();
}

void AppUpdater::abortRound(const QString& warning, const QString& userMessage)
{
    qWarning().noquote() << warning;
    // Removes every part saved this round; the staging folder itself stays.
    for (const update::PendingFile& f : std::as_const(m_stagedFiles))
        QFile::remove(f.staged);
    m_stagedFiles.clear();
    m_busy = false;
    m_staged = false;
    // Clearing the version lets the next check start over from the manifest.
    m_stagedVersion.clear();
    tellUser(QStringLiteral("更新未完成"), userMessage);
    emit updateFailed(userMessage);
}

void AppUpdater::notifyStaged()
{
    emit updateStaged(m_stagedVersion);
    // m_trayNotified limits the tray message to one per staging unless onCheckTick resets it.
    if (m_trayIcon && !m_trayNotified) {
        m_trayIcon->showMessage(QStringLiteral("有新的版本可以使用"),
                                QStringLiteral("新版本 %1 已下载完成。").arg(m_stagedVersion),
                                QSystemTrayIcon::Information, 10000);
        m_trayNotified = true;
    }
}

void AppUpdater::onTrayMsgClicked()
{
    onUpgradeHintClicked();
}

void AppUpdater::onUpgradeHintClicked()
{
    if (m_stagedVersion.isEmpty())
        return;
    // With files staged the updater starts; with a version chosen but files still coming, the user
    // is only told to wait.
    if (m_staged && !m_stagedFiles.isEmpty()) {
        launchUpdater();
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("升级准备中"),
                                QStringLiteral("新版本 %1 正在准备，完成后会自动提示您。").arg(m_stagedVersion),
                                QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void AppUpdater::launchUpdater()
{
    auto fail = [](const QString& warning) {
        qWarning().noquote() << warning;
        auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("升级失败"),
                                    QStringLiteral("升级程序启动失败，请重启应用后重试。\n"
                                                   "（已下载的文件已保留，重启后会自动完成升级）"),
                                    QMessageBox::Ok);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    };
    // The copies of what is replaced exist before anything is: a new
    // version that keeps failing is rolled back by the crash guard.
    if (!update::takeSnapshot(m_paths, {m_stagedVersion, m_stagedFiles})) {
        fail(QStringLiteral("AppUpdater: 回退备份失败，未启动升级程序"));
        return;
    }
    const QString handover = handoverDir();
    if (!update::makePrivateDir(handover)) {
        fail(QStringLiteral("AppUpdater: 交接目录无法创建: ") + handover);
        return;
    }
    // Leftovers from an earlier attempt in the same folder are removed so the updater sees only
    // this round's files.
    for (const QString& old : QDir(handover).entryList(QDir::Files | QDir::Hidden | QDir::System))
        QFile::remove(handover + QLatin1Char('/') + old);
    // The updater program installs top-level files; anything in a sub-folder
    // is installed by the next start from the pending file.
    bool prepared = false;
    for (const update::PendingFile& f : std::as_const(m_stagedFiles)) {
        const QString clean = QDir::cleanPath(f.target);
        // After cleanPath, "data/x.db" still has a '/' and is left to the pending file, while
        // "app.bin" is copied.
        if (clean.contains(QLatin1Char('/')))
            continue;
        const QString target = m_paths.appDir + QLatin1Char('/') + clean;
        // installPermissions derives the mode from the installed target path and the manifest's
        // executable flag.
        if (update::copyFileAtomically(f.staged, handover + QLatin1Char('/') + clean,
                                       update::installPermissions(target, f.executable)))
            prepared = true;
    }
    const QString program = m_paths.appDir + QLatin1Char('/') + QLatin1String(kUpdaterProgram);
    // Starts only when at least one top-level file was copied and the updater is executable; it
    // receives the app folder, the handover folder and this process id.
    const bool started = prepared && QFileInfo(program).isExecutable()
        && QProcess::startDetached(program,
                                   {m_paths.appDir, handover, QString::number(QCoreApplication::applicationPid())});
    if (!started) {
        fail(QStringLiteral("AppUpdater: 升级程序未能启动: ") + program);
        return;
    }
    qDebug().noquote() << "AppUpdater: handed over to" << program << handover;
    QTimer::singleShot(kQuitAfterHandoverMs, qApp, &QCoreApplication::quit);
}
