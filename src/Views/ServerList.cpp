/*
 * Lays out the saved servers as a selectable list with a button to add one above it and a button
 * to import below it. The rows and the selection travel separately: the list model supplies the
 * rows, while the selected profile lives in the `TabModel` and is mirrored into the view. A change
 * on either side is passed to the other, and `m_showingSelection` stops the echo between them.
 * Connecting, deleting and importing are handed straight to the `TabModel`; adding a server is
 * only announced by a signal, for the owner to act on.
 */
#include "ServerList.h"

#include "Icons.h"
#include "ServerListModel.h"
#include "ServerRowDelegate.h"
#include "Stores/TabModel.h"

#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

ServerList::ServerList(TabModel &model, QWidget *parent)
    : QWidget(parent), m_model(model), m_rows(new ServerListModel(model, this)),
      m_list(new QListView(this))
{
    setObjectName(QStringLiteral("serverList"));

    auto *title = new QLabel(QStringLiteral("Servidores"), this);
    title->setObjectName(QStringLiteral("serverListTitle"));
    QFont titleFont = title->font();
    titleFont.setBold(true);
    title->setFont(titleFont);

    auto *add = new QToolButton(this);
    add->setObjectName(QStringLiteral("newServerButton"));
    add->setText(QStringLiteral("Nuevo servidor"));
    add->setToolTip(add->text());
    add->setAccessibleName(add->text());
    add->setIcon(Icons::add());
    add->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    add->setAutoRaise(true);
    connect(add, &QToolButton::clicked, this, &ServerList::newProfileRequested);

    m_list->setObjectName(QStringLiteral("serverListView"));
    m_list->setAccessibleName(QStringLiteral("Servidores"));
    // This comes before the connection to `selectionModel()` further down: setting a model gives
    // the view a new selection model, and a connection made to the earlier one would hear nothing
    // of this list.
    m_list->setModel(m_rows);
    m_list->setItemDelegate(new ServerRowDelegate(m_list));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // With this policy the view emits `customContextMenuRequested` in place of handling the right
    // click itself, which is how `showMenu` gets called.
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setBackgroundRole(QPalette::Window);
    connect(m_list, &QListView::customContextMenuRequested, this, &ServerList::showMenu);

    auto *import = new QToolButton(this);
    import->setObjectName(QStringLiteral("importConfigButton"));
    import->setText(QStringLiteral("Importar de ~/.ssh/config"));
    import->setToolTip(QStringLiteral("Añade un servidor con clave SSH por cada Host de tu "
                                      "configuración de OpenSSH"));
    import->setAccessibleName(import->text());
    import->setAutoRaise(true);
    connect(import, &QToolButton::clicked, &m_model, &TabModel::importSshConfig);

    auto *header = new QHBoxLayout;
    header->addWidget(title);
    header->addStretch();
    header->addWidget(add);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addLayout(header);
    layout->addWidget(m_list);
    layout->addWidget(import, 0, Qt::AlignLeft);

    // Both ways: a click selects the profile in the model, the model's choice selects the row.
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        // The change comes from `showSelection`, so the model already holds this choice. Writing
        // it back would be worse than idle: the step that clears the old row could wipe the
        // profile being shown.
        if (m_showingSelection)
            return;
        // Single selection leaves at most one row here. An empty list means the selection was
        // cleared, and the model is then given no profile at all.
        const QModelIndexList selected = m_list->selectionModel()->selectedRows();
        m_model.setSelectedProfileID(
            selected.isEmpty()
                ? std::nullopt
                : std::optional<QUuid>(
                      selected.first().data(ServerListModel::ProfileIdRole).toUuid()));
    });
    connect(&m_model, &TabModel::selectedProfileIDChanged, this, &ServerList::showSelection);
    // A reset drops the view's selection without emitting `selectionChanged`, so the model keeps
    // its profile and the row has to be selected again, at its new position if it moved.
    connect(m_rows, &QAbstractItemModel::modelReset, this, &ServerList::showSelection);
    showSelection();
}

void ServerList::showSelection()
{
    m_showingSelection = true;
    const std::optional<QUuid> id = m_model.selectedProfileID();
    // -1 covers both no selected profile and one whose id is not among the rows; either way the
    // list ends up with nothing selected.
    const int row = id ? m_rows->rowOf(*id) : -1;
    if (row < 0)
        m_list->selectionModel()->clearSelection();
    else
        m_list->selectionModel()->setCurrentIndex(m_rows->index(row),
                                                  QItemSelectionModel::ClearAndSelect);
    m_showingSelection = false;
}

void ServerList::showMenu(const QPoint &position)
{
    const QModelIndex index = m_list->indexAt(position);
    if (!index.isValid())
        return;
    // Taken by value, since `profileAt` returns a reference into the rows and these may be
    // replaced while the menu is open. The actions below capture their own copies too.
    const ServerProfile profile = m_rows->profileAt(index.row());
    // popup(), never exec(): a connection that succeeds while the menu is open replaces this
    // screen, and a menu running on its stack would return into a deleted widget.
    auto *menu = new QMenu(this);
    // The menu is a child of this widget, so without this each right click would leave another one
    // behind until the whole list is destroyed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setObjectName(QStringLiteral("serverMenu"));
    menu->addAction(QStringLiteral("Conectar"), this,
                    [this, profile] { m_model.connectSaved(profile); })
        ->setObjectName(QStringLiteral("connectServerAction"));
    menu->addAction(QStringLiteral("Eliminar"), this,
                    [this, profile] { m_model.deleteProfile(profile); })
        ->setObjectName(QStringLiteral("deleteServerAction"));
    // The position arrives in the viewport's coordinates, not the list's, so the viewport does the
    // mapping.
    menu->popup(m_list->viewport()->mapToGlobal(position));
}
