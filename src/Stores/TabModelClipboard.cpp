// TabModel: cut, copy and paste of remote entries, moves and copies on the server and between
// servers.
#include "AppModel.h"
#include "DuplicateName.h"
#include "Models/Counts.h"
#include "Models/RemoteName.h"
#include "NamesakeQuestions.h"
#include "Platform/FilePanels.h"
#include "Remote/SFTPService.h"
#include "RemoteClipboard.h"
#include "Services/RemoteMove.h"
#include "Services/RemotePath.h"
#include "TabModel.h"

namespace {

// Both templates need a %1. A single entry is shown by its target name, so a duplicate appears
// under its new name; any other number is shown as a count.
QString countedName(const QList<NamesakeQuestions::Entry> &entries, const QString &one,
                    const QString &many)
{
    if (entries.size() == 1)
        return one.arg(RemoteName::displayed(entries.first().targetName));
    return many.arg(Counts::of(quint64(entries.size()), QStringLiteral("elemento"),
                               QStringLiteral("elementos")));
}

} // namespace

void TabModel::holdSelected(bool cut)
{
    const QList<RemoteItem> entries = selectedItems();
    if (entries.isEmpty() || !m_connectionState.isConnected())
        return;
    RemoteClipboard &clipboard = m_app.clipboard();
    // The server key goes along with the entries so that paste(), possibly in another tab, can
    // tell whether source and target are the same server.
    clipboard.hold(*this, m_connectedServer, m_connectedProfileID.value_or(QUuid()), entries, cut);
    setStatus(clipboard.description());
}

void TabModel::cutSelected()
{
    holdSelected(true);
}

void TabModel::copySelected()
{
    holdSelected(false);
}

bool TabModel::canPaste() const
{
    // The clipboard belongs to the application, so a tab that held nothing itself can still paste.
    return !m_app.clipboard().isEmpty() && m_connectionState.isConnected();
}

void TabModel::paste(const QString &folder)
{
    RemoteClipboard &clipboard = m_app.clipboard();
    if (!canPaste())
        return;
    const QList<RemoteItem> entries = clipboard.entries();
    const bool cut = clipboard.isCut();
    // On the same server a cut becomes a plain move. The last field marks it as a pasted cut,
    // which lets place() empty the clipboard later.
    if (clipboard.server() == m_connectedServer)
        return place(entries, folder, Placing{cut, {}, {}, false, cut});
    placeFromServer(clipboard.server(), clipboard.profileID(), entries, folder, cut, cut);
}

void TabModel::moveEntries(const QList<RemoteItem> &entries, const QString &folder)
{
    place(entries, folder, Placing{true, {}, {}, false});
}

void TabModel::copyEntries(const QList<RemoteItem> &entries, const QString &folder)
{
    place(entries, folder, Placing{false, {}, {}, false});
}

void TabModel::duplicateSelected()
{
    // Beside themselves: every one is a copy into its own folder, named anew.
    const QList<RemoteItem> entries = selectedItems();
    // The target folder comes from the first entry alone. place() gives a new name to each entry
    // whose own parent is that folder.
    if (!entries.isEmpty())
        copyEntries(entries, RemotePath::parentOf(entries.first().path()));
}

void TabModel::dropEntries(TabModel &source, const QList<RemoteItem> &entries,
                           const QString &folder, bool move)
{
    // Rows of a tab that has left its server since the drag began reach nothing.
    if (!source.m_connectionState.isConnected())
        return;
    // The key is built from user, host and port, so two tabs with the same login count as one
    // server even if they use different profiles.
    if (source.m_connectedServer == m_connectedServer)
        return place(entries, folder, Placing{move, {}, {}, false});
    placeFromServer(source.m_connectedServer, source.m_connectedProfileID.value_or(QUuid()),
                    entries, folder, move, false);
}

// A move between servers is never passed on as a move: it becomes a copy with deleteSources set,
// because the server's own move works within one connection.
void TabModel::placeFromServer(const QString &server, const QUuid &profileID,
                               const QList<RemoteItem> &entries, const QString &folder, bool move,
                               bool pasted)
{
    if (entries.isEmpty() || !m_connectionState.isConnected())
        return;
    if (move && !m_deps.panels.confirmMoveBetweenServers(entries.size(), server, m_connectedServer))
        return;
    place(entries, folder, Placing{false, server, profileID, move, pasted});
}

