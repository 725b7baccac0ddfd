#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUuid>
#include <optional>

// One saved server. The password is never part of it; it lives in the secret store.
struct ServerProfile final
{
    // How the user logs in: with the password kept in the secret store, or with SSH keys (the
    // agent's, the named file's, or those the user's OpenSSH configuration names).
    enum class Authentication { password, key };

    QUuid id = QUuid::createUuid();
    QString name;
    QString host;
    qint64 port = 22;
    QString username;
    QString initialPath = QStringLiteral("/");
    Authentication authentication = Authentication::password;
    QString keyFile; // optional: the private key file of a key profile
    // Optional: the jump hosts ("Servidor intermedio"), "[user@]host[:port]", several in order
    // separated by commas.
    QString jumpHost;

    friend bool operator==(const ServerProfile &, const ServerProfile &) = default;

    // The stored form: compact JSON text with the six keys in this order and the id in upper
    // case, then, for a key profile only, "authentication": "key" and "keyFile" when one is
    // named, and "jumpHost" when one is given (for any profile). Written by hand because
    // QJsonObject sorts its keys.
    QByteArray toJson() const;
    // Strict: every one of the six keys present with the right JSON type, a whole "port", a
    // canonical id. Missing keys are never filled with the defaults of a new profile. The
    // optional "authentication" ("password" or "key") and "keyFile" keys must have the right
    // type when present; absent, the profile logs in with its password. So must "jumpHost".
    static std::optional<ServerProfile> fromJson(const QJsonObject &object);
};

size_t qHash(const ServerProfile &profile, size_t seed = 0);
