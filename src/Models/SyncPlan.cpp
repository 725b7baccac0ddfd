/*
 * Works out what a synchronization plan will really do and puts it into words for the user.
 * `effective` reduces a row, its tick and the choice made for a conflict to one kind of work, or
 * to nothing. `summary` and `deletes` both go through it, so the text and the question whether
 * anything is deleted agree on each row.
 */
#include "SyncPlan.h"

#include "Counts.h"

#include <QLocale>
#include <array>

// Empty has two meanings: the row is not included, or it is a conflict nobody has settled. A
// caller that must tell them apart tests `included` first, as `summary` does.
std::optional<SyncAction::Kind> SyncAction::effective() const
{
    if (!included)
        return std::nullopt;
    if (kind != Kind::conflict)
        return kind;
    // The chosen side wins even when it no longer has the entry: sending an absent local file up
    // means deleting the remote one. The next test is the mirror case.
    if (resolution == Kind::upload && !local)
        return Kind::deleteRemote;
    if (resolution == Kind::download && !remote)
        return Kind::deleteLocal;
    return resolution;
}

QString SyncAction::label(Kind kind)
{
    switch (kind) {
    case Kind::upload:
        return QStringLiteral("Subir");
    case Kind::download:
        return QStringLiteral("Bajar");
    case Kind::deleteRemote:
        return QStringLiteral("Borrar en el servidor");
    case Kind::deleteLocal:
        return QStringLiteral("Borrar aquí");
    case Kind::conflict:
        return QStringLiteral("Conflicto");
    }
    return {};
}

namespace {

struct Group
{
    quint64 files = 0;
    quint64 folders = 0;
    quint64 bytes = 0;
};

// The order matters twice: `summary` lists its groups in it, and it indexes them by the number of
// the kind, so each kind must stand at the position of its own enumerator value.
constexpr std::array kinds{SyncAction::Kind::upload, SyncAction::Kind::download,
                           SyncAction::Kind::deleteRemote, SyncAction::Kind::deleteLocal};

QString purpose(SyncAction::Kind kind)
{
    switch (kind) {
    case SyncAction::Kind::upload:
        return QStringLiteral("para subir");
    case SyncAction::Kind::download:
        return QStringLiteral("para bajar");
    case SyncAction::Kind::deleteRemote:
        return QStringLiteral("para borrar en el servidor");
    case SyncAction::Kind::deleteLocal:
        return QStringLiteral("para borrar aquí");
    case SyncAction::Kind::conflict:
        break;
    }
    return {};
}

} // namespace

QString SyncPlan::summary() const
{
    std::array<Group, kinds.size()> groups{};
    quint64 unsettled = 0;
    bool anything = false;
    for (const SyncAction &action : actions) {
        if (!action.included)
            continue;
        // Set before the conflict test, so a plan whose only included rows are unsettled conflicts
        // still gets a summary.
        anything = true;
        const std::optional<SyncAction::Kind> kind = action.effective();
        if (!kind) {
            ++unsettled;
            continue;
        }
        Group &group = groups.at(std::size_t(*kind));
        if (action.folder) {
            ++group.folders;
            continue;
        }
        ++group.files;
        // The side the bytes come from. Deletions add sizes here too, but only copies show theirs.
        // A file of unknown size counts as a file and adds no bytes.
        const std::optional<SyncEntry> &source =
            *kind == SyncAction::Kind::upload ? action.local : action.remote;
        if (source && source->size)
            group.bytes += *source->size;
    }
    if (actions.isEmpty())
        return QStringLiteral("Las dos carpetas son iguales.");
    if (!anything)
        return QStringLiteral("Ninguna fila marcada.");

    QStringList parts;
    // "12 archivos para subir; 2 para borrar en el servidor": a group of files only after
    // another one leaves the noun to the one before it.
    bool filesBefore = false;
    // Empty groups are skipped without touching `filesBefore`, so 12 uploads and 2 remote
    // deletions share the noun although no downloads lie between them. A group with folders clears
    // it, and the next one names its files again.
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        const Group &group = groups.at(i);
        if (group.files == 0 && group.folders == 0)
            continue;
        QString part;
        if (group.folders == 0 && filesBefore)
            part = Counts::grouped(group.files);
        else if (group.folders == 0)
            part = Counts::of(group.files, QStringLiteral("archivo"), QStringLiteral("archivos"));
        else if (group.files == 0)
            part = Counts::of(group.folders, QStringLiteral("carpeta"), QStringLiteral("carpetas"));
        else
            part = Counts::of(group.files, QStringLiteral("archivo"), QStringLiteral("archivos")) +
                   QStringLiteral(" y ") +
                   Counts::of(group.folders, QStringLiteral("carpeta"), QStringLiteral("carpetas"));
        part += u' ' + purpose(kinds.at(i));
        const bool copies =
            kinds.at(i) == SyncAction::Kind::upload || kinds.at(i) == SyncAction::Kind::download;
        // `formattedDataSize` takes a signed number, so the total is capped at the largest one
        // instead of turning negative.
        if (copies && group.files > 0)
            part += QStringLiteral(", ") +
                    QLocale().formattedDataSize(
                        qint64(std::min<quint64>(group.bytes, quint64(INT64_MAX))), 1,
                        QLocale::DataSizeSIFormat);
        parts << part;
        filesBefore = group.folders == 0;
    }
    if (unsettled > 0)
        parts << Counts::of(unsettled, QStringLiteral("conflicto sin resolver"),
                            QStringLiteral("conflictos sin resolver"));
    return parts.join(QStringLiteral("; "));
}

// Counts a conflict settled towards the side that lacks the entry, and passes over rows not
// included. An empty `effective` equals neither kind.
bool SyncPlan::deletes() const
{
    for (const SyncAction &action : actions) {
        const std::optional<SyncAction::Kind> kind = action.effective();
        if (kind == SyncAction::Kind::deleteRemote || kind == SyncAction::Kind::deleteLocal)
            return true;
    }
    return false;
}
