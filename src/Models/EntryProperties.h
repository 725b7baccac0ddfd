#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

// One remote entry as its properties show it, described by the server when they are opened.
struct EntryProperties
{
    enum class Kind { file, folder, link, other };

    QString name;
    QString path;
    Kind kind = Kind::file;
    QString linkTarget;         // for a link, as the link holds it
    bool linksToFolder = false; // for a link whose target is a folder
    std::optional<quint64> size;
    std::optional<QDateTime> modificationDate;
    std::optional<quint32> permissions; // the mode's permission bits, 07777
    std::optional<quint32> owner;       // uid
    std::optional<quint32> group;       // gid
    QString ownerName;                  // empty where the server does not tell
    QString groupName;
};

// What "Calcular" finds below folders: the files (links not followed) and their bytes.
struct FolderSize
{
    quint64 files = 0;
    quint64 bytes = 0;
};
