#pragma once

#include "Models/RemoteItem.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// One entry to copy, and the name it takes in the folder it goes into: its own, or another
// when it is duplicated beside itself ("informe (copia).pdf").
struct CopySource final
{
    RemoteItem item;
    QString targetName;
};

// What a copy of remote entries into a remote folder will do, made by a listing pass before any
// byte moves: the folders to create, parents first, and the files to copy, each by its path on
// the source and on the target (the same server, or another).
struct CopyPlan final
{
    struct File
    {
        QString sourcePath;
        QString targetPath;
        std::optional<quint64> size;
        std::optional<quint32> permissions;     // the source file's
        std::optional<qint64> modificationTime; // the source file's, seconds since 1970
    };
    struct Folder
    {
        QString sourcePath;
        QString targetPath;
        std::optional<quint32> permissions;
        std::optional<qint64> modificationTime; // the source folder's
    };

    QList<Folder> folders; // parents before their children
    QList<File> files;
    // Entries that are not copied, by their path from the folder they were chosen in: links,
    // loops, anything that is not a file or a folder.
    QStringList skipped;
    quint64 totalBytes = 0;
    qsizetype replaced = 0; // files that are there already and will be replaced
    bool keepTimes = true;
};
