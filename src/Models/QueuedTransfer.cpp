/*
 * Answers what a queue row shows and what a next run can go on from, worked out from the row's
 * state, its request and the progress records it shares with the job. Nothing here changes the
 * row. The direction decides which fields of the request count, so the methods test it before
 * reading them.
 */
#include "QueuedTransfer.h"

#include <QFileInfo>
#include <cmath>

QString QueuedTransfer::stateText() const
{
    switch (state) {
    case State::queued:
        return QStringLiteral("En cola");
    case State::preparing:
        return QStringLiteral("Preparando…");
    case State::transferring:
        return QStringLiteral("Transfiriendo");
    case State::reconnecting:
        return QStringLiteral("Reconectando… intento %1 de %2")
            .arg(reconnectAttempt)
            .arg(reconnectAttempts);
    case State::completed:
        return QStringLiteral("Completado");
    case State::cancelled:
        return QStringLiteral("Cancelado");
    case State::failed:
        return QStringLiteral("Error: %1").arg(error);
    }
    return {};
}

std::optional<qint64> QueuedTransfer::secondsLeft() const
{
    // The last test also guards the subtraction below: both counts are unsigned, so more bytes
    // done than expected would wrap to a huge number.
    if (state != State::transferring || bytesPerSecond <= 0 || !totalBytes ||
        *totalBytes < completedBytes)
        return std::nullopt;
    // Rounded up, so that a job with bytes left does not show 0: 750 bytes at 200 a second take
    // 3.75 seconds and give 4.
    return qint64(std::ceil(double(*totalBytes - completedBytes) / bytesPerSecond));
}

bool QueuedTransfer::isSingleFile() const
{
    // A copy and a synchronization keep what they copied whole by target path, whatever they
    // hold.
    if (request.copy || request.sync)
        return false;
    if (request.direction == Direction::download)
        return request.toFile;
    return request.locations.size() == 1 &&
           !QFileInfo(request.locations.first().toLocalFile()).isDir();
}

QString QueuedTransfer::remoteFolder() const
{
    if (request.direction == Direction::upload)
        return request.remoteFolder;
    if (request.entries.isEmpty())
        return {};
    const QString path = request.entries.first().path();
    const qsizetype slash = path.lastIndexOf(u'/');
    // "/srv/a.txt" gives "/srv"; "/a.txt" has its slash at 0 and gives "/", not an empty path.
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

QList<std::pair<QString, QString>> QueuedTransfer::partialPaths() const
{
    QList<std::pair<QString, QString>> paths;
    if (partial && !partial->path.isEmpty()) {
        // An upload's target is put together as folder, slash and file name, with no second slash
        // after a folder such as "/". It takes the first location, so an upload with a partial
        // file must have one.
        const QString target =
            request.direction == Direction::download
                ? request.local
                : request.remoteFolder +
                      (request.remoteFolder.endsWith(u'/') ? QString() : QStringLiteral("/")) +
                      QFileInfo(request.locations.first().toLocalFile()).fileName();
        paths.append({target, partial->path});
    }
    if (partialFolder) {
        // The loop walks this copy, so both iterators belong to the same hash.
        const QHash<QString, PartialFile> cut = partialFolder->cutFiles();
        for (auto file = cut.cbegin(); file != cut.cend(); ++file)
            paths.append({file.key(), file->path});
    }
    return paths;
}

bool QueuedTransfer::hasKeptProgress() const
{
    return (partial && !partial->path.isEmpty()) || (partialFolder && !partialFolder->isEmpty());
}
