/*
 * Decides what dragged entries do over a folder and starts the drop. offer() gathers the checks
 * and sets the event's action; deliver() runs them again at the drop, then queues the work on the
 * target tab's model. No state is kept here: everything comes from the event, the two tabs and the
 * folder.
 */
#include "EntryDrop.h"

#include "RemoteDragData.h"
#include "Services/RemotePath.h"
#include "Stores/TabModel.h"

#include <QDropEvent>
#include <QPointer>
#include <algorithm>

Qt::DropAction EntryDrop::action(bool sameServer, Qt::KeyboardModifiers modifiers)
{
    const bool copy = modifiers.testFlag(Qt::ControlModifier);
    const bool move = modifiers.testFlag(Qt::ShiftModifier);
    if (copy != move)
        return copy ? Qt::CopyAction : Qt::MoveAction;
    return sameServer ? Qt::MoveAction : Qt::CopyAction;
}

bool EntryDrop::sameServer(const TabModel &source, const TabModel &target)
{
    if (&source == &target)
        return true;
    // Without a known user name the tabs count as different servers, even when host and port
    // match, so a plain drop copies.
    const std::optional<ServerProfile> &profile = source.shownProfile();
    return profile && !profile->username.isEmpty() &&
           target.shows(profile->host, profile->port, profile->username);
}

bool EntryDrop::carriesEntries(const QMimeData *data)
{
    const RemoteDragData *rows = RemoteDragData::from(data);
    return rows && rows->source() && !rows->entries().isEmpty();
}

namespace {

// The added slash keeps siblings apart: "/a/bc" is not inside "/a/b", but "/a/b/c" is. The root
// needs its own test, since its path plus a slash is "//".
bool inside(const QString &folder, const RemoteItem &entry)
{
    return entry.isDirectory && (folder == entry.path() || folder.startsWith(entry.path() + u'/') ||
                                 entry.path() == u"/");
}

// all_of is true for an empty list; offer() turns empty drags away before it asks.
bool alreadyIn(const QString &folder, const QList<RemoteItem> &entries)
{
    return std::all_of(entries.cbegin(), entries.cend(), [&folder](const RemoteItem &entry) {
        return RemotePath::parentOf(entry.path()) == folder;
    });
}

} // namespace

bool EntryDrop::offer(QDropEvent *event, TabModel &target, const QString &folder)
{
    const RemoteDragData *rows = RemoteDragData::from(event->mimeData());
    TabModel *source = rows ? rows->source() : nullptr;
    if (!source || rows->entries().isEmpty() || folder.isEmpty() ||
        !target.connectionState().isConnected() || !source->connectionState().isConnected()) {
        event->ignore();
        return false;
    }
    const bool oneServer = sameServer(*source, target);
    const Qt::DropAction chosen = action(oneServer, event->modifiers());
    const QList<RemoteItem> &entries = rows->entries();
    // One unfit entry refuses the whole drag. On different servers equal paths name different
    // folders, so the path tests apply to one server only.
    const bool refused = !event->possibleActions().testFlag(chosen) ||
                         (oneServer && std::any_of(entries.cbegin(), entries.cend(),
                                                   [&folder](const RemoteItem &entry) {
                                                       return inside(folder, entry);
                                                   })) ||
                         // Back where they are: nothing to do in their own tab; a move does nothing
                         // from another tab either, while a copy there is a duplicate.
                         (oneServer && alreadyIn(folder, entries) &&
                          (source == &target || chosen == Qt::MoveAction));
    if (refused) {
        event->ignore();
        return false;
    }
    event->setDropAction(chosen);
    event->accept();
    return true;
}

bool EntryDrop::deliver(QDropEvent *event, TabModel &target, const QString &folder)
{
    if (!offer(event, target, folder))
        return false;
    const RemoteDragData *rows = RemoteDragData::from(event->mimeData());
    QPointer<TabModel> source = rows->source();
    QPointer<TabModel> into = &target;
    // Copied, since the drag's data may be gone when the queued call runs. The guarded pointers
    // turn that call into nothing if either tab has been destroyed by then.
    const QList<RemoteItem> entries = rows->entries();
    // offer() has just set this action on the event, so it must be read after that call.
    const bool move = event->dropAction() == Qt::MoveAction;
    QMetaObject::invokeMethod(
        &target,
        [source, into, entries, folder, move] {
            if (source && into)
                into->dropEntries(*source, entries, folder, move);
        },
        Qt::QueuedConnection);
    return true;
}
