/*
 * Runs a copy plan as a chain of jobs posted to the target lanes: folders first, then files, then
 * folder times and modes. startFiles() is the hub: makeFolders(), fileEnded(), laneLooked() and
 * stop() all come back to it, and it either starts more files or, once nothing runs, brings the
 * job to its end. Lanes call in from several threads, so counters, status and queues change under
 * m_mutex, which is recursive because a copy may finish inside the call that started it. Posted
 * steps hold a shared pointer to the job, which keeps it alive until it settles.
 */
#include "CopyJob.h"

#include "ServerSideCopy.h"
#include "Services/RemoteTree.h"
#include "Services/ServiceError.h"
#include "StreamedCopy.h"

QFuture<Outcome<void>> CopyJob::start(std::vector<Lane> sources, std::vector<Lane> targets,
                                      bool sameServer, CopyPlan plan, TreeProgress progress,
                                      std::shared_ptr<const TransferCancel> cancel,
                                      std::shared_ptr<PartialFolder> partials)
{
    auto job = std::make_shared<CopyJob>(std::move(sources), std::move(targets), sameServer,
                                         std::move(plan), std::move(progress), std::move(cancel),
                                         std::move(partials));
    QFuture<Outcome<void>> future = job->m_promise.future();
    job->m_promise.start();
    job->m_lanes->lane(0).post([job](SshClient *client) { job->makeFolders(client); });
    return future;
}

// The vectors are sized from m_plan, not from `plan`, which has been moved from by then; this
// relies on m_plan being declared before them. m_stop is the job's own token built on the
// caller's, so stop() can cancel the copies through it.
CopyJob::CopyJob(std::vector<Lane> sources, std::vector<Lane> targets, bool sameServer,
                 CopyPlan plan, TreeProgress progress, std::shared_ptr<const TransferCancel> cancel,
                 std::shared_ptr<PartialFolder> partials)
    : m_sources(std::move(sources)),
      m_lanes(std::in_place, std::move(targets), filesInFlight, bytesInFlight),
      m_sameServer(sameServer), m_plan(std::move(plan)), m_progress(std::move(progress)),
      m_stop(std::make_shared<TransferCancel>(std::move(cancel))), m_partials(std::move(partials)),
      m_fileBytes(std::size_t(m_plan.files.size()), 0),
      m_filePartials(std::size_t(m_plan.files.size())),
      m_created(std::size_t(m_plan.folders.size()), false)
{
    m_status.filesTotal = m_plan.files.size();
    m_status.bytesTotal = m_plan.totalBytes;
}

void CopyJob::makeFolders(SshClient *client)
{
    std::lock_guard lock(m_mutex);
    if (!client || !client->isSftpOpen())
        return stop(ServiceError::notConnected());
    // Settled here before any file starts, so copy() picks the same way for every file.
    m_serverCopies = m_sameServer && client->offersCopyData();
    // Goes through the plan in order, so a parent has to be listed before its children.
    // keepFolders() walks the same list backwards.
    for (qsizetype i = 0; i < m_plan.folders.size(); ++i) {
        if (m_stop->isCancelled())
            return stop(ServiceError::cancelled());
        const QString &path = m_plan.folders.at(i).targetPath;
        // Creating comes first and looking only after a failure; when no folder is found there,
        // the error reported is that of the creation.
        if (const Outcome<void> made = client->makeDirectory(path); made) {
            m_created[std::size_t(i)] = true;
        } else {
            // A folder that is there already takes the files as it is.
            const Outcome<DirEntry> existing = client->linkStat(path);
            if (!existing || RemoteTree::kindOf(existing.value()) != RemoteTree::Kind::folder)
                return stop(made.error());
        }
    }
    report();
    startFiles();
}

// What a file counts against its lane's byte limit: its size, capped at one window, and a full
// window when the size is unknown. started() and ended() must get the same value, which holds
// because the plan is const.
quint64 CopyJob::weight(qsizetype index) const
{
    return std::min(m_plan.files.at(index).size.value_or(windowBytes), windowBytes);
}

