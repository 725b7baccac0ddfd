/*
 * Builds the Spanish status-line texts of a run from a list of paths, or from a plan and its
 * result. A single path is named, while several are counted through Counts. updatedText matches
 * the two sides by path: the plan tells what was to happen to it, the result whether it did.
 */
#include "KeepUpdatedTexts.h"

#include "Models/Counts.h"

namespace KeepUpdatedTexts {

QString what(const QStringList &paths)
{
    // An empty list takes the counting branch, so first() is called only with a path there.
    return paths.size() == 1 ? paths.first()
                             : Counts::of(quint64(paths.size()), QStringLiteral("cambio"),
                                          QStringLiteral("cambios"));
}

QString conflictText(const QStringList &paths)
{
    if (paths.size() == 1)
        return QStringLiteral("Conflicto: %1 cambió en el servidor; no se ha subido")
            .arg(paths.first());
    return QStringLiteral("Conflicto: %1 cambiaron en el servidor; no se han subido")
        .arg(Counts::of(quint64(paths.size()), QStringLiteral("archivo"),
                        QStringLiteral("archivos")));
}

QString updatedText(const SyncPlan &plan, const SyncResult &result)
{
    QStringList files, folders, deleted;
    // A row counts only once the result confirms its path, so planned work that did not go through
    // is not announced. Rows of other kinds match neither test and are left out.
    for (const SyncAction &row : plan.actions) {
        if (row.kind == SyncAction::Kind::deleteRemote && result.removed.contains(row.path))
            deleted << row.path;
        else if (row.kind == SyncAction::Kind::upload && result.settled.contains(row.path))
            (row.folder ? folders : files) << row.path;
    }
    const qsizetype total = files.size() + folders.size() + deleted.size();
    if (total == 0)
        return {};
    // Exactly one of the three lists holds the path here, so with deleted empty, files + folders
    // has a first element.
    if (total == 1)
        return deleted.isEmpty()
                   ? QStringLiteral("Actualizado en el servidor: %1").arg((files + folders).first())
                   : QStringLiteral("Borrado en el servidor: %1").arg(deleted.first());
    QString text;
    // Folders are told of only when no file went up: 3 files and 2 folders read "Actualizados 3
    // archivos en el servidor".
    if (!files.isEmpty())
        text = files.size() == 1 ? QStringLiteral("Actualizado 1 archivo en el servidor")
                                 : QStringLiteral("Actualizados %1 archivos en el servidor")
                                       .arg(Counts::grouped(quint64(files.size())));
    else if (!folders.isEmpty())
        text = folders.size() == 1 ? QStringLiteral("Creada 1 carpeta en el servidor")
                                   : QStringLiteral("Creadas %1 carpetas en el servidor")
                                         .arg(Counts::grouped(quint64(folders.size())));
    if (deleted.isEmpty())
        return text;
    const QString gone =
        Counts::of(quint64(deleted.size()), QStringLiteral("borrado"), QStringLiteral("borrados"));
    // The text is still empty when the run only deleted, and then at least two paths, as a single
    // one returned above: "En el servidor: 2 borrados".
    return text.isEmpty() ? QStringLiteral("En el servidor: %1").arg(gone)
                          : text + QStringLiteral("; ") + gone;
}

} // namespace KeepUpdatedTexts
