/*
 * Runs a synchronisation plan as a job over several SSH lanes. Folders to be created are handled
 * first, in one step on one lane, and files start only after that, so the list of blocked folders
 * is complete before a file consults it. Each upload or download checks its target just before
 * writing, hands the copy to a transfer, then looks at both sides again and records one outcome
 * for the file. Conflicts and sources that changed end as successes with a note in the result, so
 * they don't fail the job, while transfer and connection errors do travel out through the file's
 * future. File steps complete in callbacks, so the outcomes and the shared result go through the
 * job's mutex.
 */
#include "SyncJob.h"

#include "DownloadTransfer.h"
#include "LocalRemoval.h"
#include "Models/PartialFolder.h"
#include "Services/LocalFile.h"
#include "Services/RemoteTree.h"
#include "Services/ServiceError.h"
#include "Services/TransferCancel.h"
#include "SyncTargetCheck.h"
#include "UploadTransfer.h"

#include <algorithm>

namespace {

using Kind = SyncAction::Kind;

// LSTAT of one path on a lane, its answer taken in a step of its own so that the lane's other
// files go on meanwhile. Without the connection, "not connected".
void statOn(const Lane &lane, const QString &path,
            std::function<void(const Outcome<DirEntry> &found)> then)
{
    // Two posts rather than one: the first only sends the request, the second collects the answer,
    // and work queued on the lane in between can run. A null client in either step means there is
    // no connection, and `then` is called once whichever way it goes.
    lane.post([lane, path, then = std::move(then)](SshClient *client) {
        const Outcome<SshClient::Pending> asked =
            client ? client->sendLinkStat(path)
                   : Outcome<SshClient::Pending>(ServiceError::notConnected());
        if (!asked)
            return then(asked.error());
        lane.post([then, asked = asked.value()](SshClient *answering) {
            then(answering ? answering->receiveStat(asked)
                           : Outcome<DirEntry>(ServiceError::notConnected()));
        });
    });
}

// A file's future, and how it is given its outcome from whichever step ends it.
std::pair<QFuture<Outcome<void>>, std::function<void(const Outcome<void> &)>> promised()
{
    // Held by shared pointer because QPromise can only be moved, while std::function needs a
    // callable it can copy. The returned function must be called once on every path: a promise
    // dropped unfinished cancels its future instead of giving it an outcome.
    auto promise = std::make_shared<QPromise<Outcome<void>>>();
    promise->start();
    return {promise->future(), [promise](const Outcome<void> &result) {
                promise->addResult(result);
                promise->finish();
            }};
}

bool copies(const SyncAction &action)
{
    return action.kind == Kind::upload || action.kind == Kind::download;
}

QString joined(const QString &folder, const QString &relative)
{
    // "/srv" and "a/b" give "/srv/a/b"; the root "/" and "a" give "/a", not "//a".
    return folder.endsWith(u'/') ? folder + relative : folder + u'/' + relative;
}

} // namespace

QFuture<Outcome<SyncResult>> SyncJob::start(std::vector<Lane> lanes, SyncWork work,
                                            TreeProgress progress,
                                            std::shared_ptr<const TransferCancel> cancel,
                                            std::shared_ptr<PartialFolder> partials)
{
    // Positions in work.actions, not copies of the rows. With a folder, an upload of 100 bytes, a
    // deletion and a download of 50 bytes, in that order, files becomes {1, 3} and total 150.
    std::vector<qsizetype> files;
    quint64 total = 0;
    for (qsizetype i = 0; i < work.actions.size(); ++i) {
        const SyncAction &action = work.actions.at(i);
        if (action.folder || !copies(action))
            continue;
        const std::optional<SyncEntry> &source =
            action.kind == Kind::upload ? action.local : action.remote;
        // Rows without a source, or whose source is not a plain file, never enter the list.
        // sizeOf, wasCopied and the transfers rely on this when they dereference the source side
        // unchecked.
        if (!source || source->kind != SyncEntry::Kind::file)
            continue;
        files.push_back(i);
        // A source of unknown size adds nothing, so the total can be lower than what is really
        // copied.
        total += source->size.value_or(0);
    }
    auto job =
        std::make_shared<SyncJob>(std::move(lanes), std::move(work), std::move(files), total,
                                  std::move(progress), std::move(cancel), std::move(partials));
    // The continuation holds the job, which keeps it alive until the result has been read. If the
    // job ended with an error, the error is returned alone and whatever m_result had gathered is
    // dropped.
    return job->begin().then(QtFuture::Launch::Sync, [job](const Outcome<void> &ended) {
        if (!ended)
            return Outcome<SyncResult>(ended.error());
        std::lock_guard lock(job->m_mutex);
        return Outcome<SyncResult>(job->m_result);
    });
}

