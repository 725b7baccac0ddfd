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
    // QSettings keeps the first error it met for the rest of its life: one unreadable line in
    // the file, or one earlier failed write, would make every later save look failed. A fresh
    // object on the same file (Qt shares the parsed contents between them) reports only what
    // happens now. A damaged line is a reading matter; the save fails only when the write does.
    QSettings writer(m_settings.fileName(), m_settings.format());
    writer.setValue(settingsKey(), encode(profiles));
    writer.sync();
    if (writer.status() == QSettings::AccessError) {
        return Error(Error::Domain::Store, static_cast<int>(writer.status()),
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
