#pragma once

#include <QStyledItemDelegate>

// Draws the progress column of the transfer panel as a bar, with the column's text on it; a
// row without a known percentage shows its text alone.
class TransferProgressDelegate final : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
};
