/*
 * Fills the sidebar's tree with places and recent folders, and turns clicks, keys, context menus
 * and drops on its rows into calls on the tab's model or requests about a pair. A row carries an
 * action number and, where it needs one, a path or pair id in its item data; activate, folderOf
 * and eventFilter read these back. The recent and synchronization sections are deleted and built
 * anew when a connected signal reports a change. m_dropItem may point into either of them, so a
 * rebuild has to call setDropItem(nullptr) before it deletes the section.
 */
#include "BrowserSidebar.h"

#include "BrowserSidebarRows.h"
#include "EntryDrop.h"
#include "Icons.h"
#include "Stores/AppModel.h"
#include "Stores/KeepUpdated.h"
#include "Stores/SyncPairStore.h"
#include "Stores/TabModel.h"

#include <QContextMenuEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QSet>
#include <QTreeWidget>
#include <QVBoxLayout>

using namespace SidebarRows;

BrowserSidebar::BrowserSidebar(TabModel &model, QWidget *parent)
    : QWidget(parent), m_model(model), m_title(new QLabel(this)), m_tree(new QTreeWidget(this))
{
    setObjectName(QStringLiteral("browserSidebar"));
    m_title->setObjectName(QStringLiteral("browserTitle"));
    m_title->setTextFormat(Qt::PlainText);
    QFont titleFont = m_title->font();
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    // Called once by hand as well, since the signal reports only later changes; without a
    // connection the title reads SFTP.
    const auto showTitle = [this] {
        const ConnectionState &state = m_model.connectionState();
        m_title->setText(state.isConnected() ? state.label() : QStringLiteral("SFTP"));
    };
    showTitle();
    connect(&m_model, &TabModel::connectionStateChanged, this, showTitle);

    m_tree->setObjectName(QStringLiteral("browserPlaces"));
    m_tree->setAccessibleName(QStringLiteral("Ubicaciones"));
    m_tree->setHeaderHidden(true);
    m_tree->setRootIsDecorated(false);
    m_tree->setSelectionMode(QAbstractItemView::NoSelection);
    m_tree->setFrameShape(QFrame::NoFrame);
    m_tree->setBackgroundRole(QPalette::Window);
    m_tree->setIndentation(12);
    // This stops the user from folding a section; setExpanded from code still works.
    m_tree->setItemsExpandable(false);
    // Recent folders under one parent differ at their end: shortened in the middle, as the
    // path bar does, they stay apart. The tooltip and assistive tools get the whole path.
    m_tree->setTextElideMode(Qt::ElideMiddle);
    QTreeWidgetItem *places = section(m_tree, QStringLiteral("Ubicaciones"));
    row(places, QStringLiteral("Raíz"), Icons::drive(), root);
    row(places, QStringLiteral("Carpeta actual"), Icons::folder(), current);
    places->setExpanded(true);
    // One click anywhere on a row acts; Return or Space on the current row does too.
    connect(m_tree, &QTreeWidget::itemClicked, this, &BrowserSidebar::activate);
    // Keys arrive at the tree itself, mouse and drag events at its viewport, so the filter sits on
    // both; without setAcceptDrops the viewport would get no drag events at all.
    m_tree->installEventFilter(this);
    m_tree->viewport()->setAcceptDrops(true);
    m_tree->viewport()->installEventFilter(this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(m_title);
    layout->addWidget(m_tree);

    connect(&m_model, &TabModel::historyChanged, this, &BrowserSidebar::rebuildRecent);
    rebuildRecent();
    // The section depends on the connected server, its saved pairs and which of them are kept up
    // to date, so a change in any of the three rebuilds it.
    connect(&m_model, &TabModel::connectionStateChanged, this, &BrowserSidebar::rebuildSyncs);
    connect(&m_model.app().syncPairs(), &SyncPairStore::pairsChanged, this,
            &BrowserSidebar::rebuildSyncs);
    connect(&m_model.app().keepUpdated(), &KeepUpdated::stateChanged, this,
            &BrowserSidebar::rebuildSyncs);
    rebuildSyncs();
}

void BrowserSidebar::rebuildRecent()
{
    setDropItem(nullptr);
    // Deleting the item takes it out of the tree together with its rows. The pointer is reset at
    // once because an empty history returns early, and the next rebuild would otherwise delete it
    // twice.
    delete m_recent;
    m_recent = nullptr;
    const QStringList &history = m_model.history();
    if (history.isEmpty())
        return;
    m_recent = section(m_tree, QStringLiteral("Recientes"));
    // The history is the way back and holds a folder each time it was left; here each folder
    // comes once, where it was left last.
    QSet<QString> listed;
    // Walks from the newest entry back, and the limit counts distinct folders, so repeats use up
    // no place: a history of /a, /b, /a, /c gives the rows /c, /a, /b.
    for (qsizetype i = history.size() - 1; i >= 0 && listed.size() < recentShown; --i) {
        if (listed.contains(history.at(i)))
            continue;
        listed.insert(history.at(i));
        row(m_recent, history.at(i), Icons::recent(), recent, history.at(i));
    }
    m_recent->setExpanded(true);
}

// A section's title has no action stored, so its data read as 0 and a click on it does nothing.
void BrowserSidebar::activate(QTreeWidgetItem *item)
{
    switch (item->data(0, actionRole).toInt()) {
    case root:
        m_model.load(QStringLiteral("/"), true);
        break;
    case current:
        m_model.refresh();
        break;
    case recent:
        // The path is taken out of the item as a value before the call, so it stays valid even if
        // a history change deletes this row meanwhile.
        m_model.load(item->data(0, pathRole).toString(), true);
        break;
    case syncPair:
        emit syncRunRequested(item->data(0, pairRole).toUuid());
        break;
    default:
        break;
    }
}

QString BrowserSidebar::folderOf(const QTreeWidgetItem *item) const
{
    // No item, a title (0) and a synchronization's row all end in the default case, so none of
    // them names a folder.
    switch (item ? item->data(0, actionRole).toInt() : 0) {
    case root:
        return QStringLiteral("/");
    case current:
        return m_model.currentPath();
    case recent:
        return item->data(0, pathRole).toString();
    default:
        return {};
    }
}

// Keeps at most one row tinted: the old one gets its default background back through an empty
// QVariant before the new one takes the highlight colour at a quarter of full opacity. The old
// item is written to here, so it must still exist.
void BrowserSidebar::setDropItem(QTreeWidgetItem *item)
{
    if (item == m_dropItem)
        return;
    if (m_dropItem)
        m_dropItem->setData(0, Qt::BackgroundRole, QVariant());
    m_dropItem = item;
    if (item) {
        QColor accent = m_tree->palette().color(QPalette::Highlight);
        accent.setAlphaF(0.25f);
        item->setBackground(0, accent);
    }
}

// Returns true when the event is dealt with and the tree must not see it; drags that carry no
// entries are left to the tree.
bool BrowserSidebar::takeDrop(QEvent *event)
{
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // One cast serves both types, as QDragEnterEvent derives from QDragMoveEvent.
        auto *drag = static_cast<QDragMoveEvent *>(event);
        if (!EntryDrop::carriesEntries(drag->mimeData()))
            return false;
        QTreeWidgetItem *item = m_tree->itemAt(drag->position().toPoint());
        const bool offered = EntryDrop::offer(drag, m_model, folderOf(item));
        setDropItem(offered ? item : nullptr);
        // Taken over the whole list: the next place under the pointer may take the rows.
        if (event->type() == QEvent::DragEnter)
            drag->accept();
        return true;
    }
    case QEvent::DragLeave:
        setDropItem(nullptr);
        return false;
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        // Cleared before the data are looked at, so the highlight goes whether or not the drop is
        // taken.
        setDropItem(nullptr);
        if (!EntryDrop::carriesEntries(drop->mimeData()))
            return false;
        // The target is looked up again from the drop's own position, since m_dropItem has just
        // been reset.
        EntryDrop::deliver(drop, m_model, folderOf(m_tree->itemAt(drop->position().toPoint())));
        return true;
    }
    default:
        return false;
    }
}

