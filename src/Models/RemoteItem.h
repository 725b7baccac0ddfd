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
    // A symbolic link: `isDirectory` then says what it points to, and `linkTarget` is the
    // target as the link holds it (empty when the server would not read it).
    bool isLink = false;
    QString linkTarget = {};

    friend bool operator==(const RemoteItem &, const RemoteItem &) = default;
};

// Moved by its bytes when a list of them grows (see DirEntry).
Q_DECLARE_TYPEINFO(RemoteItem, Q_RELOCATABLE_TYPE);

size_t qHash(const RemoteItem &item, size_t seed = 0);
