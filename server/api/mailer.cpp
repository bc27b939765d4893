/*
 * Delivers one plain-text message, either by SMTP over a QSslSocket to the configured host or,
 * when no host is set, as an .eml file in the outbox directory. The SMTP path runs greeting, EHLO,
 * optional STARTTLS with a second EHLO, optional AUTH PLAIN, then MAIL FROM, RCPT TO and DATA.
 * Each step goes through command() and expect(), which block for up to 20 seconds at a time.
 * Outbox files are named by UTC time, a sanitized recipient and a process-wide sequence number.
 */
#include "server/api/mailer.h"

#include "server/serverconfig.h"

#include <QAtomicInt>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSslSocket>

namespace server {
namespace {
// Shared by every Mailer. The atomic increment keeps apart two files written in the same
// millisecond for the same recipient.
QAtomicInt sequence {1};
}

Mailer::Mailer(const ServerConfig& config)
    : m_smtpHost(config.smtpHost)
    , m_smtpUser(config.smtpUser)
    , m_smtpPassword(config.smtpPassword)
    , m_smtpFrom(config.smtpFrom)
    , m_outbox(config.resolvedOutboxDir())
    , m_smtpPort(config.smtpPort)
    , m_startTls(config.smtpStartTls)
{
}

bool Mailer::configured() const
{
    // True for either route. When both are set, send() uses SMTP and ignores the outbox.
    return !m_smtpHost.isEmpty() || !m_outbox.isEmpty();
}

bool Mailer::send(const QString& to, const QString& subject, const QString& body, QString* error)
{
    if (!m_smtpHost.isEmpty())
        return sendSmtp(to, subject, body, error);
    if (m_outbox.isEmpty()) {
        *error = QStringLiteral("no mail route");
        return false;
    }
    if (!QDir().mkpath(m_outbox)) {
        *error = QStringLiteral("cannot create the outbox");
        return false;
    }
    // The outbox is restricted to its owner on every send, including a directory that already
    // existed.
    QFile::setPermissions(m_outbox, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The recipient is already a validated address; the file name keeps
    // only safe characters of it all the same.
    QString safe = to;
    safe.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9@._+-]")), QStringLiteral("_"));
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmsszzz"));
    const QString path
        = QStringLiteral("%1/%2-%3-%4.eml").arg(m_outbox, stamp, safe).arg(sequence.fetchAndAddRelaxed(1));
    QFile f(path);
    // An existing file of the same name makes the open fail rather than be overwritten.
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        *error = QStringLiteral("cannot write to the outbox");
        return false;
    }
    // The file form uses bare newlines and an unencoded subject, unlike the SMTP form.
    const QByteArray msg
        = QStringLiteral("From: %1\nTo: %2\nSubject: %3\nDate: %4\n\n%5\n")
              .arg(m_smtpFrom, to, subject, QDateTime::currentDateTimeUtc().toString(Qt::RFC2822Date), body)
              .toUtf8();
    if (f.write(msg) != msg.size() || !f.flush()) {
        *error = QStringLiteral("cannot write to the outbox");
        return false;
    }
    qInfo().noquote() << "Mailer: message to" << to << "written to" << path;
    return true;
}

namespace {

// One SMTP exchange step: reads a full reply (continuation lines end with
// "NNN-") and checks its code.
bool expect(QSslSocket& s, int code, QString* error)
{
    QByteArray line;
    while (true) {
        // Waits up to 20 seconds for each arrival of data until a whole line is buffered.
        while (!s.canReadLine())
            if (!s.waitForReadyRead(20000)) {
                *error = QStringLiteral("SMTP: no reply");
                return false;
            }
        line = s.readLine();
        // A '-' as the fourth character marks a continuation line, as in "250-SIZE". A line like
        // "250 OK", or one shorter than four bytes, ends the reply.
        if (line.size() < 4 || line.at(3) != '-')
            break;
    }
    // Only the last line's code counts. toInt gives 0 for non-digits, which matches no expected
    // code.
    if (line.left(3).toInt() != code) {
        *error = QStringLiteral("SMTP: %1").arg(QString::fromUtf8(line).trimmed());
        return false;
    }
    return true;
}

bool command(QSslSocket& s, const QByteArray& cmd, int code, QString* error)
{
    s.write(cmd + "\r\n");
    if (!s.waitForBytesWritten(20000)) {
        *error = QStringLiteral("SMTP: write failed");
        return false;
    }
    return expect(s, code, error);
}

} // namespace

bool Mailer::sendSmtp(const QString& to, const QString& subject, const QString& body, QString* error)
{
    QSslSocket s;
    s.connectToHost(m_smtpHost, static_cast<quint16>(m_smtpPort));
    if (!s.waitForConnected(20000)) {
        *error = QStringLiteral("SMTP: cannot connect: %1").arg(s.errorString());
        return false;
    }
    // The server's 220 greeting is read before any command is sent.
    if (!expect(s, 220, error) || !command(s, "EHLO lumo-server", 250, error))
        return false;
    if (m_startTls) {
        if (!command(s, "STARTTLS", 220, error))
            return false;
        // After the 220 reply to STARTTLS, the handshake runs on the same socket, and EHLO is sent
        // again on the encrypted session.
        s.startClientEncryption();
        if (!s.waitForEncrypted(20000)) {
            *error = QStringLiteral("SMTP: TLS failed: %1").arg(s.errorString());
            return false;
        }
        if (!command(s, "EHLO lumo-server", 250, error))
            return false;
    }
    if (!m_smtpUser.isEmpty()) {
        // AUTH PLAIN sends an empty authorization identity, a NUL, the user, a NUL and the
        // password, base64-encoded as one piece.
        const QByteArray plain
            = QByteArray(1, '\0') + m_smtpUser.toUtf8() + QByteArray(1, '\0') + m_smtpPassword.toUtf8();
        if (!command(s, "AUTH PLAIN " + plain.toBase64(), 235, error))
            return false;
    }
    // The subject goes out as a UTF-8 base64 encoded word, so non-ASCII text survives in the
    // header.
    QString data = QStringLiteral("From: %1\r\nTo: %2\r\nSubject: =?UTF-8?B?%3?=\r\nDate: %4\r\n"
                                  "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n"
                                  "Content-Transfer-Encoding: 8bit\r\n\r\n")
                       .arg(m_smtpFrom, to, QString::fromLatin1(subject.toUtf8().toBase64()),
                            QDateTime::currentDateTimeUtc().toString(Qt::RFC2822Date));
    QStringList lines = body.split(QLatin1Char('\n'));
    // Dot-stuffing: a line starting with '.' gets a second one, so ".x" becomes "..x" and the
    // server does not read it as the end of the data.
    for (QString& l : lines)
        if (l.startsWith(QLatin1Char('.')))
            l.prepend(QLatin1Char('.'));
    // The data ends with CRLF and a lone dot; command() adds the final CRLF that completes the
    // end-of-data marker.
    data += lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n.");
    if (!command(s, "MAIL FROM:<" + m_smtpFrom.toUtf8() + ">", 250, error)
        || !command(s, "RCPT TO:<" + to.toUtf8() + ">", 250, error) || !command(s, "DATA", 354, error)
        || !command(s, data.toUtf8(), 250, error))
        return false;
    // The QUIT reply is not checked; the message was already accepted with 250.
    command(s, "QUIT", 221, error);
    qInfo().noquote() << "Mailer: message to" << to << "handed to" << m_smtpHost;
    return true;
}

} // namespace server
