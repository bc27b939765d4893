#pragma once
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QNetworkAccessManager;
class QWidget;

namespace account {

// "手机端" for a phone client ("mobile"), "桌面端" for anything else.
QString presenceDeviceName(const QString& otherType);

// The concurrent-login notice: asks once whether to force the other client
// off and, if so, sends the kick with the current token through the pinned
// manager. The kick's answer is not acted on; the other client learns of it
// from its next request ("session ended"). GUI thread; the question runs a
// nested modal loop.
class PresenceNotice : public QObject {
    Q_OBJECT
public:
    using TokenProvider = std::function<QString()>;

    PresenceNotice(QWidget* window, const QString& serverUrl, TokenProvider tokenProvider,
                   QObject* parent = nullptr);

public slots:
    void onOnlineTipReceived(const QString& otherType);

signals:
    // The kick request finished (transport success or not).
    void kickFinished();

private:
    void sendKick(const QString& otherType);

    QPointer<QWidget> m_window;
    QString m_serverUrl;
    TokenProvider m_tokenProvider;
    QNetworkAccessManager* m_network = nullptr;
};

} // namespace account
