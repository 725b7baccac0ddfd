/*
 * Turns a saved server into its stored JSON text and back, and hashes it by its fields. Writing
 * joins the members one at a time so that the keys keep their order; reading takes an already
 * parsed object and gives a whole profile or nothing. A field that is to be stored needs a place
 * in both the writer and the reader.
 */
#include "ServerProfile.h"

#include "Identifier.h"
#include "JsonInteger.h"

#include <QHashFunctions>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

namespace {

// `QJsonObject::value` gives an undefined value for a missing key, and that is no string either,
// so absent and mistyped both come back empty. An empty string counts as present.
std::optional<QString> stringValue(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

// A port must be a whole number that fits into 64 bits.
std::optional<qint64> integerValue(const QJsonObject &object, const QString &key)
{
    return jsonInteger(object.value(key));
}

} // namespace

QByteArray ServerProfile::toJson() const
{
    const auto member = [](const char *key, const QJsonValue &value) {
        // A one-element array is the simplest way to borrow Qt's escaping of a JSON value.
        QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        // Cuts the array's brackets off: a name `a"b` becomes `["a\"b"]`, and the text kept is
        // `"a\"b"`. The key is joined in unescaped, so it must be plain text that JSON needs no
        // escaping for.
        return QByteArray("\"") + key + "\":" + text.mid(1, text.size() - 2);
    };
    QByteArray text = "{" + member("id", Identifier::toText(id)) + "," + member("name", name) +
                      "," + member("host", host) + "," + member("port", port) + "," +
                      member("username", username) + "," + member("initialPath", initialPath);
    // Only what a password profile lacks: a list saved here still reads as before elsewhere.
    if (authentication == Authentication::key) {
        text += "," + member("authentication", QStringLiteral("key"));
        if (!keyFile.isEmpty())
            text += "," + member("keyFile", keyFile);
    }
    if (!jumpHost.isEmpty())
        text += "," + member("jumpHost", jumpHost);
    return text + "}";
}

std::optional<ServerProfile> ServerProfile::fromJson(const QJsonObject &object)
{
    const auto idText = stringValue(object, QStringLiteral("id"));
    const auto name = stringValue(object, QStringLiteral("name"));
    const auto host = stringValue(object, QStringLiteral("host"));
    const auto port = integerValue(object, QStringLiteral("port"));
    const auto username = stringValue(object, QStringLiteral("username"));
    const auto initialPath = stringValue(object, QStringLiteral("initialPath"));
    if (!idText || !name || !host || !port || !username || !initialPath)
        return std::nullopt;
    const auto id = Identifier::fromText(*idText);
    if (!id)
        return std::nullopt;
    ServerProfile profile;
    profile.id = *id;
    profile.name = *name;
    profile.host = *host;
    profile.port = *port;
    profile.username = *username;
    profile.initialPath = *initialPath;
    // Presence is tested first because `stringValue` cannot tell a missing key, which keeps the
    // password default, from a mistyped one, which refuses the profile.
    if (object.contains(QStringLiteral("authentication"))) {
        const auto how = stringValue(object, QStringLiteral("authentication"));
        // An empty `how`, from a value that is no string, equals neither text and so ends in the
        // refusal.
        if (how == u"key")
            profile.authentication = Authentication::key;
        else if (how != u"password")
            return std::nullopt;
    }
    if (object.contains(QStringLiteral("keyFile"))) {
        const auto file = stringValue(object, QStringLiteral("keyFile"));
        if (!file)
            return std::nullopt;
        profile.keyFile = *file;
    }
    if (object.contains(QStringLiteral("jumpHost"))) {
        const auto jump = stringValue(object, QStringLiteral("jumpHost"));
        if (!jump)
            return std::nullopt;
        profile.jumpHost = *jump;
    }
    return profile;
}

// Covers the same nine fields that the defaulted `==` compares, so equal profiles get equal hashes
// for the same seed.
size_t qHash(const ServerProfile &profile, size_t seed)
{
    return qHashMulti(seed, profile.id, profile.name, profile.host, profile.port, profile.username,
                      profile.initialPath, int(profile.authentication), profile.keyFile,
                      profile.jumpHost);
}
