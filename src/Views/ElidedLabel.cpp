/*
 * Draws one line of text cut in the middle to fit, while QLabel keeps the full string for copying
 * and the tooltip. Nothing shortened is stored: each paint calls shownText(), which measures again
 * for the present width.
 */
#include "ElidedLabel.h"

#include "PlainTip.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QPainter>
#include <QStyle>

ElidedLabel::ElidedLabel(QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    // Ignored lets a layout shrink the label below its sizeHint(), which is as wide as the whole
    // text.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setContextMenuPolicy(Qt::ActionsContextMenu);
    auto *copyAction = new QAction(QStringLiteral("Copiar"), this);
    copyAction->setObjectName(QStringLiteral("copyTextAction"));
    connect(copyAction, &QAction::triggered, this, &ElidedLabel::copy);
    addAction(copyAction);
}

// QLabel::setText() is not virtual: called through a QLabel pointer, it would leave the old
// tooltip in place.
void ElidedLabel::setText(const QString &text)
{
    QLabel::setText(text);
    setToolTip(plainTip(text));
    updateGeometry();
}

QString ElidedLabel::shownText() const
{
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
}

void ElidedLabel::copy() const
{
    QGuiApplication::clipboard()->setText(text());
}

QSize ElidedLabel::minimumSizeHint() const
{
    // Room for "…" and a little either side; the height of one line.
    const QMargins margins = contentsMargins();
    return {fontMetrics().horizontalAdvance(QStringLiteral("x…x")) + margins.left() +
                margins.right(),
            fontMetrics().height() + margins.top() + margins.bottom()};
}

QSize ElidedLabel::sizeHint() const
{
    const QMargins margins = contentsMargins();
    return {fontMetrics().horizontalAdvance(text()) + margins.left() + margins.right(),
            fontMetrics().height() + margins.top() + margins.bottom()};
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    // Drawn through the style so that a disabled label gets its greyed look.
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), int(alignment() | Qt::AlignVCenter), palette(),
                          isEnabled(), shownText(), foregroundRole());
}
