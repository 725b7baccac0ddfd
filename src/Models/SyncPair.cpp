#include "SyncPair.h"

QString SyncPair::title() const
{
    return localFolder + QStringLiteral(" ⇄ ") + remoteFolder;
}

QJsonObject SyncPair::toJson() const
{
    return {};
}

std::optional<SyncPair> SyncPair::fromJson(const QJsonObject &object)
{
    (void)object;
    return std::nullopt;
}
