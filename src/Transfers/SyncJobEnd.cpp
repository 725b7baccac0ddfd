// SyncJob: the end of a run, once every file is in: the deletions, what a cut run had copied,
// and the folders made.
#include "LocalRemoval.h"
#include "Services/LocalFile.h"
#include "Services/RemoteTree.h"
#include "Services/ServiceError.h"
#include "SyncJob.h"
#include "SyncTargetCheck.h"

#include <algorithm>

namespace {

using Kind = SyncAction::Kind;

// Requests on their way at once in the last step: the answers never fill the channel while
// more requests wait to go out.
constexpr qsizetype batch = 64;

// LSTAT of every path, sent a batch at a time ahead of the answers.
std::vector<Outcome<DirEntry>> linkStats(SshClient &client, const QStringList &paths)
{
    // The outcome at index i belongs to paths.at(i). Callers pair the two lists by position, so
    // every path must leave exactly one outcome, a failed one included.
    std::vector<Outcome<DirEntry>> found;
    found.reserve(std::size_t(paths.size()));
    // With 150 paths the rounds hold 64, 64 and 22 requests, and each round's answers are read
    // before the next round goes out.
    for (qsizetype first = 0; first < paths.size(); first += batch) {
        std::vector<Outcome<SshClient::Pending>> sent;
        for (qsizetype i = first; i < std::min(paths.size(), first + batch); ++i)
            sent.push_back(client.sendLinkStat(paths.at(i)));
        // A request that could not be sent has no answer to wait for; its error takes its place in
        // the list.
        for (const Outcome<SshClient::Pending> &request : sent)
            found.push_back(request ? client.receiveStat(request.value())
                                    : Outcome<DirEntry>(request.error()));
    }
    return found;
}

// Counts separators: "a" gives 0 and "a/b/c.txt" gives 2. The numbers compare only between paths
// relative to the same folder.
qsizetype depthOf(const QString &path)
{
    return path.count(u'/');
}

} // namespace

// Runs the deletions on the server, the local ones, the kept files and the made folders, in that
// order; each way out passes through settle() once.
void SyncJob::lastStep(SshClient *client)
{
    if (!client || !client->isSftpOpen()) {
        stop(ServiceError::notConnected());
        return settle();
    }
    // Asked before anything is deleted: a run cancelled by now leaves the entries it was to delete
    // in place.
    if (m_stop->isCancelled()) {
        stop(ServiceError::cancelled());
        return settle();
    }
    // What a deleted folder held goes with it, so the deepest rows go first.
    std::vector<qsizetype> remote;
    std::vector<qsizetype> local;
    for (qsizetype i = 0; i < m_work.actions.size(); ++i) {
        const Kind kind = m_work.actions.at(i).kind;
        if (kind == Kind::deleteRemote)
            remote.push_back(i);
        else if (kind == Kind::deleteLocal)
            local.push_back(i);
    }
    const auto deepestFirst = [this](qsizetype a, qsizetype b) {
        return depthOf(m_work.actions.at(a).path) > depthOf(m_work.actions.at(b).path);
    };
    // Stable, so rows of one depth keep the plan's order: "a/b/c.txt" (2) comes before "a/b" (1),
    // and that before "a" (0).
    std::stable_sort(remote.begin(), remote.end(), deepestFirst);
    std::stable_sort(local.begin(), local.end(), deepestFirst);
    // False means the channel is gone and stop() already has the error. A deletion that merely
    // failed is noted in m_result and does not hold back the local ones.
    if (!deleteRemote(*client, remote))
        return settle();
    deleteLocal(local);
    if (!settleKept(*client) || !settleFolders(*client))
        return settle();
    settle();
}

bool SyncJob::deleteRemote(SshClient &client, const std::vector<qsizetype> &rows)
{
    QStringList paths;
    for (const qsizetype row : rows)
        paths << remotePath(m_work.actions.at(row));
    // Every row is looked at before the first deletion: removing "a/b/c.txt" changes the time of
    // "a/b", which would then no longer match what the comparison saw.
    const std::vector<Outcome<DirEntry>> there = linkStats(client, paths);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const SyncAction &action = m_work.actions.at(rows[i]);
        if (!there[i] && ServiceError::isNoSuchEntry(there[i].error())) {
            // Gone already: a cut run took it, or someone else did.
            m_result.removed << action.path;
            continue;
        }
        // Any error other than "no such file" lands here as a conflict too. Past this test
        // action.remote has a value, since the only match without one is a missing entry, taken
        // above.
        if (!SyncTargetCheck::sameRemote(action.remote, there[i])) {
            m_result.conflicts << action.path;
            continue;
        }
        // Only a real folder is removed as a tree; a link to a folder has kind link and goes
        // through removeFile.
        const Outcome<void> removed = action.remote->kind == SyncEntry::Kind::folder
                                          ? RemoteTree::remove(client, paths.at(qsizetype(i)))
                                          : client.removeFile(paths.at(qsizetype(i)));
        if (removed) {
            m_result.removed << action.path;
            ++m_result.deletedRemote;
        } else if (!client.isSftpOpen()) {
            // With the channel closed the remaining rows cannot be tried, so the run stops with
            // this error instead of listing a failure for each.
            stop(removed.error());
            return false;
        } else {
            m_result.failures << QStringLiteral("%1: %2").arg(action.path,
                                                              removed.error().description());
        }
    }
    return true;
}

