#pragma once

#include <QStyledItemDelegate>

// The choice of a conflict row in the preview: a list of "Subir", "Bajar" and "Omitir" made
// only while the row is edited, so a preview of many rows holds no widget per row.
class SyncChoiceDelegate final : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model,
                      const QModelIndex &index) const override;
};
