#pragma once

#include "Models/Outcome.h"
#include "Models/ServerProfile.h"

#include <QList>

class QSettings;

// The saved servers, kept as one JSON array under one settings key.
class ProfileStore final
{
public:
    static constexpr auto key = "Quorvel.serverProfiles.v2";

    explicit ProfileStore(QSettings &settings) : m_settings(settings) {}

    // Never fails: a missing or damaged value reads as the empty list and is left as it is
    // until the next save replaces it.
    QList<ServerProfile> load() const;
    // Replaces the whole stored value.
    Outcome<void> save(const QList<ServerProfile> &profiles);

    static QByteArray encode(const QList<ServerProfile> &profiles);
    static std::optional<QList<ServerProfile>> decode(const QByteArray &data);

private:
    QSettings &m_settings;
};
