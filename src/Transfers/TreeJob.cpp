#include "TreeJob.h"

#include "DownloadTransfer.h"
#include "Services/LocalFile.h"
#include "Services/RemoteTree.h"
#include "Services/ServiceError.h"
#include "UploadTransfer.h"

QFuture<Outcome<void>> TreeJob::start(std::vector<Lane> lanes, TreePlan plan, TreeProgress progress,
                                      std::shared_ptr<const TransferCancel> cancel,
                                      std::shared_ptr<PartialFolder> partials)
{
    auto job = std::make_shared<TreeJob>(std::move(lanes), std::move(plan), std::move(progress),
                                         std::move(cancel), std::move(partials));
    QFuture<Outcome<void>> future = job->m_promise.future();
    job->m_promise.start();
    // Folders before any file, and each before those inside it: one lane, in order.
    job->m_lanes->lane(0).post([job](SshClient *client) { job->makeFolders(client); });
    return future;
}

TreeJob::TreeJob(std::vector<Lane> lanes, TreePlan plan, TreeProgress progress,
                 std::shared_ptr<const TransferCancel> cancel,
                 std::shared_ptr<PartialFolder> partials)
    : m_lanes(std::in_place, std::move(lanes), filesInFlight, bytesInFlight),
      m_plan(std::move(plan)), m_progress(std::move(progress)),
      m_stop(std::make_shared<TransferCancel>(std::move(cancel))),
      m_fileBytes(std::size_t(m_plan.files.size()), 0), m_partials(std::move(partials)),
      m_filePartials(std::size_t(m_plan.files.size())),
      m_startedAgain(std::size_t(m_plan.files.size()), false)
{
    m_status.filesTotal = m_plan.files.size();
    m_status.bytesTotal = m_plan.totalBytes;
}

void TreeJob::makeFolders(SshClient *client)
{
    std::lock_guard lock(m_mutex);
    if (!client || !client->isSftpOpen())
        return stop(ServiceError::notConnected());
    for (const TreePlan::Folder &folder : m_plan.folders) {
        if (m_stop->isCancelled())
            return stop(ServiceError::cancelled());
        const Outcome<void> made = m_plan.direction == Direction::download
                                       ? LocalFile::makeFolder(folder.path)
                                       : makeRemoteFolder(*client, folder.path);
        if (!made)
            return stop(made.error());
    }
    report();
    startFiles();
}

Outcome<void> TreeJob::makeRemoteFolder(SshClient &client, const QString &path)
{
    const Outcome<void> made = client.makeDirectory(path);
    if (made)
        return {};
    // A folder that is there already takes the files as it is.
    const Outcome<DirEntry> existing = client.linkStat(path);
    if (existing && RemoteTree::kindOf(existing.value()) == RemoteTree::Kind::folder)
        return {};
    return made;
}

void TreeJob::startFiles()
{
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
            if (copiedBefore(index))
                continue;
        }
        ++m_running;
        m_lanes->started(*lane, weight(index));
        auto self = shared_from_this();
        copy(index, m_lanes->lane(*lane))
            .then(QtFuture::Launch::Sync, [self, index, lane = *lane](const Outcome<void> &result) {
                self->fileEnded(index, lane, result);
            });
    }
    m_starting = false;
    if (m_running == 0 && !m_finished &&
        (m_failure || (m_next == m_plan.files.size() && m_again.empty()))) {
        m_finished = true;
        if (m_partials)
            m_partials->setKept(m_filesKept, m_bytesKept);
        const std::optional<qsizetype> live = m_lanes->firstLive();
        if (!m_failure && m_plan.keepTimes && !m_plan.folders.isEmpty() && live)
            m_lanes->lane(*live).post(
                [self = shared_from_this()](SshClient *client) { self->keepFolderTimes(client); });
        else
            settle();
    }
}

void TreeJob::keepFolderTimes(SshClient *client)
{
    std::lock_guard lock(m_mutex);
    // Without the connection the files are in all the same; only their folders' times are not.
    if (!client) {
        settle();
        return;
    }
    if (m_plan.direction == Direction::download) {
        for (auto folder = m_plan.folders.crbegin(); folder != m_plan.folders.crend(); ++folder)
            if (folder->modificationTime)
                (void)LocalFile::setModificationTimeOf(folder->path, *folder->modificationTime);
        settle();
        return;
    }
    // A batch at a time on its way, so that the server's answers never fill the channel while
    // more requests wait to go out.
    constexpr qsizetype batch = 64;
    std::vector<SshClient::Pending> sent;
    const auto takeAnswers = [&] {
        for (const SshClient::Pending request : sent)
            if (const Outcome<void> timed = client->receiveStatus(request);
                !timed && ServiceError::isRefusal(timed.error()))
                m_stop->markTimesRefused();
        sent.clear();
    };
    for (auto folder = m_plan.folders.crbegin(); folder != m_plan.folders.crend(); ++folder) {
        if (!folder->modificationTime)
            continue;
        const Outcome<SshClient::Pending> asked = client->sendSetTimesOf(
            folder->path, *folder->modificationTime, *folder->modificationTime);
        if (!asked)
            break;
        sent.push_back(asked.value());
        if (qsizetype(sent.size()) == batch)
            takeAnswers();
    }
    takeAnswers();
    settle();
}

void TreeJob::settle()
{
    m_promise.addResult(m_failure ? Outcome<void>(*m_failure) : Outcome<void>());
    m_promise.finish();
    m_lanes.reset();
}

quint64 TreeJob::weight(qsizetype index) const
{
    return std::min(m_plan.files.at(index).size.value_or(windowBytes), windowBytes);
}

