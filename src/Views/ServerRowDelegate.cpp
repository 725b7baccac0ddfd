/*
 * Paints each row in two passes: the style draws the item without its text, then the title and the
 * detail line are drawn over it. `paint` and `sizeHint` derive their fonts from the same two
 * helpers and share the same spacing constants, so a change to either must keep both in step or
 * the second line gets cut off.
 */
#include "ServerRowDelegate.h"

#include "ServerListModel.h"

#include <QApplication>
#include <QPainter>

namespace {
constexpr int padding = 6;
constexpr int lineGap = 2;
} // namespace

QFont ServerRowDelegate::titleFont(const QFont &base)
{
    QFont font = base;
    font.setWeight(QFont::Medium);
    return font;
}

QFont ServerRowDelegate::detailFont(const QFont &base)
{
    QFont font = base;
    // Relative to the view's font, so both lines grow together: a base of 10 points gives 8.5
    // here.
    font.setPointSizeF(base.pointSizeF() * 0.85);
    return font;
}

void ServerRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const
{
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    // The style still draws the background, selection and focus, but no text; otherwise the title
    // would appear twice, once in the style's own place.
    background.text.clear();
    QStyle *style = option.widget ? option.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, option.widget);

    const bool selected = option.state & QStyle::State_Selected;
    const QPalette::ColorRole textRole = selected ? QPalette::HighlightedText : QPalette::Text;
    // The left side gets 8 pixels and the other three 6. Both lines are elided to this width, so
    // long names end in an ellipsis inside the row.
    const QRect area = option.rect.adjusted(padding + 2, padding, -padding, -padding);
    const QFont title = titleFont(option.font);
    const QFont detail = detailFont(option.font);
    const int titleHeight = QFontMetrics(title).height();

    painter->save();
    painter->setFont(title);
    painter->setPen(option.palette.color(textRole));
    painter->drawText(QRect(area.left(), area.top(), area.width(), titleHeight),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(title).elidedText(index.data(Qt::DisplayRole).toString(),
                                                     Qt::ElideRight, area.width()));
    painter->setFont(detail);
    QColor dimmed = option.palette.color(textRole);
    // The dimmed colour is meant for the normal background; on a selected row the detail keeps the
    // highlighted text colour, like the title.
    if (!selected)
        dimmed = option.palette.color(QPalette::PlaceholderText);
    painter->setPen(dimmed);
    const int top = area.top() + titleHeight + lineGap;
    painter->drawText(
        QRect(area.left(), top, area.width(), QFontMetrics(detail).height()),
        Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetrics(detail).elidedText(index.data(ServerListModel::DetailRole).toString(),
                                        Qt::ElideRight, area.width()));
    painter->restore();
}

QSize ServerRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // Both line heights, the gap and the padding above and below: with fonts 18 and 15 pixels
    // high, 18 + 2 + 15 + 12 = 47.
    const int height = QFontMetrics(titleFont(option.font)).height() + lineGap +
                       QFontMetrics(detailFont(option.font)).height() + 2 * padding;
    return {200, height};
}
