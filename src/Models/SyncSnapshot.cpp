#include "SyncSnapshot.h"

QByteArray SyncSnapshot::toJson() const
{
    return {};
}

std::optional<SyncSnapshot> SyncSnapshot::fromJson(const QByteArray &json)
{
    (void)json;
    return std::nullopt;
}