bool BrowserSidebar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_tree->viewport() && takeDrop(event))
        return true;
    if ((watched == m_tree || watched == m_tree->viewport()) &&
        event->type() == QEvent::ContextMenu) {
        auto *menuEvent = static_cast<QContextMenuEvent *>(event);
        // A menu asked for with the mouse belongs to the row under the pointer, one asked for by
        // key to the current row. The global position is mapped because the event may come from
        // the tree or from its viewport, whose coordinates differ.
        const QTreeWidgetItem *item =
            menuEvent->reason() == QContextMenuEvent::Mouse
                ? m_tree->itemAt(m_tree->viewport()->mapFromGlobal(menuEvent->globalPos()))
                : m_tree->currentItem();
        if (!item || item->data(0, actionRole).toInt() != syncPair)
            return false;
        // By key there is no useful pointer position, so the menu opens at the row's lower left
        // corner.
        const QPoint at =
            menuEvent->reason() == QContextMenuEvent::Mouse
                ? menuEvent->globalPos()
                : m_tree->viewport()->mapToGlobal(m_tree->visualItemRect(item).bottomLeft());
        openSyncMenu(item->data(0, pairRole).toUuid(), at);
        return true;
    }
    if (watched == m_tree && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) &&
            m_tree->currentItem()) {
            activate(m_tree->currentItem());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
