/*
 * Keeps one page per TabModel of the AppModel and shows each connection's state in its tab. The
 * AppModel leads: its signals add, remove and bring forward pages, while a close click here only
 * emits closeRequested, and the page goes when tabRemoved comes back. Each page carries its
 * TabModel as a property, through which indexes and models are matched. An event filter on the tab
 * bar handles entries dragged onto a tab and middle clicks.
 */
#include "ServerTabs.h"

#include "ContentView.h"
#include "EntryDrop.h"
#include "Icons.h"
#include "PlainTip.h"
#include "Stores/AppModel.h"
#include "Stores/TabModel.h"

#include <QDropEvent>
#include <QMouseEvent>
#include <QTabBar>

namespace {

// Written by add() and read by tabModel(); both must use the same key or no page finds its model.
const char *const tabProperty = "quorvelTab";

} // namespace

ServerTabs::ServerTabs(AppModel &model, KeychainStore &keychain, QWidget *parent)
    : QTabWidget(parent), m_model(model), m_keychain(keychain)
{
    setObjectName(QStringLiteral("serverTabs"));
    setAccessibleName(QStringLiteral("Pestañas"));
    tabBar()->setObjectName(QStringLiteral("serverTabBar"));
    tabBar()->setAccessibleName(QStringLiteral("Pestañas de servidores"));
    // One tab looks as the window always did: no bar at all.
    setTabBarAutoHide(true);
    setDocumentMode(true);
    setTabsClosable(true);
    setMovable(false);
    setUsesScrollButtons(true);
    tabBar()->setExpanding(false);
    tabBar()->setElideMode(Qt::ElideRight);
    // The tab bar takes no focus: Tab goes through the screen, Ctrl+Tab through the tabs.
    tabBar()->setFocusPolicy(Qt::NoFocus);
    // Drags and clicks on the tabs are delivered to the bar, not to this widget, so they have to
    // be caught there.
    tabBar()->installEventFilter(this);
    tabBar()->setAcceptDrops(true);
    // Holding a drag over another tab for 700 ms brings that tab to the front.
    m_dragSwitch.setSingleShot(true);
    m_dragSwitch.setInterval(700);
    connect(&m_dragSwitch, &QTimer::timeout, this, [this] {
        // Tabs may have gone while the timer ran, so the index is checked again.
        if (m_dragIndex >= 0 && m_dragIndex < count())
            setCurrentIndex(m_dragIndex);
    });
    // Existing tabs are added before currentChanged is connected below, so building them moves no
    // focus and emits no currentTabChanged. Each becomes current as it is added, which leaves the
    // last one in front.
    for (TabModel *tab : m_model.tabs())
        add(tab);
    connect(&m_model, &AppModel::tabAdded, this, &ServerTabs::add);
    connect(&m_model, &AppModel::tabRemoved, this, &ServerTabs::remove);
    connect(&m_model, &AppModel::tabWanted, this, &ServerTabs::show);
    connect(this, &QTabWidget::tabCloseRequested, this, [this](int index) {
        if (TabModel *tab = tabModel(index))
            emit closeRequested(tab);
    });
    // When the last page goes the index is -1: tabModel() gives null and nothing is emitted.
    connect(this, &QTabWidget::currentChanged, this, [this](int index) {
        if (TabModel *tab = tabModel(index)) {
            if (QWidget *content = widget(index))
                content->setFocus();
            emit currentTabChanged(tab);
        }
    });
}

// The static cast holds because add() stores nothing but TabModels under this key. An index
// outside the range has no widget and gives null.
TabModel *ServerTabs::tabModel(int index) const
{
    QWidget *content = widget(index);
    return content ? static_cast<TabModel *>(content->property(tabProperty).value<QObject *>())
                   : nullptr;
}

// Needs at least one tab: with none there is no model to refer to.
TabModel &ServerTabs::current() const
{
    return *tabModel(currentIndex());
}

ContentView *ServerTabs::currentContent() const
{
    return static_cast<ContentView *>(currentWidget());
}

// Compares addresses only and gives -1 for a tab that has no page here.
int ServerTabs::indexOf(const TabModel *tab) const
{
    for (int index = 0; index < count(); ++index)
        if (tabModel(index) == tab)
            return index;
    return -1;
}

void ServerTabs::show(TabModel *tab)
{
    if (const int index = indexOf(tab); index >= 0)
        setCurrentIndex(index);
}

void ServerTabs::add(TabModel *tab)
{
    auto *content = new ContentView(*tab, m_keychain, this);
    content->setProperty(tabProperty, QVariant::fromValue<QObject *>(tab));
    const int index = addTab(content, QString());
    // A style may put the close button on the other side; there is none here then, and this step
    // is skipped.
    if (QWidget *close = tabBar()->tabButton(index, QTabBar::RightSide)) {
        close->setObjectName(QStringLiteral("closeTabButton"));
        close->setAccessibleName(QStringLiteral("Cerrar pestaña"));
        close->setToolTip(QStringLiteral("Cerrar pestaña (Ctrl+W)"));
    }
    // Must follow addTab and the property, since describe() looks the tab up through both.
    describe(tab);
    // Captures the tab and not its index, which shifts when an earlier tab is removed. With the
    // page as context, the connections end with it.
    const auto redescribe = [this, tab] { describe(tab); };
    connect(tab, &TabModel::shownProfileChanged, content, redescribe);
    connect(tab, &TabModel::connectionStateChanged, content, redescribe);
    connect(tab, &TabModel::connectionLostChanged, content, redescribe);
    connect(tab, &TabModel::currentPathChanged, content, redescribe);
    // A new tab is where the user goes next.
    setCurrentIndex(index);
}