// Expects m_mutex held. Files that lost their lane go before new ones. With no lane free it simply
// leaves, and the next file to end calls it again.
void CopyJob::startFiles()
{
    // A copy that ends at once, or a stop() from the loop below, calls back in here on the same
    // thread; the outer loop then carries on and makes the final check once.
    if (m_starting)
        return;
    m_starting = true;
    while (!m_failure && (!m_again.empty() || m_next < m_plan.files.size())) {
        const bool again = !m_again.empty();
        const std::optional<qsizetype> lane =
            m_lanes->choose(weight(again ? m_again.front() : m_next));
        if (!lane)
            break;
        if (m_stop->isCancelled()) {
            stop(ServiceError::cancelled());
            break;
        }
        qsizetype index = 0;
        if (again) {
            index = m_again.front();
            m_again.pop_front();
        } else {
            index = m_next++;
            // A file left from an earlier run takes up no lane, since started() has not been
            // called yet.
            if (copiedBefore(index))
                continue;
        }
        // Counted before copy(), whose result may arrive before it returns.
        ++m_running;
        m_lanes->started(*lane, weight(index));
        copy(index, *lane)
            .then(QtFuture::Launch::Sync,
                  [self = shared_from_this(), index, lane = *lane](const Outcome<void> &result) {
                      self->fileEnded(index, lane, result);
                  });
    }
    m_starting = false;
    // A failure too waits for the files in flight. m_finished keeps a later call from ending the
    // job twice, which matters because settle() drops m_lanes.
    if (m_running == 0 && !m_finished &&
        (m_failure || (m_next == m_plan.files.size() && m_again.empty()))) {
        m_finished = true;
        if (m_partials)
            m_partials->setKept(m_filesKept, m_bytesKept);
        const std::optional<qsizetype> live = m_lanes->firstLive();
        if (!m_failure && !m_plan.folders.isEmpty() && live)
            m_lanes->lane(*live).post(
                [self = shared_from_this()](SshClient *client) { self->keepFolders(client); });
        else
            settle();
    }
}

// Without a known size and time the source can't be compared with the earlier run, so the file is
// copied. A match is counted as done with its full size.
bool CopyJob::copiedBefore(qsizetype index)
{
    const CopyPlan::File &file = m_plan.files.at(index);
    if (!m_partials || !file.size || !file.modificationTime ||
        !m_partials->wasCopied(file.targetPath, *file.size, *file.modificationTime))
        return false;
    ++m_filesKept;
    m_bytesKept += *file.size;
    ++m_status.filesDone;
    m_status.bytesDone += *file.size;
    m_fileBytes[std::size_t(index)] = *file.size;
    report();
    return true;
}

QFuture<Outcome<void>> CopyJob::copy(qsizetype index, qsizetype lane)
{
    const CopyPlan::File &file = m_plan.files.at(index);
    std::shared_ptr<PartialFile> partial;
    if (m_partials)
        partial = std::make_shared<PartialFile>(m_partials->cutAt(file.targetPath));
    // Shared with the running copy, so that fileEnded() can read from it how far the file got and
    // what its source looked like.
    m_filePartials[std::size_t(index)] = partial;
    TransferProgress progress = [self = shared_from_this(), index](quint64 completed,
                                                                   std::optional<quint64>) {
        std::lock_guard lock(self->m_mutex);
        quint64 &before = self->m_fileBytes[std::size_t(index)];
        // `completed` is the file's running total, so only the growth is added: 160 after 100 adds
        // 60. A smaller value adds 0 instead of wrapping around.
        self->m_status.bytesDone += completed - std::min(completed, before);
        before = completed;
        return self->report();
    };
    const Lane &target = m_lanes->lane(lane);
    if (m_serverCopies)
        return ServerSideCopy::start(target, file, m_plan.keepTimes, std::move(progress), m_stop,
                                     partial);
    // Target lanes share the sources in turn: with 3 sources, target lane 5 reads on source 2.
    // Between two servers `m_sources` must therefore not be empty.
    const Lane &source = m_sameServer ? target : m_sources.at(std::size_t(lane) % m_sources.size());
    return StreamedCopy::start(source, target, file, m_plan.keepTimes, std::move(progress), m_stop,
                               partial);
}

