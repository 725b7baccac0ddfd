#include "EditStatusView.h"

#include "Icons.h"
#include "Stores/RemoteEditStore.h"

#include <QHBoxLayout>
#include <QLabel>

EditStatusView::EditStatusView(RemoteEditStore &store, QWidget *parent)
    : QWidget(parent), m_store(store), m_text(new QLabel(this))
{
    setObjectName(QStringLiteral("editStatusView"));
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    setFont(small);
    auto *icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("editStatusIcon"));
    icon->setPixmap(Icons::edit().pixmap(14, 14));
    icon->setAccessibleName(QStringLiteral("Edición remota"));
    m_text->setObjectName(QStringLiteral("editStatusText"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(icon);
    layout->addWidget(m_text, 1);
    connect(&m_store, &RemoteEditStore::messageChanged, this, &EditStatusView::refresh);
    refresh();
}

void EditStatusView::refresh()
{
    m_text->setText(m_store.message());
    setVisible(!m_store.message().isEmpty());
}
