#pragma once
#include <QByteArray>
#include <QJsonDocument>
#include <QString>

// Opens data files sealed as AES-256-GCM containers:
// nonce (12) | ciphertext | tag (16), no associated data.
class CryptoManager {
public:
    // `keyBase64`: standard base64 of a 32-byte key; anything else leaves the
    // instance invalid and every operation empty.
    explicit CryptoManager(const QByteArray& keyBase64);

    bool isValid() const { return m_valid; }

    QByteArray decrypt(const QByteArray& container) const;
    QJsonDocument decryptJson(const QByteArray& container) const;
    QJsonDocument readEncryptedJsonFile(const QString& path) const;
    // Seals with a fresh nonce; empty when invalid. Used to produce data files.
    QByteArray encrypt(const QByteArray& plain) const;

private:
    QByteArray m_key;
    bool m_valid = false;
};

// Key of the shipped word data: the LUMO10K_WORD_DATA_KEY environment variable
// when set, else the value the shipped files were sealed with.
QByteArray wordDataKey();
