#pragma once

#include "Models/RemoteItem.h"

#include <QAbstractTableModel>

class TabModel;

// The model's visible entries as table rows: name with its icon, size and modification date.
// Reset whenever the listing, the search text or the hidden-files switch changes; cells are
// formatted only when the table asks for them, so a folder of 100,000 entries stays quick.
class FileTableModel final : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { NameColumn, SizeColumn, DateColumn, ColumnCount };

    explicit FileTableModel(TabModel &model, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    const RemoteItem &itemAt(int row) const { return m_items.at(m_rows.at(row)); }
    // The row of the entry with this path, or -1.
    int rowOf(const QString &path) const;

    static QString sizeText(const RemoteItem &item);
    // A byte count in decimal units, as the table and the properties write it ("1,2 kB").
    static QString bytesText(quint64 bytes);
    static QString dateText(const RemoteItem &item);

private:
    void reload();

    TabModel &m_model;
    // The model's listing as it was at the last reset, shared with the model rather than
    // copied, and where the rows shown stand in it.
    QList<RemoteItem> m_items;
    QList<qsizetype> m_rows;
};
