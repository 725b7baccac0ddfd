#include "ProfileStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>

namespace {
QString settingsKey()
{
    return QString::fromLatin1(ProfileStore::key);
}
} // namespace

QList<ServerProfile> ProfileStore::load() const
{
    const QVariant stored = m_settings.value(settingsKey());
    if (!stored.isValid())
        return {};
    return decode(stored.toByteArray()).value_or(QList<ServerProfile>{});
}

Outcome<void> ProfileStore::save(const QList<ServerProfile> &profiles)
{
    m_settings.setValue(settingsKey(), encode(profiles));
    m_settings.sync();
    if (m_settings.status() != QSettings::NoError) {
        return Error(Error::Domain::Store, static_cast<int>(m_settings.status()),
                     QStringLiteral("No se pudo guardar la lista de servidores en %1.")
                         .arg(m_settings.fileName()));
    }
    return {};
}

QByteArray ProfileStore::encode(const QList<ServerProfile> &profiles)
{
    QByteArray text = "[";
    for (qsizetype i = 0; i < profiles.size(); ++i) {
        if (i > 0)
            text += ',';
        text += profiles.at(i).toJson();
    }
    return text + ']';
}

std::optional<QList<ServerProfile>> ProfileStore::decode(const QByteArray &data)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QList<ServerProfile> profiles;
    const QJsonArray array = document.array();
    for (const QJsonValue element : array) {
        if (!element.isObject())
            return std::nullopt;
        auto profile = ServerProfile::fromJson(element.toObject());
        if (!profile)
            return std::nullopt;
        profiles.append(std::move(*profile));
    }
    return profiles;
}
