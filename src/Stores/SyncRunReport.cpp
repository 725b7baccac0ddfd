/*
 * Turns the result of a finished synchronization into Spanish text for the user. status gives the
 * short line of totals; told gives the sentences about what was left alone, changed during the run
 * or could not be deleted, and is empty when there is none of that. told needs the work as well as
 * the result, because conflicts come as bare paths and only the actions show on which side each
 * one lies. Both share the helpers above them for naming and counting paths.
 */
#include "SyncRunReport.h"

#include "Models/Counts.h"
#include "Models/RemoteName.h"

#include <QHash>

namespace {

// The first few by name, the rest counted.
QString listed(const QStringList &paths)
{
    // With 7 paths, five are named and " y 2 más" follows; with five or fewer, mid returns them
    // all and nothing is added.
    constexpr qsizetype named = 5;
    QStringList shown;
    for (const QString &path : paths.mid(0, named))
        shown << RemoteName::displayed(path);
    QString list = shown.join(QStringLiteral(", "));
    if (paths.size() > named)
        list += QStringLiteral(" y %1 más").arg(Counts::grouped(quint64(paths.size() - named)));
    return list;
}

QString changed(const QStringList &paths, const QString &where)
{
    // Callers pass at least one path. The values go in through a single arg call, so a "%1" inside
    // a file name is not taken for a placeholder.
    if (paths.size() == 1)
        return QStringLiteral("1 archivo cambió %1 mientras tanto y no se tocó: %2")
            .arg(where, listed(paths));
    return QStringLiteral("%1 archivos cambiaron %2 mientras tanto y no se tocaron: %3")
        .arg(Counts::grouped(quint64(paths.size())), where, listed(paths));
}

} // namespace

namespace SyncRunReport {

QString status(const SyncResult &result)
{
    QStringList parts;
    if (result.uploaded > 0)
        parts << Counts::of(quint64(result.uploaded), QStringLiteral("subido"),
                            QStringLiteral("subidos"));
    if (result.downloaded > 0)
        parts << Counts::of(quint64(result.downloaded), QStringLiteral("bajado"),
                            QStringLiteral("bajados"));
    // Deletions on both sides make one figure: 3 uploads, 1 remote and 1 local deletion read
    // "Sincronizado: 3 subidos, 2 borrados".
    if (const qsizetype deleted = result.deletedRemote + result.deletedLocal; deleted > 0)
        parts << Counts::of(quint64(deleted), QStringLiteral("borrado"),
                            QStringLiteral("borrados"));
    if (parts.isEmpty())
        return QStringLiteral("Sincronizado: sin cambios");
    return QStringLiteral("Sincronizado: %1").arg(parts.join(QStringLiteral(", ")));
}

QString told(const SyncResult &result, const SyncWork &work)
{
    // A target is on the server for what goes up or is deleted there, here otherwise.
    QHash<QString, SyncAction::Kind> kinds;
    for (const SyncAction &action : work.actions)
        kinds.insert(action.path, action.kind);
    QStringList onServer;
    QStringList here;
    for (const QString &path : result.conflicts) {
        // A conflict whose path has no action in the work counts as an upload, and so is told as a
        // change on the server.
        const SyncAction::Kind kind = kinds.value(path, SyncAction::Kind::upload);
        (kind == SyncAction::Kind::upload || kind == SyncAction::Kind::deleteRemote ? onServer
                                                                                    : here)
            << path;
    }
    QStringList sentences;
    if (!onServer.isEmpty())
        sentences << changed(onServer, QStringLiteral("en el servidor"));
    if (!here.isEmpty())
        sentences << changed(here, QStringLiteral("aquí"));
    if (const QStringList &moving = result.changedWhileRunning; !moving.isEmpty())
        sentences << (moving.size() == 1
                          ? QStringLiteral("1 archivo cambió mientras se copiaba; irá en la "
                                           "próxima sincronización: %1")
                                .arg(listed(moving))
                          : QStringLiteral("%1 archivos cambiaron mientras se copiaban; irán en "
                                           "la próxima sincronización: %2")
                                .arg(Counts::grouped(quint64(moving.size())), listed(moving)));
    // Only the first five failures are shown, without a count of the others.
    if (!result.failures.isEmpty())
        sentences << QStringLiteral("No se pudo borrar: %1")
                         .arg(result.failures.mid(0, 5).join(QStringLiteral("; ")));
    // The separator goes only between sentences, so the text ends without a full stop.
    return sentences.join(QStringLiteral(". "));
}

} // namespace SyncRunReport