void ServerTabs::remove(TabModel *tab)
{
    const int index = indexOf(tab);
    if (index < 0)
        return;
    // Fetched before removeTab(), which takes the page out of the tabs without deleting it;
    // afterwards the index may belong to another page.
    QWidget *content = widget(index);
    removeTab(index);
    // The tab's model goes later: nothing of the view may still listen to it then.
    tab->QObject::disconnect(content);
    // Deletion waits for the event loop, so a handler of the page that is still running can finish
    // first.
    content->deleteLater();
}

void ServerTabs::describe(TabModel *tab)
{
    const int index = indexOf(tab);
    if (index < 0)
        return;
    const std::optional<ServerProfile> &profile = tab->shownProfile();
    if (!profile) {
        setTabText(index, QStringLiteral("Nueva pestaña"));
        setTabToolTip(index, QStringLiteral("Sin conexión"));
        setTabIcon(index, QIcon());
        return;
    }
    // A name that is empty or only spaces gives way to the host.
    QString title = profile->name.trimmed().isEmpty() ? profile->host : profile->name.trimmed();
    // "&" would underline the next letter.
    title.replace(u'&', QStringLiteral("&&"));
    QString state;
    QIcon icon;
    // Connecting comes before lost, so a tab that is reconnecting says "conectando…" even if its
    // connection still counts as lost.
    if (tab->connectionState().isConnecting()) {
        state = QStringLiteral("conectando…");
        icon = Icons::themed("network-transmit-receive", QStyle::SP_BrowserReload);
    } else if (tab->connectionLost()) {
        state = QStringLiteral("conexión perdida");
        icon = Icons::themed("network-error", QStyle::SP_MessageBoxWarning);
    }
    // A server named "Web" reads "Web (conectando…)" meanwhile, and plain "Web" when there is no
    // state to tell.
    setTabText(index, state.isEmpty() ? title : QStringLiteral("%1 (%2)").arg(title, state));
    setTabIcon(index, icon);
    QString tip =
        QStringLiteral("%1@%2:%3").arg(profile->username, profile->host).arg(profile->port);
    // The folder is added only while connected; the state, if there is one, gets a line of its own
    // with a capital first letter.
    if (tab->connectionState().isConnected())
        tip += u'\n' + tab->currentPath();
    if (!state.isEmpty())
        tip += u'\n' + state.left(1).toUpper() + state.mid(1);
    setTabToolTip(index, plainTip(tip));
}

// Returns true when the event has been dealt with here; false leaves it to the tab bar's own
// handling.
bool ServerTabs::takeDrop(QEvent *event)
{
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto *drag = static_cast<QDragMoveEvent *>(event);
        if (!EntryDrop::carriesEntries(drag->mimeData()))
            return false;
        const int index = tabBar()->tabAt(drag->position().toPoint());
        // The target is the folder that the tab under the pointer has open; over the empty part of
        // the bar the move is refused.
        if (TabModel *tab = tabModel(index))
            EntryDrop::offer(drag, *tab, tab->currentPath());
        else
            drag->ignore();
        // The timer starts only when the pointer reaches a different tab. Restarting it on each
        // move would keep it from running out while the hand trembles over the same one.
        if (index != m_dragIndex) {
            m_dragIndex = index;
            if (index >= 0 && index != currentIndex())
                m_dragSwitch.start();
            else
                m_dragSwitch.stop();
        }
        // The bar as a whole takes the drag: the tab under the pointer decides each move.
        if (event->type() == QEvent::DragEnter)
            drag->accept();
        return true;
    }
    case QEvent::DragLeave:
        m_dragSwitch.stop();
        // Forgets the tab, so that coming back to it starts the wait again.
        m_dragIndex = -1;
        return false;
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        // Stopped first, or the tabs could still switch after the drop is over.
        m_dragSwitch.stop();
        m_dragIndex = -1;
        if (!EntryDrop::carriesEntries(drop->mimeData()))
            return false;
        if (TabModel *tab = tabModel(tabBar()->tabAt(drop->position().toPoint())))
            EntryDrop::deliver(drop, *tab, tab->currentPath());
        else
            drop->ignore();
        return true;
    }
    default:
        return false;
    }
}

bool ServerTabs::eventFilter(QObject *watched, QEvent *event)
{
    // Drags of entries end here; other events go on to the checks below.
    if (watched == tabBar() && takeDrop(event))
        return true;
    // A middle click closes a tab, as in the desktop's file managers and browsers.
    if (watched == tabBar() && event->type() == QEvent::MouseButtonRelease) {
        const auto *click = static_cast<QMouseEvent *>(event);
        if (click->button() == Qt::MiddleButton) {
            if (TabModel *tab = tabModel(tabBar()->tabAt(click->position().toPoint())))
                emit closeRequested(tab);
            // A middle release is used up even where there is no tab, so the bar does not see it.
            return true;
        }
    }
    return QTabWidget::eventFilter(watched, event);
}
