#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// One entry below a synchronized folder, on either side, as a listing found it.
struct SyncEntry final
{
    enum class Kind { file, folder, link, other };

    // From the pair's folder, names joined by "/", no leading "/": "css/site.css".
    QString path;
    Kind kind = Kind::file;
    std::optional<quint64> size;            // a file's
    std::optional<qint64> modificationTime; // seconds since 1970, as that side reports it
    // Below the second, where the side tells it (the local disk): a change within the same
    // second is still a change.
    qint64 nanoseconds = 0;
    std::optional<quint32> permissions;

    friend bool operator==(const SyncEntry &, const SyncEntry &) = default;
};

// Everything below one side's folder, links never followed.
struct SyncTree final
{
    // A folder before what it holds. Excluded entries are absent; links and other kinds are
    // present with their kind and never entered.
    QList<SyncEntry> entries;
    // Folders that could not be read, by path: what they hold is unknown, so nothing below
    // them is copied over or deleted.
    QStringList unreadable;
    // Names this side holds that cannot be joined to a path ("/" or NUL in a remote name),
    // by their folder's path and the name as shown.
    QStringList unjoinable;

    friend bool operator==(const SyncTree &, const SyncTree &) = default;
};
