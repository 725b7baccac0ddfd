/*
 * Turns a tab's listing into a flat table of name, size and date. A change in the tab runs a full
 * reset, which takes the entries and the visible positions together; after that each cell is
 * answered from this snapshot, not from the tab itself. A row number is therefore a position in
 * m_rows, whose value leads to the entry in m_items, and the two lists are only valid as a pair.
 */
#include "FileTableModel.h"

#include "Icons.h"
#include "Models/RemoteName.h"
#include "PlainTip.h"
#include "Stores/TabModel.h"

#include <QLocale>
#include <limits>

FileTableModel::FileTableModel(TabModel &model, QObject *parent)
    : QAbstractTableModel(parent), m_model(model), m_items(model.items()),
      m_rows(model.visibleRows())
{
    // The initialisers above took the first snapshot, so only later changes need a reload.
    connect(&m_model, &TabModel::itemsChanged, this, &FileTableModel::reload);
    connect(&m_model, &TabModel::searchTextChanged, this, &FileTableModel::reload);
    connect(&m_model, &TabModel::showHiddenFilesChanged, this, &FileTableModel::reload);
}

void FileTableModel::reload()
{
    // Both lists change inside one reset: new positions over old entries would show the wrong
    // entry or run past the end. Indexes that views held before are invalid afterwards.
    beginResetModel();
    m_items = m_model.items();
    m_rows = m_model.visibleRows();
    endResetModel();
}

int FileTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int FileTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString FileTableModel::sizeText(const RemoteItem &item)
{
    // The test is for a missing size, not for zero: an empty file still gets its 0 formatted.
    if (item.isDirectory || !item.size())
        return QStringLiteral("—");
    return bytesText(*item.size());
}

QString FileTableModel::bytesText(quint64 bytes)
{
    // The formatter takes a signed count: larger sizes show as the largest it takes.
    const quint64 limit = static_cast<quint64>(std::numeric_limits<qint64>::max());
    // Without the limit a count above 9223372036854775807 would turn negative in the cast. 1500
    // passes unchanged and shows as 1.5 kB, with the locale's decimal sign.
    return QLocale().formattedDataSize(static_cast<qint64>(std::min(bytes, limit)), 1,
                                       QLocale::DataSizeSIFormat);
}

QString FileTableModel::dateText(const RemoteItem &item)
{
    if (!item.modificationDate())
        return QStringLiteral("—");
    return QLocale().toString(item.modificationDate()->toLocalTime(), QLocale::ShortFormat);
}

QVariant FileTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const RemoteItem &item = itemAt(index.row());
    switch (role) {
    // Asks this method again for the accessible text, so the tip of a link shows its target too.
    case Qt::ToolTipRole:
        return plainTip(data(index, Qt::AccessibleTextRole).toString());
    case Qt::AccessibleTextRole:
        // A link says where it leads, to the pointer and to assistive tools.
        if (index.column() == NameColumn && item.isLink)
            return QStringLiteral("%1 → %2").arg(RemoteName::displayed(item.name),
                                                 item.linkTarget().isEmpty()
                                                     ? QStringLiteral("(enlace)")
                                                     : RemoteName::displayed(item.linkTarget()));
        [[fallthrough]];
    case Qt::DisplayRole:
        switch (index.column()) {
        case NameColumn:
            // A name that is not valid text shows its undecodable bytes as "�".
            return RemoteName::displayed(item.name);
        case SizeColumn:
            return sizeText(item);
        case DateColumn:
            return dateText(item);
        }
        break;
    case Qt::DecorationRole:
        if (index.column() == NameColumn) {
            // Made at the first request and shared by all rows, since linked() paints five pixmaps
            // for each icon.
            static const QIcon folder = Icons::folder();
            static const QIcon file = Icons::file();
            static const QIcon folderLink = Icons::linked(folder);
            static const QIcon fileLink = Icons::linked(file);
            if (item.isLink)
                return item.isDirectory ? folderLink : fileLink;
            return item.isDirectory ? folder : file;
        }
        break;
    case Qt::ForegroundRole:
        if (index.column() != NameColumn)
            return QPalette().brush(QPalette::PlaceholderText);
        break;
    case Qt::TextAlignmentRole:
        if (index.column() == SizeColumn)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        break;
    default:
        break;
    }
    return {};
}

QVariant FileTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case NameColumn:
        return QStringLiteral("Nombre");
    case SizeColumn:
        return QStringLiteral("Tamaño");
    case DateColumn:
        return QStringLiteral("Modificado");
    }
    return {};
}

Qt::ItemFlags FileTableModel::flags(const QModelIndex &index) const
{
    // There is no drop flag: FileTable overrides the drop events and finds the folder row itself.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled
                           : Qt::NoItemFlags;
}

int FileTableModel::rowOf(const QString &path) const
{
    // Searches the visible rows only, so an entry of m_items that is not shown gives -1.
    for (int row = 0; row < m_rows.size(); ++row)
        if (itemAt(row).hasPath(path))
            return row;
    return -1;
}
