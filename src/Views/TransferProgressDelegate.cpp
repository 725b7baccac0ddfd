/*
 * Paints a valid percentage as a progress bar over the cell's normal background and leaves cells
 * without one to the base class.
 */
#include "TransferProgressDelegate.h"

#include <QApplication>
#include <QPainter>
#include <QStyleOptionProgressBar>

void TransferProgressDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                     const QModelIndex &index) const
{
    const QVariant percent = index.data(Qt::UserRole);
    if (!percent.isValid())
        return QStyledItemDelegate::paint(painter, option, index);
    // The row's selection shows behind the bar as in the other columns.
    QStyleOptionViewItem background = option;
    // Fills in the selection, colours and text of the cell; the text is then cleared, because the
    // bar draws it itself and it would otherwise appear twice.
    initStyleOption(&background, index);
    background.text.clear();
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

    QStyleOptionProgressBar bar;
    bar.rect = option.rect.adjusted(3, 3, -3, -3);
    bar.minimum = 0;
    bar.maximum = 100;
    bar.progress = percent.toInt();
    bar.text = index.data(Qt::DisplayRole).toString();
    bar.textVisible = true;
    bar.textAlignment = Qt::AlignCenter;
    // State_Horizontal is needed for styles that read the bar's direction from the state.
    bar.state = option.state | QStyle::State_Horizontal;
    bar.palette = option.palette;
    bar.fontMetrics = option.fontMetrics;
    style->drawControl(QStyle::CE_ProgressBar, &bar, painter, widget);
}
