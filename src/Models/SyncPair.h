#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

// Which way a synchronization sends what differs.
enum class SyncDirection {
    upload,   // "Subir los cambios": the local folder to the server
    download, // "Bajar los cambios": the server to the local folder
    both      // "En los dos sentidos": the side changed since the last run wins
};

// How two files are found the same.
enum class SyncComparison {
    dateAndSize, // size, and modification time within a tolerance
    contents     // SHA-256 of both files
};

// A local folder kept in step with a remote folder of one saved server, as the user set it up:
// kept with that server and run again from the sidebar.
struct SyncPair final
{
    QUuid id;
    QUuid profileID;      // the saved server
    QString localFolder;  // absolute
    QString remoteFolder; // absolute, as the server names it
    SyncDirection direction = SyncDirection::upload;
    SyncComparison comparison = SyncComparison::dateAndSize;
    // Patterns, one each: "*.tmp" (a name anywhere), ".git/" (a folder anywhere), "build/out/"
    // (a path from the pair's folders).
    QStringList exclusions;
    // "Borrar lo que sobra": what the other side lacks is deleted (after its own confirmation).
    bool deleteExtra = false;
    // "Mantener actualizado" was on: listed at the next start, never switched on by itself.
    bool keepUpdated = false;
    std::optional<QDateTime> lastRun;

    // "sitio ⇄ /var/www/sitio": the local folder's name and the remote folder, with the
    // direction's arrow.
    QString title() const;

    QJsonObject toJson() const;
    // Absent when the object is not a pair (no id, no folders).
    static std::optional<SyncPair> fromJson(const QJsonObject &object);

    friend bool operator==(const SyncPair &, const SyncPair &) = default;
};
