#pragma once

#include "Models/Direction.h"
#include "Models/PartialFolder.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// What a transfer of folders and several files will do, made by a listing pass before any
// byte moves: the folders to create, parents first, and the files to copy.
struct TreePlan final
{
    struct File
    {
        QString remotePath;
        QString localPath;
        std::optional<quint64> size;
        std::optional<quint32> permissions;     // the source file's
        std::optional<qint64> modificationTime; // the source file's, seconds since 1970
    };
    struct Folder
    {
        QString path; // the target's: local for a download, remote for an upload
        std::optional<qint64> modificationTime; // the source folder's
    };

    Direction direction = Direction::download;
    QList<Folder> folders; // parents before their children
    QList<File> files;
    // Entries that are not copied, by their path from the folder chosen: names this side
    // cannot hold, links to folders and loops, anything that is not a file or a folder.
    QStringList skipped;
    quint64 totalBytes = 0;
    qsizetype replaced = 0; // files that are there already and will be replaced
    // Targets take their sources' modification times; the folders' are set once every file
    // is in, since a file written into a folder changes the folder's time.
    bool keepTimes = false;

    // The file a copy writes: local for a download, on the server for an upload.
    const QString &targetOf(const File &file) const
    {
        return direction == Direction::download ? file.localPath : file.remotePath;
    }
    // Whether a cut run of the same job copied `file` whole from a source as it is now.
    bool wasCopied(const File &file, const PartialFolder &partials) const
    {
        return file.size && file.modificationTime &&
               partials.wasCopied(targetOf(file), *file.size, *file.modificationTime);
    }
};
