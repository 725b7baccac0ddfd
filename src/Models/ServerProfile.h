#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUuid>
#include <optional>

// One saved server. The password is never part of it; it lives in the secret store.
struct ServerProfile final
{
    QUuid id = QUuid::createUuid();
    QString name;
    QString host;
    qint64 port = 22;
    QString username;
    QString initialPath = QStringLiteral("/");

    friend bool operator==(const ServerProfile &, const ServerProfile &) = default;

    // The stored form: compact JSON text with the six keys in this order and the id in upper
    // case. Written by hand because QJsonObject sorts its keys.
    QByteArray toJson() const;
    // Strict: every key present with the right JSON type, a whole "port", a canonical id.
    // Missing keys are never filled with the defaults of a new profile.
    static std::optional<ServerProfile> fromJson(const QJsonObject &object);
};

size_t qHash(const ServerProfile &profile, size_t seed = 0);
