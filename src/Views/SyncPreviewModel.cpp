/*
 * Presents one part of a shared SyncPlan as a flat table, either its deletions or everything else,
 * and writes the user's choices straight into the plan. m_rows maps table rows to positions in the
 * plan's actions, so that list must keep its length and order while a model lives. An ordinary
 * action is ticked or not through its included field; a conflict is settled by choosing a side,
 * kept in resolution. setData() handles one cell and settle() a batch, and both emit
 * choicesChanged() for whoever totals the plan.
 */
#include "SyncPreviewModel.h"

#include "FileTableModel.h"
#include "PlainTip.h"

#include <QDateTime>
#include <QLocale>

namespace {

bool deletes(SyncAction::Kind kind)
{
    return kind == SyncAction::Kind::deleteRemote || kind == SyncAction::Kind::deleteLocal;
}

// Empty means that side has no entry; a dash means there is one, but it is not a file or its size
// is not known. A size of 0 is known and is shown as such.
QString sizeText(const std::optional<SyncEntry> &entry)
{
    if (!entry)
        return {};
    if (entry->kind != SyncEntry::Kind::file || !entry->size)
        return QStringLiteral("—");
    return FileTableModel::bytesText(*entry->size);
}

// Empty and dash mean the same as for sizes. The time is held as seconds since the start of 1970
// in UTC and shown in local time.
QString dateText(const std::optional<SyncEntry> &entry)
{
    if (!entry)
        return {};
    if (!entry->modificationTime)
        return QStringLiteral("—");
    return QLocale().toString(QDateTime::fromSecsSinceEpoch(*entry->modificationTime).toLocalTime(),
                              QLocale::ShortFormat);
}

} // namespace

SyncPreviewModel::SyncPreviewModel(std::shared_ptr<SyncPlan> plan, Rows rows, QObject *parent)
    : QAbstractTableModel(parent), m_plan(std::move(plan))
{
    // Split by kind, which nothing in this class changes, so a row does not move to the other
    // table. For the actions upload, deleteLocal, conflict, the changes hold positions 0 and 2 and
    // the deletions position 1.
    const bool wanted = rows == Rows::deletions;
    for (qsizetype i = 0; i < m_plan->actions.size(); ++i)
        if (deletes(m_plan->actions.at(i).kind) == wanted)
            m_rows.append(i);
}

int SyncPreviewModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int SyncPreviewModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

// The row must be in range: neither this nor mutableAt() checks it.
const SyncAction &SyncPreviewModel::actionAt(int row) const
{
    return m_plan->actions.at(m_rows.at(row));
}

SyncAction &SyncPreviewModel::mutableAt(int row)
{
    return m_plan->actions[m_rows.at(row)];
}

QString SyncPreviewModel::choiceText(Choice choice)
{
    switch (choice) {
    case uploadChoice:
        return QStringLiteral("Subir");
    case downloadChoice:
        return QStringLiteral("Bajar");
    case skipChoice:
        break;
    }
    return QStringLiteral("Omitir");
}

QString SyncPreviewModel::actionText(const SyncAction &action)
{
    const QString label = SyncAction::label(action.kind);
    if (action.kind != SyncAction::Kind::conflict || !action.resolution)
        return label;
    return label + QStringLiteral(": ") + SyncAction::label(*action.resolution);
}