void CopyJob::fileEnded(qsizetype index, qsizetype lane, const Outcome<void> &result)
{
    std::lock_guard lock(m_mutex);
    m_lanes->ended(lane, weight(index));
    const CopyPlan::File &file = m_plan.files.at(index);
    if (const std::shared_ptr<PartialFile> partial =
            std::exchange(m_filePartials[std::size_t(index)], nullptr)) {
        m_bytesKept += partial->resumedFrom;
        // A resumed file may succeed with less reported than it already had: resumed from 700 with
        // 0 reported, the missing 700 are added here.
        if (result && m_fileBytes[std::size_t(index)] < partial->resumedFrom) {
            m_status.bytesDone += partial->resumedFrom - m_fileBytes[std::size_t(index)];
            m_fileBytes[std::size_t(index)] = partial->resumedFrom;
        }
        if (result)
            m_partials->copied(file.targetPath, {partial->sourceSize, partial->sourceTime});
        else
            m_partials->keep(file.targetPath, *partial);
    }
    if (!result && m_lanes->size() > 1 && !m_stop->isCancelled() &&
        !ServiceError::isCancelled(result.error())) {
        // Until it is known whether the lane lives, it takes no more files.
        m_lanes->doubt(lane);
        // m_running still counts this file while the lane is looked at, so the job can't finish in
        // between; laneLooked() takes it off.
        m_lanes->lane(lane).post(
            [self = shared_from_this(), index, lane, error = result.error()](SshClient *client) {
                self->laneLooked(index, lane, error, !client || !client->isSftpOpen());
            });
        return;
    }
    --m_running;
    if (!result) {
        stop(result.error());
    } else {
        ++m_status.filesDone;
        const quint64 planned = file.size.value_or(0);
        const quint64 reported = m_fileBytes[std::size_t(index)];
        // Swaps the planned size for what was really copied: of 1000 in total, a file planned at
        // 300 that reported 350 makes 1050. An unknown size was planned as 0.
        m_status.bytesTotal =
            m_status.bytesTotal - std::min(m_status.bytesTotal, planned) + reported;
        report();
    }
    startFiles();
}

void CopyJob::laneLooked(qsizetype index, qsizetype lane, const Error &error, bool lost)
{
    std::lock_guard lock(m_mutex);
    --m_running;
    // The lane still works, so the error is the file's own and another lane would not help.
    if (!lost) {
        m_lanes->trust(lane);
        return stop(error);
    }
    m_lanes->lose(lane);
    if (m_stop->isCancelled())
        return stop(ServiceError::cancelled());
    if (!m_lanes->firstLive())
        return stop(error);
    // Its bytes count again as they come again.
    m_status.bytesDone -= std::exchange(m_fileBytes[std::size_t(index)], 0);
    // copy() asks for the file's cut anew, so with partials the second try can go on from what
    // fileEnded() kept.
    m_again.push_back(index);
    startFiles();
}

void CopyJob::keepFolders(SshClient *client)
{
    std::lock_guard lock(m_mutex);
    // The files are all copied by now, so a connection lost here does not turn the job into a
    // failure.
    if (!client) {
        settle();
        return;
    }
    // A batch at a time on its way, so that the answers never fill the channel while more
    // requests wait to go out.
    constexpr std::size_t batch = 64;
    std::vector<SshClient::Pending> sent;
    const auto takeAnswers = [&] {
        // No answer fails the job; a refusal is only noted for the caller.
        for (const SshClient::Pending request : sent)
            if (const Outcome<void> done = client->receiveStatus(request);
                !done && ServiceError::isRefusal(done.error()))
                m_stop->markTimesRefused();
        sent.clear();
    };
    // Backwards through the plan, children before parents.
    for (qsizetype i = m_plan.folders.size() - 1; i >= 0; --i) {
        const CopyPlan::Folder &folder = m_plan.folders.at(i);
        if (m_plan.keepTimes && folder.modificationTime)
            if (const Outcome<SshClient::Pending> asked = client->sendSetTimesOf(
                    folder.targetPath, *folder.modificationTime, *folder.modificationTime))
                sent.push_back(asked.value());
        // A folder that was there keeps its own mode: only what this copy made follows the source.
        if (m_created[std::size_t(i)] && folder.permissions)
            if (const Outcome<SshClient::Pending> asked =
                    client->sendSetPermissionsOf(folder.targetPath, *folder.permissions & 07777))
                sent.push_back(asked.value());
        if (sent.size() >= batch)
            takeAnswers();
    }
    takeAnswers();
    settle();
}

// Keeps the first error; later ones are dropped. Expects m_mutex held.
void CopyJob::stop(const Error &error)
{
    if (!m_failure)
        m_failure = error;
    // A job that can go on later lets the files in flight end by themselves: each is then
    // whole or keeps what arrived.
    if (!m_partials)
        m_stop->cancel();
    // With m_failure set this starts nothing more, but ends the job if no file is running.
    // Otherwise the last file to end does so.
    startFiles();
}

// Runs once, as the last step; m_lanes is empty afterwards, which lets go of the connections, and
// must not be used again.
void CopyJob::settle()
{
    m_promise.addResult(m_failure ? Outcome<void>(*m_failure) : Outcome<void>());
    m_promise.finish();
    m_lanes.reset();
}

// The copies wait for the returned future before their next chunk, so a slow receiver slows them
// down. Without a receiver it is ready at once.
QFuture<void> CopyJob::report()
{
    if (!m_progress)
        return QtFuture::makeReadyFuture();
    return m_progress(m_status);
}