void SyncJob::deleteLocal(const std::vector<qsizetype> &rows)
{
    // Unlike the remote rows, each one is looked at just before its own removal, and a failure
    // leaves the rest to go on.
    for (const qsizetype row : rows) {
        const SyncAction &action = m_work.actions.at(row);
        const std::optional<SyncEntry> there = SyncTargetCheck::localEntry(localPath(action));
        if (!there) {
            m_result.removed << action.path;
            continue;
        }
        // `there` has a value here, so a match also means that action.local has one.
        if (!SyncTargetCheck::sameLocal(action.local, there)) {
            m_result.conflicts << action.path;
            continue;
        }
        if (const Outcome<void> removed = LocalRemoval::remove(m_work.localFolder, action.path);
            removed) {
            m_result.removed << action.path;
            ++m_result.deletedLocal;
        } else {
            m_result.failures << QStringLiteral("%1: %2").arg(action.path,
                                                              removed.error().description());
        }
    }
}

bool SyncJob::settleKept(SshClient &client)
{
    // Files a cut run of this job copied whole are not sent again: both sides as they are now.
    std::vector<qsizetype> kept;
    QStringList paths;
    // i counts in m_files and m_ends, which run in parallel, and not in m_work.actions; actionOf()
    // leads from one to the other.
    for (qsizetype i = 0; i < qsizetype(m_files.size()); ++i)
        if (m_ends[std::size_t(i)] == FileEnd::none) {
            kept.push_back(i);
            paths << remotePath(actionOf(i));
        }
    const std::vector<Outcome<DirEntry>> there = linkStats(client, paths);
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const std::optional<SyncEntry> local =
            SyncTargetCheck::localEntry(localPath(actionOf(kept[i])));
        // A closed channel ends the run; a single file that could not be looked at is only passed
        // over below.
        if (!there[i] && !client.isSftpOpen()) {
            stop(there[i].error());
            return false;
        }
        // Without both sides there is nothing to record: the file stays unsettled and is not
        // counted as a failure.
        if (!there[i] || !local)
            continue;
        settleFile(kept[i], *local, SyncTargetCheck::remoteEntry(there[i].value()));
    }
    return true;
}

bool SyncJob::settleFolders(SshClient &client)
{
    // A file written into a folder changes the folder's time: the folders made take their
    // sources' times once every file is in, deepest first.
    std::vector<SshClient::Pending> sent;
    // Answers are taken in the order the requests went out. Only a refusal marks the times as
    // refused; other errors pass without a mark.
    const auto takeAnswers = [&] {
        for (const SshClient::Pending request : sent)
            if (const Outcome<void> timed = client.receiveStatus(request);
                !timed && ServiceError::isRefusal(timed.error()))
                m_stop->markTimesRefused();
        sent.clear();
    };
    // Walked backwards, which is deepest first only while m_madeFolders lists a parent before its
    // children. Without keepTimes the loop does not run at all.
    for (auto row = m_madeFolders.crbegin(); m_work.keepTimes && row != m_madeFolders.crend();
         ++row) {
        const SyncAction &action = m_work.actions.at(*row);
        // The side the folder was copied from: local for an upload, remote for a download.
        const std::optional<SyncEntry> &source =
            action.kind == Kind::upload ? action.local : action.remote;
        if (!source || !source->modificationTime)
            continue;
        // A failure is let go: the folder keeps the time it has, and that time is what gets
        // recorded below.
        if (action.kind == Kind::download) {
            (void)LocalFile::setModificationTimeOf(localPath(action), *source->modificationTime);
            continue;
        }
        if (const Outcome<SshClient::Pending> asked = client.sendSetTimesOf(
                remotePath(action), *source->modificationTime, *source->modificationTime))
            sent.push_back(asked.value());
        // 130 uploaded folders are answered after the 64th and the 128th request; the last two
        // wait for the call after the loop.
        if (qsizetype(sent.size()) == batch)
            takeAnswers();
    }
    takeAnswers();
    QStringList paths;
    for (const qsizetype row : m_madeFolders)
        paths << remotePath(m_work.actions.at(row));
    // Both sides are read again once the times are set, so the record holds what each side really
    // kept and not what was asked of it.
    const std::vector<Outcome<DirEntry>> there = linkStats(client, paths);
    for (std::size_t i = 0; i < m_madeFolders.size(); ++i) {
        const SyncAction &action = m_work.actions.at(m_madeFolders[i]);
        const std::optional<SyncEntry> local = SyncTargetCheck::localEntry(localPath(action));
        if (!there[i] || !local)
            continue;
        const SyncEntry remote = SyncTargetCheck::remoteEntry(there[i].value());
        // Size 0, and no nanoseconds on the remote side: the same form SyncRules::sideOf gives a
        // folder, so the two can be compared.
        m_result.settled.insert(action.path,
                                {true,
                                 {0, local->modificationTime.value_or(0), local->nanoseconds},
                                 {0, remote.modificationTime.value_or(0), 0}});
        ++(action.kind == Kind::upload ? m_result.uploaded : m_result.downloaded);
    }
    return true;
}