QVariant SyncPreviewModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const SyncAction &action = actionAt(index.row());
    const bool conflict = action.kind == SyncAction::Kind::conflict;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        switch (index.column()) {
        case ActionColumn:
            return actionText(action);
        case PathColumn:
            return action.folder ? action.path + u'/' : action.path;
        case LocalSizeColumn:
            return sizeText(action.local);
        case LocalDateColumn:
            return dateText(action.local);
        case RemoteSizeColumn:
            return sizeText(action.remote);
        case RemoteDateColumn:
            return dateText(action.remote);
        default:
            return {};
        }
    // The edit value is a Choice, the same that setData() takes back. An unsettled conflict reads
    // as skipChoice: leaving it out and not having decided are one state.
    case Qt::EditRole:
        if (index.column() == ActionColumn && conflict)
            return !action.resolution                               ? skipChoice
                   : *action.resolution == SyncAction::Kind::upload ? uploadChoice
                                                                    : downloadChoice;
        return {};
    // The box follows effective(), not included, since a conflict can have included set and still
    // no side to take.
    case Qt::CheckStateRole:
        if (index.column() == ActionColumn)
            return action.effective() ? Qt::Checked : Qt::Unchecked;
        return {};
    case Qt::ToolTipRole:
        // The path is shortened in the middle when the column is narrow.
        if (index.column() == PathColumn)
            return plainTip(action.path);
        [[fallthrough]];
    case Qt::AccessibleDescriptionRole:
        if (conflict)
            return plainTip(action.reason + QStringLiteral(". Elige Subir, Bajar u Omitir."));
        return action.reason.isEmpty() ? QVariant() : QVariant(plainTip(action.reason));
    default:
        return {};
    }
}

bool SyncPreviewModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || index.column() != ActionColumn)
        return false;
    SyncAction &action = mutableAt(index.row());
    const bool conflict = action.kind == SyncAction::Kind::conflict;
    if (role == Qt::CheckStateRole) {
        const bool checked = value.toInt() == Qt::Checked;
        if (conflict) {
            // An unsettled conflict has no side to take: its choice settles it.
            if (checked)
                return false;
            // Unticking forgets the side, so bringing the conflict back means choosing again.
            action.resolution.reset();
        } else {
            action.included = checked;
        }
    } else if (role == Qt::EditRole && conflict) {
        const int choice = value.toInt();
        // Set for all three choices: Omitir is told by the empty resolution alone.
        action.included = true;
        if (choice == uploadChoice)
            action.resolution = SyncAction::Kind::upload;
        else if (choice == downloadChoice)
            action.resolution = SyncAction::Kind::download;
        else
            action.resolution.reset();
    } else {
        return false;
    }
    // Only the action cell depends on the choice, so the rest of the row needs no repaint.
    emit dataChanged(index, index);
    emit choicesChanged();
    return true;
}

// Emits choicesChanged() once for the batch: settling 500 conflicts updates 500 cells but has the
// summary recounted a single time. Rows out of range or without a conflict are passed over.
void SyncPreviewModel::settle(const QList<int> &rows, Choice choice)
{
    bool changed = false;
    for (int row : rows) {
        if (row < 0 || row >= rowCount() || actionAt(row).kind != SyncAction::Kind::conflict)
            continue;
        SyncAction &action = mutableAt(row);
        action.included = true;
        if (choice == skipChoice)
            action.resolution.reset();
        else
            action.resolution =
                choice == uploadChoice ? SyncAction::Kind::upload : SyncAction::Kind::download;
        emit dataChanged(index(row, ActionColumn), index(row, ActionColumn));
        changed = true;
    }
    if (changed)
        emit choicesChanged();
}

Qt::ItemFlags SyncPreviewModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == ActionColumn) {
        const SyncAction &action = actionAt(index.row());
        // A conflict is edited rather than ticked. Its box becomes checkable only once a side is
        // chosen, and then only to take that choice back, as setData() refuses the tick.
        if (action.kind != SyncAction::Kind::conflict)
            flags |= Qt::ItemIsUserCheckable;
        else {
            flags |= Qt::ItemIsEditable;
            if (action.resolution)
                flags |= Qt::ItemIsUserCheckable;
        }
    }
    return flags;
}

// The dialog's showRows() also measures these titles to set the column widths, so a longer title
// widens its column.
QVariant SyncPreviewModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal ||
        (role != Qt::DisplayRole && role != Qt::AccessibleTextRole))
        return {};
    switch (section) {
    case ActionColumn:
        return QStringLiteral("Acción");
    case PathColumn:
        return QStringLiteral("Ruta");
    case LocalSizeColumn:
        return QStringLiteral("Tamaño aquí");
    case LocalDateColumn:
        return QStringLiteral("Fecha aquí");
    case RemoteSizeColumn:
        return QStringLiteral("Tamaño en el servidor");
    case RemoteDateColumn:
        return QStringLiteral("Fecha en el servidor");
    default:
        return {};
    }
}