// The order of initialisation matters: the base takes the count from `files` before it is moved
// away, and m_ends takes its size from m_files, so m_files must stay declared before m_ends.
SyncJob::SyncJob(std::vector<Lane> lanes, SyncWork work, std::vector<qsizetype> files,
                 quint64 totalBytes, TreeProgress progress,
                 std::shared_ptr<const TransferCancel> cancel,
                 std::shared_ptr<PartialFolder> partials)
    : FilesJob(std::move(lanes), qsizetype(files.size()), totalBytes, std::move(progress),
               std::move(cancel), std::move(partials)),
      m_work(std::move(work)), m_files(std::move(files)), m_ends(m_files.size(), FileEnd::none)
{}

const SyncAction &SyncJob::actionOf(qsizetype file) const
{
    // Two steps: a file number picks a row number, which picks the action. With m_files {1, 3},
    // file 1 is action 3.
    return m_work.actions.at(m_files.at(std::size_t(file)));
}

QString SyncJob::localPath(const SyncAction &action) const
{
    return joined(m_work.localFolder, action.path);
}

QString SyncJob::remotePath(const SyncAction &action) const
{
    return joined(m_work.remoteFolder, action.path);
}

bool SyncJob::blocked(const QString &path) const
{
    // The slash after the prefix is required, so a blocked "docs" covers "docs/a" and "docs/sub/b"
    // but neither "docs2/a" nor "docs" itself.
    return std::any_of(m_blocked.cbegin(), m_blocked.cend(), [&](const QString &folder) {
        return path.startsWith(folder) && path.size() > folder.size() &&
               path.at(folder.size()) == u'/';
    });
}

void SyncJob::firstStep(SshClient *client)
{
    if (!client || !client->isSftpOpen())
        return stop(ServiceError::notConnected());
    // Folders before any file, and each before those inside it: one lane, in order.
    for (qsizetype i = 0; i < m_work.actions.size(); ++i) {
        const SyncAction &action = m_work.actions.at(i);
        if (!action.folder || !copies(action))
            continue;
        if (m_stop->isCancelled())
            return stop(ServiceError::cancelled());
        // A folder below a blocked one needs no entry of its own: the prefix test already covers
        // everything under it, and only the topmost folder is told as a conflict.
        if (blocked(action.path))
            continue;
        // An error here ends the whole job, whereas false only shuts off this folder and what lies
        // below it.
        const Outcome<bool> made = makeFolder(*client, action);
        if (!made)
            return stop(made.error());
        if (made.value()) {
            m_madeFolders.push_back(i);
        } else {
            m_blocked << action.path;
            m_result.conflicts << action.path;
        }
    }
    report();
    startFiles();
}

Outcome<bool> SyncJob::makeFolder(SshClient &client, const SyncAction &action)
{
    if (action.kind == Kind::download) {
        const QString path = localPath(action);
        if (!SyncTargetCheck::parentInside(m_work.localFolder, action.path))
            return false;
        // A folder made meanwhile takes the files as it is; anything else in its place is
        // someone else's.
        const std::optional<SyncEntry> there = SyncTargetCheck::localEntry(path);
        // Whatever holds the name decides the answer: an existing folder counts as made, anything
        // else makes this a conflict.
        if (there)
            return there->kind == SyncEntry::Kind::folder;
        if (const Outcome<void> made = LocalFile::makeFolder(path); !made)
            return made.error();
        return true;
    }
    // The remote side is tried first and looked at only on failure, since a refused creation
    // doesn't say whether the folder was already there. If the look fails too, the error of the
    // creation is the one passed on, as it is what was really attempted.
    const QString path = remotePath(action);
    const Outcome<void> made = client.makeDirectory(path);
    if (made)
        return true;
    const Outcome<DirEntry> there = client.linkStat(path);
    if (!there)
        return made.error();
    return RemoteTree::kindOf(there.value()) == RemoteTree::Kind::folder;
}

std::optional<quint64> SyncJob::sizeOf(qsizetype index) const
{
    const SyncAction &action = actionOf(index);
    // Empty when the size is unknown, though the total given to the job counted such a file as 0.
    return (action.kind == Kind::upload ? action.local : action.remote)->size;
}

QString SyncJob::targetOf(qsizetype index) const
{
    // This string is the key under which the partials know a file. For a download it goes through
    // SyncWork::localTarget, so a lookup with the plain localPath could miss the entry.
    const SyncAction &action = actionOf(index);
    return action.kind == Kind::upload ? remotePath(action)
                                       : SyncWork::localTarget(localPath(action));
}

