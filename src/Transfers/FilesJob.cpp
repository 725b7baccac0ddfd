/*
 * Runs many files over several SFTP lanes and settles one promise when the job is over.
 * startFiles() is the pump: it fills the lanes while they have room, and each file's end comes
 * back through fileEnded(), which updates the totals and pumps again. Where there are several
 * lanes, a failed file may first pass through laneLooked(), which tells a dead lane from a real
 * failure. Lane threads share the state under one recursive mutex, to be held when calling
 * startFiles(), stop() or report().
 */
#include "FilesJob.h"

#include "Services/ServiceError.h"

FilesJob::FilesJob(std::vector<Lane> lanes, qsizetype files, quint64 totalBytes,
                   TreeProgress progress, std::shared_ptr<const TransferCancel> cancel,
                   std::shared_ptr<PartialFolder> partials)
    : m_stop(std::make_shared<TransferCancel>(std::move(cancel))), m_partials(std::move(partials)),
      m_lanes(std::in_place, std::move(lanes), filesInFlight, bytesInFlight), m_files(files),
      m_progress(std::move(progress)), m_fileBytes(std::size_t(files), 0),
      m_filePartials(std::size_t(files)), m_startedAgain(std::size_t(files), false)
{
    m_status.filesTotal = files;
    m_status.bytesTotal = totalBytes;
}

QFuture<Outcome<void>> FilesJob::begin()
{
    // The promise is started before the post, since the first step runs on the lane's I/O thread
    // and may settle the job before this returns.
    QFuture<Outcome<void>> future = m_promise.future();
    m_promise.start();
    m_lanes->lane(0).post([self = shared_from_this()](SshClient *client) {
        std::lock_guard lock(self->m_mutex);
        self->firstStep(client);
    });
    return future;
}

void FilesJob::startFiles()
{
    // A file that ends at once, or the cancel below, leads back here on the same thread. The inner
    // call returns and the outer loop sees the changed state.
    if (m_starting)
        return;
    m_starting = true;
    while (!m_failure && (!m_again.empty() || m_next < m_files)) {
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
        // Counted before startFile(), because a file that ends at once runs fileEnded() inside
        // that statement and takes itself off again.
        ++m_running;
        m_lanes->started(*lane, weight(index));
        std::shared_ptr<PartialFile> partial;
        if (m_partials)
            partial = std::make_shared<PartialFile>(m_partials->cutAt(targetOf(index)));
        m_filePartials[std::size_t(index)] = partial;
        auto self = shared_from_this();
        TransferProgress progress = [self, index](quint64 completed,
                                                  std::optional<quint64>) -> QFuture<void> {
            std::lock_guard lock(self->m_mutex);
            quint64 &before = self->m_fileBytes[std::size_t(index)];
            if (before == 0)
                if (const auto &running = self->m_filePartials[std::size_t(index)])
                    self->firstReport(index, *running);
            // Reports are running totals for the file, so just the growth is added: 100 and then
            // 250 add 100 and 150.
            self->m_status.bytesDone += completed - before;
            before = completed;
            return self->report();
        };
        startFile(index, *lane, std::move(progress), std::move(partial))
            .then(QtFuture::Launch::Sync, [self, index, lane = *lane](const Outcome<void> &result) {
                self->fileEnded(index, lane, result);
            });
    }
    m_starting = false;
    // The job ends once, with nothing in flight and either a failure or no file left to start. A
    // file whose lane is still being looked at counts in m_running and holds this back.
    if (m_running == 0 && !m_finished && (m_failure || (m_next == m_files && m_again.empty()))) {
        m_finished = true;
        if (m_partials)
            m_partials->setKept(m_filesKept, m_bytesKept);
        const std::optional<qsizetype> live = m_lanes->firstLive();
        if (!m_failure && hasLastStep() && live)
            m_lanes->lane(*live).post([self = shared_from_this()](SshClient *client) {
                std::lock_guard lock(self->m_mutex);
                self->lastStep(client);
            });
        else
            settle();
    }
}

void FilesJob::settle()
{
    m_promise.addResult(m_failure ? Outcome<void>(*m_failure) : Outcome<void>());
    m_promise.finish();
    // No lane may be used after this, as the chooser is gone.
    m_lanes.reset();
}

quint64 FilesJob::weight(qsizetype index) const
{
    // A 1 MiB file weighs 1 MiB; a 100 MiB file or one of unknown size weighs 4 MiB, so two of
    // those fill a lane's 8 MiB. sizeOf() has to keep its answer while a file runs, or ended()
    // gives back another weight than started() took.
    return std::min(sizeOf(index).value_or(windowBytes), windowBytes);
}

// Such a file takes no lane and no place in m_running; its size goes straight into the done
// counts, as zero when unknown.
bool FilesJob::copiedBefore(qsizetype index)
{
    if (!m_partials || !wasCopied(index))
        return false;
    const quint64 size = sizeOf(index).value_or(0);
    ++m_filesKept;
    m_bytesKept += size;
    ++m_status.filesDone;
    m_status.bytesDone += size;
    m_fileBytes[std::size_t(index)] = size;
    report();
    return true;
}

void FilesJob::fileEnded(qsizetype index, qsizetype lane, const Outcome<void> &result)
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
        if (result && wasLeftAlone(index))
            m_partials->keep(targetOf(index), *partial);
        else if (result)
            m_partials->copied(targetOf(index), {partial->sourceSize, partial->sourceTime});
        else
            m_partials->keep(targetOf(index), *partial);
    }
    // With a single lane there is no other to go on with, so the failure stops the job directly.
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
        const quint64 planned = sizeOf(index).value_or(0);
        // Planned 100 but reported 80 takes 20 off the total; reported 130 adds 30. The min()
        // keeps the unsigned total from wrapping below zero.
        const quint64 reported = m_fileBytes[std::size_t(index)];
        if (planned > reported)
            m_status.bytesTotal -= std::min(m_status.bytesTotal, planned - reported);
        else
            m_status.bytesTotal += reported - planned;
        report();
    }
    startFiles();
}

void FilesJob::laneLooked(qsizetype index, qsizetype lane, const Error &error, bool lost)
{
    std::lock_guard lock(m_mutex);
    // fileEnded() returned before its own decrement, so the file leaves the running count here.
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

void FilesJob::startAgain(qsizetype index)
{
    m_startedAgain[std::size_t(index)] = true;
    // Its bytes are counted again as they arrive again.
    m_status.bytesDone -= std::exchange(m_fileBytes[std::size_t(index)], 0);
    m_again.push_back(index);
}

void FilesJob::stop(const Error &error)
{
    if (!m_failure)
        m_failure = error;
    // A job that can go on later lets the files in flight end by themselves: each is then
    // whole or keeps what arrived (a lost connection ends them all soon enough).
    if (!m_partials)
        m_stop->cancel();
    // With nothing in flight this ends the job now; otherwise the last running file does when it
    // ends.
    startFiles();
}

QFuture<void> FilesJob::report()
{
    if (!m_progress)
        return QtFuture::makeReadyFuture();
    return m_progress(m_status);
}
