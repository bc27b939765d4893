#pragma once
#include <QString>

namespace server {
struct ServerConfig;

// Sends one plain-text message: through the SMTP relay when one is
// configured, else into the outbox directory (one file per message, named
// by time and recipient) where a local user or a test reads it.
class Mailer {
public:
    explicit Mailer(const ServerConfig& config);
    bool configured() const;
    bool send(const QString& to, const QString& subject, const QString& body, QString* error);
    QString outboxDir() const { return m_outbox; }

private:
    bool sendSmtp(const QString& to, const QString& subject, const QString& body, QString* error);
    QString m_smtpHost, m_smtpUser, m_smtpPassword, m_smtpFrom, m_outbox;
    int m_smtpPort;
    bool m_startTls;
};

} // namespace server
