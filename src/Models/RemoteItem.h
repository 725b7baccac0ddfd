#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

// One entry of a remote folder listing.
struct RemoteItem final
{
    QString name;
    QString path;
    bool isDirectory = false;
    std::optional<quint64> size;
    std::optional<QDateTime> modificationDate;

    friend bool operator==(const RemoteItem &, const RemoteItem &) = default;
};

size_t qHash(const RemoteItem &item, size_t seed = 0);