bool SyncJob::wasCopied(qsizetype index) const
{
    const SyncAction &action = actionOf(index);
    const SyncEntry &source = *(action.kind == Kind::upload ? action.local : action.remote);
    // The size and time are those the comparison saw, not a fresh look. If either is unknown, the
    // file counts as not copied and goes through startFile.
    return source.size && source.modificationTime &&
           m_partials->wasCopied(targetOf(index), *source.size, *source.modificationTime);
}

bool SyncJob::wasLeftAlone(qsizetype index) const
{
    // A file left alone finishes successfully, so its future can't tell it from a copied one; this
    // can.
    return m_ends.at(std::size_t(index)) == FileEnd::leftAlone;
}

bool SyncJob::writtenBefore(qsizetype index, const SyncEntry &target) const
{
    if (!m_partials)
        return false;
    const QHash<QString, PartialFolder::Copied> copied = m_partials->copiedFiles();
    const auto found = copied.constFind(targetOf(index));
    // Size and time must match the record exactly, with no tolerance. If a cut run recorded 120
    // bytes at time 1000, a target of 120 bytes at 1000 is accepted, and one at 1001 is not.
    return found != copied.cend() && target.kind == SyncEntry::Kind::file &&
           target.size == found->size && target.modificationTime == found->time;
}

QFuture<Outcome<void>> SyncJob::startFile(qsizetype index, qsizetype lane,
                                          TransferProgress progress,
                                          std::shared_ptr<PartialFile> partial)
{
    // Tested before either direction, so nothing is asked of the server or the disk for such a
    // file. It adds no conflict of its own, its folder being listed already.
    if (blocked(actionOf(index).path))
        return leaveAlone(index, partial);
    if (actionOf(index).kind == Kind::upload)
        return upload(index, lane, std::move(progress), std::move(partial));
    return download(index, lane, std::move(progress), std::move(partial));
}

QFuture<Outcome<void>> SyncJob::leaveAlone(qsizetype index,
                                           const std::shared_ptr<PartialFile> &partial)
{
    // Takes m_mutex itself, so a caller must have released it. The future returned is already
    // finished, which is why upload can read its result without waiting.
    std::lock_guard lock(m_mutex);
    m_ends[std::size_t(index)] = FileEnd::leftAlone;
    // Nothing of it was taken this time.
    if (partial)
        partial->resumedFrom = 0;
    return QtFuture::makeReadyFuture(Outcome<void>());
}

QFuture<Outcome<void>> SyncJob::upload(qsizetype index, qsizetype lane, TransferProgress progress,
                                       std::shared_ptr<PartialFile> partial)
{
    const auto [future, finish] = promised();
    // The callbacks run after this function has returned; `self` keeps the job alive until the
    // last of them is done.
    auto self = std::static_pointer_cast<SyncJob>(shared_from_this());
    const Lane on = this->lane(lane);
    const QString target = remotePath(actionOf(index));
    // The target looked at once more just before its file goes.
    statOn(on, target,
           [self, index, on, target, finish, progress = std::move(progress),
            partial = std::move(partial)](const Outcome<DirEntry> &there) {
               const SyncAction &action = self->actionOf(index);
               // Two states of the target let the upload go on: the one the comparison saw, or the
               // one an earlier cut run of this job left behind.
               if (!SyncTargetCheck::sameRemote(action.remote, there) &&
                   !(there &&
                     self->writtenBefore(index, SyncTargetCheck::remoteEntry(there.value())))) {
                   // A lost connection says nothing about the target, so the file fails with that
                   // error. Any other answer that reaches this point, a missing target included,
                   // is a conflict.
                   if (!there && !ServiceError::isNoSuchEntry(there.error()) &&
                       ServiceError::isConnectionLoss(there.error()))
                       return finish(there.error());
                   {
                       // The inner braces release the mutex before leaveAlone locks it again.
                       std::lock_guard lock(self->m_mutex);
                       self->m_result.conflicts << action.path;
                   }
                   return finish(self->leaveAlone(index, partial).result());
               }
               const QString source = self->localPath(action);
               // Taken right before sending, as the reference for the check afterwards. It isn't
               // compared with action.local: a source edited since the comparison is sent as it is
               // now, and settled with its present size and time.
               const std::optional<SyncEntry> before = SyncTargetCheck::localEntry(source);
               if (!before || before->kind != SyncEntry::Kind::file) {
                   self->changedMeanwhile(index);
                   return finish(Outcome<void>());
               }
               UploadTransfer::start(on, source, target, progress, self->m_stop,
                                     action.local->permissions, self->m_work.keepTimes, partial)
                   .then(QtFuture::Launch::Sync, [self, index, on, target, source, before,
                                                  finish](const Outcome<void> &sent) {
                       if (!sent)
                           return finish(sent);
                       const std::optional<SyncEntry> after = SyncTargetCheck::localEntry(source);
                       // A source that differs from the first look may have been read half old and
                       // half new, so it is noted as changed and not settled.
                       if (!SyncTargetCheck::sameLocal(before, after)) {
                           self->changedMeanwhile(index);
                           return finish(Outcome<void>());
                       }
                       // What the server says of the file now, not what was asked of it: a
                       // server that keeps other times, or none, is recorded as it is.
                       statOn(on, target,
                              [self, index, after, finish](const Outcome<DirEntry> &written) {
                                  if (!written)
                                      return finish(written.error());
                                  self->settleFile(index, *after,
                                                   SyncTargetCheck::remoteEntry(written.value()));
                                  finish(Outcome<void>());
                              });
                   });
           });
    return future;
}

