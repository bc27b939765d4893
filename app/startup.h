#pragma once
#include "core/clock.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QSystemTrayIcon;
class RemoteDictClient;

struct StaleFile
{
    QString name;
    qint64 minimumSize;
};

// Data files of older versions that are removed at start once they are big
// enough to be the real thing.
const QList<StaleFile>& staleFileTable();
// Handles each table file in each directory (duplicates once), in table order.
void cleanupStaleFiles(const QStringList& directories);

// Shows lookup network failures through the tray, at most once a minute.
class NetworkNotice : public QObject
{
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
