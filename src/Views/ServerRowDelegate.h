#pragma once

#include <QStyledItemDelegate>

// Draws a server row in two lines: the title in medium weight, the connection below it,
// smaller and dimmed. The texts come from the model, where assistive tools read them too.
class ServerRowDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    static QFont titleFont(const QFont &base);
    static QFont detailFont(const QFont &base);
};