QFuture<Outcome<void>> SyncJob::download(qsizetype index, qsizetype lane, TransferProgress progress,
                                         std::shared_ptr<PartialFile> partial)
{
    const SyncAction &action = actionOf(index);
    const QString target = localPath(action);
    const std::optional<SyncEntry> there = SyncTargetCheck::localEntry(target);
    // The target is on this machine, so it is checked at once, before anything is posted to a
    // lane. `partial` must still be whole here, because it is moved into the details further down.
    if (!SyncTargetCheck::parentInside(m_work.localFolder, action.path) ||
        (!SyncTargetCheck::sameLocal(action.local, there) &&
         !(there && writtenBefore(index, *there)))) {
        m_result.conflicts << action.path;
        return leaveAlone(index, partial);
    }
    auto self = std::static_pointer_cast<SyncJob>(shared_from_this());
    const Lane on = this->lane(lane);
    const QString source = remotePath(action);
    // A slot shared with the transfer, which receives it in the details, and read once the copy is
    // over. If it is still empty then, the file counts as changed.
    auto opened = std::make_shared<std::optional<RemoteStamp>>();
    DownloadDetails details{action.remote->permissions, action.remote->modificationTime,
                            m_work.keepTimes, opened, std::move(partial)};
    const auto [future, finish] = promised();
    DownloadTransfer::start(on, source, action.remote->size, target, std::move(progress), m_stop,
                            std::move(details))
        .then(QtFuture::Launch::Sync, [self, index, on, source, target, opened,
                                       finish](const Outcome<void> &received) {
            if (!received)
                return finish(received);
            // The remote file as it is after the copy: the same as when it was opened, or it
            // changed while it came down.
            statOn(on, source, [self, index, target, opened, finish](const Outcome<DirEntry> &now) {
                if (!now)
                    return finish(now.error());
                const SyncEntry remote = SyncTargetCheck::remoteEntry(now.value());
                const std::optional<SyncEntry> local = SyncTargetCheck::localEntry(target);
                // If the file was 500 bytes when opened and is 620 now, the copy may mix both
                // states and is not settled. The same goes when the local file is gone by the time
                // it is looked at.
                if (!*opened || !(*opened)->sameAs({true, remote.size, remote.modificationTime}) ||
                    !local) {
                    self->changedMeanwhile(index);
                    return finish(Outcome<void>());
                }
                self->settleFile(index, *local, remote);
                finish(Outcome<void>());
            });
        });
    return future;
}

void SyncJob::changedMeanwhile(qsizetype index)
{
    std::lock_guard lock(m_mutex);
    // The file finishes without an error but gets no settled entry and isn't counted as uploaded
    // or downloaded.
    m_ends[std::size_t(index)] = FileEnd::changed;
    m_result.changedWhileRunning << actionOf(index).path;
}

void SyncJob::settleFile(qsizetype index, const SyncEntry &local, const SyncEntry &remote)
{
    std::lock_guard lock(m_mutex);
    const SyncAction &action = actionOf(index);
    m_ends[std::size_t(index)] = FileEnd::settled;
    // Both sides are recorded as found after the copy, not as planned. A remote size or time the
    // server doesn't give is stored as 0.
    m_result.settled.insert(action.path,
                            {false,
                             SyncTargetCheck::sideOf(local),
                             {remote.size.value_or(0), remote.modificationTime.value_or(0), 0}});
    ++(action.kind == Kind::upload ? m_result.uploaded : m_result.downloaded);
}

// Uploads are passed over here. A download is filed under targetOf, the same key that wasCopied
// and writtenBefore look up.
void SyncJob::firstReport(qsizetype index, const PartialFile &running)
{
    // A download's hidden file is named once it is open: recorded from its first report, so
    // that a job stopped without a word (Quorvel killed) still finds it.
    if (actionOf(index).kind == Kind::download)
        m_partials->keep(targetOf(index), running);
}
