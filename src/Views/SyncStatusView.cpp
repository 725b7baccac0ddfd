/*
 * Shows KeepUpdated's current message beside a small icon. The constructor builds the row and
 * connects messageChanged to refresh(), which copies the text and hides the whole widget, icon
 * included, when the message is empty.
 */
#include "SyncStatusView.h"

#include "ElidedLabel.h"
#include "Icons.h"
#include "Stores/KeepUpdated.h"

#include <QHBoxLayout>
#include <QLabel>

SyncStatusView::SyncStatusView(KeepUpdated &keepUpdated, QWidget *parent)
    : QWidget(parent), m_keepUpdated(keepUpdated), m_text(new ElidedLabel(this))
{
    setObjectName(QStringLiteral("syncStatusView"));
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    setFont(small);
    auto *icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("syncStatusIcon"));
    icon->setPixmap(Icons::sync().pixmap(14, 14));
    icon->setAccessibleName(QStringLiteral("Mantener actualizado"));
    m_text->setObjectName(QStringLiteral("syncStatusText"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(icon);
    layout->addWidget(m_text, 1);
    connect(&m_keepUpdated, &KeepUpdated::messageChanged, this, &SyncStatusView::refresh);
    // The signal tells of later changes only; this first call shows a message that already stands,
    // or hides the row.
    refresh();
}

void SyncStatusView::refresh()
{
    m_text->setText(m_keepUpdated.message());
    setVisible(!m_keepUpdated.message().isEmpty());
}
