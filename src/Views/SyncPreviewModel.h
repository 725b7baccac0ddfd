#pragma once

#include "Models/SyncPlan.h"

#include <QAbstractTableModel>
#include <QList>
#include <memory>
#include <optional>

// The rows of a comparison's preview, over the plan itself (no copy per row, so 100,000 rows
// cost one list of indices): the box that leaves a row out, what happens to it, its path, and
// both sides' size and date. A conflict's box follows how it was settled; its "Acción" cell is
// the choice ("Subir", "Bajar", "Omitir"). One model shows either the copies and conflicts or
// the deletions, which the preview lists apart.
class SyncPreviewModel final : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column {
        ActionColumn,
        PathColumn,
        LocalSizeColumn,
        LocalDateColumn,
        RemoteSizeColumn,
        RemoteDateColumn,
        ColumnCount
    };
    enum class Rows { changes, deletions };
    // The conflict choices, in the order the editor offers them.
    enum Choice { uploadChoice, downloadChoice, skipChoice };

    SyncPreviewModel(std::shared_ptr<SyncPlan> plan, Rows rows, QObject *parent = nullptr);
    Q_DISABLE_COPY_MOVE(SyncPreviewModel)

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    const SyncAction &actionAt(int row) const;
    // Settles every conflict among `rows` the same way; other rows are left as they are.
    void settle(const QList<int> &rows, Choice choice);
    static QString choiceText(Choice choice);
    // "Subir", "Bajar", "Omitir" as the preview writes a conflict's state.
    static QString actionText(const SyncAction &action);

signals:
    // A box or a conflict's choice changed: the summary is no longer right.
    void choicesChanged();

private:
    SyncAction &mutableAt(int row);

    std::shared_ptr<SyncPlan> m_plan;
    QList<qsizetype> m_rows; // where each row's action stands in the plan
};