// Checks the entries, lists the target folder, settles the names, then either queues a transfer
// job (copies and anything from another server) or asks the server to move. All after the listing
// runs later, when the tab may have changed.
void TabModel::place(const QList<RemoteItem> &entries, const QString &folder, const Placing &how)
{
    if (entries.isEmpty() || !m_connectionState.isConnected())
        return;
    // An empty folder means the one on show. The path is normalised because it is compared as text
    // with parent paths below.
    const QString into = RemotePath::normalise(folder.isEmpty() ? m_currentPath : folder);
    // An empty source server stands for this tab's own server. Paths from another server may read
    // the same without being the same place, so the check for a tree within itself is skipped for
    // them.
    const bool here = how.sourceServer.isEmpty();
    QList<RemoteItem> chosen;
    for (const RemoteItem &entry : entries) {
        // Said before any request: a tree cannot hold itself.
        if (here && entry.isDirectory && !entry.isLink)
            if (const std::optional<Error> refused =
                    RemoteMove::intoItself(entry.path(), into, !how.move))
                return present(*refused);
        // Already there: moving it changes nothing.
        if (!(how.move && RemotePath::parentOf(entry.path()) == into))
            chosen << entry;
    }
    // Moving /a/x into /a leaves nothing to do and a cut stays on the clipboard; copying /a/x into
    // /a goes on and gets a new name.
    if (chosen.isEmpty())
        return;
    // Connecting and disconnecting both raise the serial, so a reply that finds another number
    // belongs to an earlier connection and is dropped.
    const AskedAt asked = askedAt();
    m_deps.service.list(into).then(this, [this, entries, chosen, into, how,
                                          asked](const Outcome<QList<RemoteItem>> &listed) {
        if (asked.connection != m_connectionSerial)
            return;
        if (!listed)
            return present(listed.error());
        // Each new duplicate name is added here too, so two duplicates in one batch cannot be
        // given the same name.
        QSet<QString> taken;
        for (const RemoteItem &item : listed.value())
            taken << item.name;
        // A copy into its own folder is a duplicate: it takes a new name and asks nothing.
        QList<NamesakeQuestions::Entry> duplicates;
        QList<NamesakeQuestions::Entry> others;
        for (const RemoteItem &entry : chosen) {
            if (!how.move && how.sourceServer.isEmpty() &&
                RemotePath::parentOf(entry.path()) == into) {
                const QString name = DuplicateName::next(entry.name, entry.isDirectory, taken);
                taken << name;
                duplicates << NamesakeQuestions::Entry{entry, name};
            } else {
                others << NamesakeQuestions::Entry{entry, entry.name};
            }
        }
        // Duplicates are left out, as their names are already free. Cancelling the questions still
        // drops them with the rest.
        const NamesakeQuestions::Decision decision =
            NamesakeQuestions::ask(m_deps.panels, others, listed.value(), into, !how.move);
        // The questions ran events: the connection may have changed meanwhile.
        if (decision.cancelled || asked.connection != m_connectionSerial)
            return;
        const QList<NamesakeQuestions::Entry> going = duplicates + decision.kept;
        // Refusals are joined into one message, one per line, and held back so that the accepted
        // entries still go ahead.
        const std::optional<Error> refused =
            decision.refused.isEmpty()
                ? std::nullopt
                : std::optional<Error>(
                      Error(Error::Domain::File, 0, decision.refused.join(QStringLiteral("\n"))));
        if (going.isEmpty()) {
            if (refused)
                present(*refused);
            return;
        }
        // What was cut is on its way: a second paste must not move it again. Unless the user
        // has cut or copied something else meanwhile.
        RemoteClipboard &clipboard = m_app.clipboard();
        // Compared with the full list that was pasted, not with the filtered one, which may be
        // shorter. Clearing happens before the work ends, so a later failure does not bring the
        // cut back.
        if (how.pastedCut && clipboard.isCut() && clipboard.entries() == entries)
            clipboard.clear();
        if (!how.move) {
            TransferRequest request;
            request.direction = Direction::upload;
            request.copy = true;
            request.remoteFolder = into;
            request.sourceServer = how.sourceServer;
            request.sourceProfileID = how.sourceProfileID;
            request.deleteSources = how.deleteSources;
            // The two lists run in parallel: the name at an index belongs to the entry at the same
            // index.
            for (const NamesakeQuestions::Entry &entry : going) {
                request.entries << entry.item;
                request.targetNames << entry.targetName;
            }
            enqueue(request, countedName(going, QStringLiteral("%1"), QStringLiteral("%1")));
            if (refused)
                present(*refused);
            return;
        }
        QList<RemoteItem> items;
        // With /a on show, moving /a/x into /c needs a reload, while moving /b/x into /c does not.
        bool shownChanges = into == m_currentPath;
        for (const NamesakeQuestions::Entry &entry : going) {
            items << entry.item;
            shownChanges = shownChanges || RemotePath::parentOf(entry.item.path()) == m_currentPath;
        }
        const QString done =
            countedName(going, QStringLiteral("Movido: %1"), QStringLiteral("Movidos: %1"));
        m_deps.service.move(items, into, decision.replacing)
            .then(this, [this, asked, done, refused, shownChanges](const Outcome<void> &moved) {
                if (asked.connection != m_connectionSerial)
                    return;
                // What did move is shown, whatever stopped the rest.
                const auto said = [this, moved, done, refused] {
                    if (!moved)
                        return present(moved.error());
                    if (refused)
                        return present(*refused);
                    setStatus(done);
                };
                if (shownChanges)
                    load(m_currentPath, false).then(this, said);
                else
                    said();
            });
    });
}

QFuture<Outcome<QList<RemoteItem>>> TabModel::listFolder(const QString &path)
{
    // Unlike load(), this leaves the shown folder, history and status alone, and the caller has to
    // handle a failed listing.
    return m_deps.service.list(path);
}