QString TreeJob::targetOf(qsizetype index) const
{
    return m_plan.targetOf(m_plan.files.at(index));
}

bool TreeJob::copiedBefore(qsizetype index)
{
    const TreePlan::File &file = m_plan.files.at(index);
    if (!m_partials || !m_plan.wasCopied(file, *m_partials))
        return false;
    ++m_filesKept;
    m_bytesKept += *file.size;
    ++m_status.filesDone;
    m_status.bytesDone += *file.size;
    m_fileBytes[std::size_t(index)] = *file.size;
    report();
    return true;
}

QFuture<Outcome<void>> TreeJob::copy(qsizetype index, const Lane &lane)
{
    const TreePlan::File &file = m_plan.files.at(index);
    std::shared_ptr<PartialFile> partial;
    if (m_partials)
        partial = std::make_shared<PartialFile>(m_partials->cutAt(targetOf(index)));
    m_filePartials[std::size_t(index)] = partial;
    auto self = shared_from_this();
    TransferProgress progress = [self, index](quint64 completed,
                                              std::optional<quint64>) -> QFuture<void> {
        std::lock_guard lock(self->m_mutex);
        quint64 &before = self->m_fileBytes[std::size_t(index)];
        // A download's hidden file is named once it is open: recorded from its first report,
        // so that a job stopped without a word (Quorvel killed) still finds it.
        if (before == 0 && self->m_plan.direction == Direction::download)
            if (const auto &running = self->m_filePartials[std::size_t(index)])
                self->m_partials->keep(self->targetOf(index), *running);
        self->m_status.bytesDone += completed - before;
        before = completed;
        return self->report();
    };
    if (m_plan.direction == Direction::download)
        return DownloadTransfer::start(
            lane, file.remotePath, file.size, file.localPath, std::move(progress), m_stop,
            {file.permissions, file.modificationTime, m_plan.keepTimes, {}, partial});
    return UploadTransfer::start(lane, file.localPath, file.remotePath, std::move(progress), m_stop,
                                 file.permissions, m_plan.keepTimes, partial);
}

void TreeJob::fileEnded(qsizetype index, qsizetype lane, const Outcome<void> &result)
{
    std::lock_guard lock(m_mutex);
    m_lanes->ended(lane, weight(index));
    if (const std::shared_ptr<PartialFile> partial =
            std::exchange(m_filePartials[std::size_t(index)], nullptr)) {
        // What a file started again went on from was this run's, not kept from an earlier one.
        if (!m_startedAgain[std::size_t(index)])
            m_bytesKept += partial->resumedFrom;
        // A file that had all its bytes before the cut reports none now.
        if (result && m_fileBytes[std::size_t(index)] < partial->resumedFrom) {
            m_status.bytesDone += partial->resumedFrom - m_fileBytes[std::size_t(index)];
            m_fileBytes[std::size_t(index)] = partial->resumedFrom;
        }
        if (result)
            m_partials->copied(targetOf(index), {partial->sourceSize, partial->sourceTime});
        else
            m_partials->keep(targetOf(index), *partial);
    }
    if (!result && m_lanes->size() > 1 && !m_stop->isCancelled() &&
        !ServiceError::isCancelled(result.error())) {
        if (m_lanes->isLost(lane))
            return laneLooked(index, lane, result.error(), true);
        // Until it is known, the lane takes no more files; the file still counts as running.
        m_lanes->doubt(lane);
        m_lanes->lane(lane).post(
            [self = shared_from_this(), index, lane, error = result.error()](SshClient *client) {
                self->laneLooked(index, lane, error, !client || !client->isSftpOpen());
            });
        return;
    }
    --m_running;
    if (!result) {
        // The files cancelled because of the first failure fail too; the first one says why.
        stop(result.error());
    } else {
        ++m_status.filesDone;
        // A file that changed since the listing counts with what it really had.
        const quint64 planned = m_plan.files.at(index).size.value_or(0);
        const quint64 reported = m_fileBytes[std::size_t(index)];
        if (planned > reported)
            m_status.bytesTotal -= std::min(m_status.bytesTotal, planned - reported);
        else
            m_status.bytesTotal += reported - planned;
        report();
    }
    startFiles();
}

void TreeJob::laneLooked(qsizetype index, qsizetype lane, const Error &error, bool lost)
{
    std::lock_guard lock(m_mutex);
    --m_running;
    if (!lost) {
        m_lanes->trust(lane);
        return stop(error);
    }
    m_lanes->lose(lane);
    // The user's cancel meanwhile ends the job as a cancel, not as the lane's loss.
    if (m_stop->isCancelled())
        return stop(ServiceError::cancelled());
    if (!m_lanes->firstLive())
        return stop(error);
    startAgain(index);
    startFiles();
}

void TreeJob::startAgain(qsizetype index)
{
    m_startedAgain[std::size_t(index)] = true;
    // Its bytes are counted again as they arrive again.
    m_status.bytesDone -= std::exchange(m_fileBytes[std::size_t(index)], 0);
    m_again.push_back(index);
}

void TreeJob::stop(const Error &error)
{
    if (!m_failure)
        m_failure = error;
    // A job that can go on later lets the files in flight end by themselves: each is then
    // whole or keeps what arrived (a lost connection ends them all soon enough).
    if (!m_partials)
        m_stop->cancel();
    startFiles();
}

QFuture<void> TreeJob::report()
{
    if (!m_progress)
        return QtFuture::makeReadyFuture();
    return m_progress(m_status);
}
