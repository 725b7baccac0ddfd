/*
 * Shows the edit store's message on one line, with two buttons for resolving a conflict. Both
 * store signals lead to refresh(), which sets the whole view from the store's present state, so
 * their order does not matter. "Sobrescribir" goes straight to the store, while "Guardar como…"
 * first asks for a name.
 */
#include "EditStatusView.h"

#include "ElidedLabel.h"
#include "Icons.h"
#include "NameSheet.h"
#include "Stores/RemoteEditStore.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

EditStatusView::EditStatusView(RemoteEditStore &store, QWidget *parent)
    : QWidget(parent), m_store(store), m_text(new ElidedLabel(this)),
      m_overwrite(new QPushButton(QStringLiteral("Sobrescribir"), this)),
      m_saveAs(new QPushButton(QStringLiteral("Guardar como…"), this))
{
    setObjectName(QStringLiteral("editStatusView"));
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    // Set on the parent so that the text and the buttons inherit it: 10 points become 8.5.
    setFont(small);
    auto *icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("editStatusIcon"));
    icon->setPixmap(Icons::edit().pixmap(14, 14));
    icon->setAccessibleName(QStringLiteral("Edición remota"));
    m_text->setObjectName(QStringLiteral("editStatusText"));
    m_overwrite->setObjectName(QStringLiteral("overwriteButton"));
    m_overwrite->setAccessibleName(m_overwrite->text());
    m_overwrite->setToolTip(QStringLiteral("Sube tu versión sobre la del servidor"));
    m_saveAs->setObjectName(QStringLiteral("saveAsButton"));
    m_saveAs->setAccessibleName(m_saveAs->text());
    m_saveAs->setToolTip(QStringLiteral("Sube tu versión con otro nombre en la misma carpeta"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(icon);
    // The text takes all the width that the icon and the buttons leave.
    layout->addWidget(m_text, 1);
    layout->addWidget(m_overwrite);
    layout->addWidget(m_saveAs);
    connect(m_overwrite, &QPushButton::clicked, &m_store, &RemoteEditStore::overwrite);
    connect(m_saveAs, &QPushButton::clicked, this, &EditStatusView::askNewName);
    connect(&m_store, &RemoteEditStore::messageChanged, this, &EditStatusView::refresh);
    connect(&m_store, &RemoteEditStore::conflictChanged, this, &EditStatusView::refresh);
    refresh();
}

void EditStatusView::refresh()
{
    m_text->setText(m_store.message());
    m_overwrite->setVisible(m_store.hasConflict());
    m_saveAs->setVisible(m_store.hasConflict());
    // The message decides for the whole line: without one the buttons are hidden too, even during
    // a conflict.
    setVisible(!m_store.message().isEmpty());
}

void EditStatusView::askNewName()
{
    // Only one sheet at a time. The guarded pointer turns null when a sheet is destroyed, so this
    // does not reach a deleted one.
    if (m_sheet)
        m_sheet->close();
    m_sheet = new NameSheet(QStringLiteral("Guardar como"), m_store.conflictName(), this);
    // Connected to the store directly: the name confirmed in the sheet goes there without passing
    // through this view.
    connect(m_sheet, &NameSheet::confirmed, &m_store, &RemoteEditStore::saveAs);
    m_sheet->open();
}
