#pragma once
// A desktop keyring that never keeps a key: a private D-Bus session bus (no
// service activation, so nothing else answers on it) with the Secret Service
// of fake_secret_service.py. Its mode decides how the keyring fails:
// "prompt" (the prompt to create the default keyring is never answered),
// "refuse" (that prompt is dismissed) or "silent" (no call is ever answered).
//
//     FakeKeyring keyring;
//     const QString failed = keyring.start();
//     QVERIFY2(failed.isEmpty(), qPrintable(failed));
//     qputenv("DBUS_SESSION_BUS_ADDRESS", keyring.address().toUtf8());
//
// The process must not have talked to another session bus before.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

class FakeKeyring {
public:
    FakeKeyring() = default;
    FakeKeyring(const FakeKeyring&) = delete;
    FakeKeyring& operator=(const FakeKeyring&) = delete;
    ~FakeKeyring() { stop(); }

    // Empty on success, else what failed.
    QString start()
    {
        if (!m_dir.isValid())
            return QStringLiteral("no temporary directory");
        const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
        QFile conf(config);
        if (!conf.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write ") + config;
        conf.write(
            QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%1</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
                .arg(m_dir.filePath(QStringLiteral("bus")))
                .toUtf8());
        conf.close();

        m_bus.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_bus.start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                     QStringLiteral("--config-file=") + config});
        if (!m_bus.waitForStarted(5000))
            return QStringLiteral("dbus-daemon did not start: ") + m_bus.errorString();
        if (!QTest::qWaitFor([this] { return m_bus.canReadLine() || m_bus.state() != QProcess::Running; }, 10000)
            || !m_bus.canReadLine())
            return QStringLiteral("dbus-daemon gave no address");
        m_address = QString::fromUtf8(m_bus.readLine()).trimmed();

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        m_service.setProcessEnvironment(env);
        m_service.setProcessChannelMode(QProcess::ForwardedChannels);
        // Debian's interpreter: it has the dbus and GLib bindings.
        m_service.start(QStringLiteral("/usr/bin/python3"),
                        {QStringLiteral(LUMO_FAKE_SECRET_SERVICE), m_dir.path()});
        const QString ready = m_dir.filePath(QStringLiteral("ready"));
        if (!QTest::qWaitFor([&] { return QFile::exists(ready) || m_service.state() == QProcess::NotRunning; },
                             15000)
            || !QFile::exists(ready))
            return QStringLiteral("the fake Secret Service did not start (python3-dbus, python3-gi?)");
        return QString();
    }

    QString address() const { return m_address; }

    void setMode(const QString& mode)
    {
        QFile file(m_dir.filePath(QStringLiteral("mode")));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(mode.toUtf8());
    }

    // The calls the service received so far ("Prompt", "GetAll org.freedesktop.Secret.Service", ...).
    QStringList calls() const
    {
        QFile file(m_dir.filePath(QStringLiteral("calls.log")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    void clearCalls() { QFile::remove(m_dir.filePath(QStringLiteral("calls.log"))); }
    bool waitForCall(const QString& name, int timeoutMs)
    {
        return QTest::qWaitFor([&] { return calls().contains(name); }, timeoutMs);
    }

    void stop()
    {
        for (QProcess* p : {&m_service, &m_bus}) {
            if (p->state() == QProcess::NotRunning)
                continue;
            p->terminate();
            if (!p->waitForFinished(3000)) {
                p->kill();
                p->waitForFinished(3000);
            }
        }
    }

private:
    QTemporaryDir m_dir;
    QProcess m_bus;
    QProcess m_service;
    QString m_address;
};
