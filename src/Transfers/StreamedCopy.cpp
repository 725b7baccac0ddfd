/*
 * Runs two chains of steps, readStep() on the source's lane and writeStep() on the target's, which
 * share the buffer, the flags and the first failure under m_mutex. The source is opened first,
 * then the target, and only then does reading begin. Answers to reads and writes are awaited with
 * the mutex released, so one server's delay does not block the other side. Each side ends by
 * itself, in endSource() or endTarget(), on its own lane; the copy finishes when the second one
 * has ended.
 */
#include "StreamedCopy.h"

#include "ChunkedTransfer.h"
#include "Services/ServiceConnection.h"
#include "Services/ServiceError.h"

QFuture<Outcome<void>> StreamedCopy::start(Lane source, Lane target, CopyPlan::File file,
                                           bool keepTimes, TransferProgress progress,
                                           std::shared_ptr<const TransferCancel> cancel,
                                           std::shared_ptr<PartialFile> partial)
{
    auto copy = std::make_shared<StreamedCopy>(std::move(source), std::move(target),
                                               std::move(file), keepTimes, std::move(progress),
                                               std::move(cancel), std::move(partial));
    QFuture<Outcome<void>> future = copy->begin();
    copy->m_source.post([copy](SshClient *client) { copy->openSource(client); });
    return future;
}

// The base class gets the target's lane as its own; the source's is kept here.
StreamedCopy::StreamedCopy(Lane source, Lane target, CopyPlan::File file, bool keepTimes,
                           TransferProgress progress, std::shared_ptr<const TransferCancel> cancel,
                           std::shared_ptr<PartialFile> partial)
    : FileCopy(std::move(target), std::move(file), keepTimes, std::move(progress),
               std::move(cancel), std::move(partial)),
      m_source(std::move(source))
{}

std::shared_ptr<StreamedCopy> StreamedCopy::self()
{
    return std::static_pointer_cast<StreamedCopy>(shared_from_this());
}

// Errors here finish the copy directly: the target has not been touched and neither side has begun
// its steps.
void StreamedCopy::openSource(SshClient *client)
{
    if (!client || !client->isSftpOpen())
        return finish(ServiceError::notConnected());
    const Outcome<SshClient::FileHandle> opened =
        client->openFile(m_file.sourcePath, SshClient::openRead);
    if (!opened)
        return finish(opened.error());
    const Outcome<DirEntry> described = client->statFile(opened.value());
    std::lock_guard lock(m_mutex);
    m_sourceHandle = opened.value();
    m_size = described ? described.value().size.value_or(m_file.size.value_or(0))
                       : m_file.size.value_or(0);
    // Where reading starts depends on what the target kept: the target's side goes first.
    m_target.post([self = self()](SshClient *target) { self->openWritten(target); });
}

void StreamedCopy::openWritten(SshClient *client)
{
    std::unique_lock lock(m_mutex);
    Outcome<void> opened =
        client ? openTarget(*client, m_size) : Outcome<void>(ServiceConnection::closedError());
    if (!opened) {
        failWith(opened.error());
        // endTarget() locks the mutex itself, and std::mutex cannot be locked twice by one thread.
        // The read step posted afterwards finds the failure, closes the source and counts that
        // side as ended.
        lock.unlock();
        endTarget(client, opened);
        m_source.post([self = self()](SshClient *source) { self->readStep(source); });
        return;
    }
    m_readAsked = m_from;
    // The writer starts out parked: the first chunk read, or the end of an empty file, posts its
    // first step.
    m_writerParked = true;
    m_source.post([self = self()](SshClient *source) { self->readStep(source); });
}

void StreamedCopy::readStep(SshClient *client)
{
    std::unique_lock lock(m_mutex);
    if (!m_failure && isCancelled())
        failWith(ServiceError::cancelled());
    if (!m_failure && !client)
        failWith(ServiceConnection::closedError());
    if (m_failure) {
        lock.unlock();
        return endSource(client);
    }
    // Reads on their way count as buffered, since each will need a place: with 10 chunks waiting
    // to be written, at most 6 reads are out.
    while (m_readAsked < m_size && m_reads.size() + m_buffer.size() < bufferedChunks) {
        const quint32 length =
            quint32(std::min<quint64>(ChunkedTransfer::chunkSize, m_size - m_readAsked));
        const Outcome<SshClient::Pending> sent =
            client->sendRead(*m_sourceHandle, m_readAsked, length);
        if (!sent) {
            failWith(sent.error());
            lock.unlock();
            return endSource(client);
        }
        m_reads.push_back({sent.value(), m_readAsked, length, {}});
        m_readAsked += length;
    }
    if (m_reads.empty()) {
        if (m_readAsked < m_size) {
            // The buffer is full: the writer posts the next step once it has made room.
            m_readerParked = true;
            return;
        }
        // Everything is read and buffered. The writer may be parked on an empty buffer and must be
        // woken to place the file.
        m_readAll = true;
        wakeWriter();
        lock.unlock();
        return endSource(client);
    }
    Chunk chunk = std::move(m_reads.front());
    m_reads.pop_front();
    // The writer goes on meanwhile: the wait is for this lane's server only.
    lock.unlock();
    Outcome<QByteArray> read = client->receiveRead(chunk.request);
    Outcome<bool> more = read ? Outcome<bool>(true) : Outcome<bool>(read.error());
    if (read) {
        chunk.bytes = std::move(read).value();
        more = complete(*client, chunk);
    }
    lock.lock();
    if (!more) {
        failWith(more.error());
        lock.unlock();
        return endSource(client);
    }
    if (!more.value()) {
        // The file ends sooner than it did when it was opened: what was asked after it is not
        // wanted.
        m_size = chunk.offset + quint64(chunk.bytes.size());
        m_readAsked = m_size;
        for (const Chunk &later : std::exchange(m_reads, {}))
            client->abandon(later.request);
    }
    // Empty when the file now ends exactly where this chunk began; there is nothing to write then.
    if (!chunk.bytes.isEmpty())
        m_buffer.push_back(std::move(chunk));
    wakeWriter();
    lock.unlock();
    m_source.post([self = self()](SshClient *source) { self->readStep(source); });
}

// Asks again for what is missing until the chunk is full: 60 bytes received of 100 lead to a read
// of 40 at offset + 60. An empty answer is taken as the end of the file. Runs without the mutex,
// as the chunk has left the queue and the handle is used on this lane only.
Outcome<bool> StreamedCopy::complete(SshClient &client, Chunk &chunk)
{
    while (quint32(chunk.bytes.size()) < chunk.length) {
        const quint64 offset = chunk.offset + quint64(chunk.bytes.size());
        const Outcome<SshClient::Pending> sent =
            client.sendRead(*m_sourceHandle, offset, chunk.length - quint32(chunk.bytes.size()));
        if (!sent)
            return sent.error();
        const Outcome<QByteArray> rest = client.receiveRead(sent.value());
        if (!rest)
            return rest.error();
        if (rest.value().isEmpty())
            return false;
        chunk.bytes += rest.value();
    }
    return true;
}

void StreamedCopy::endSource(SshClient *client)
{
    std::unique_lock lock(m_mutex);
    for (const Chunk &chunk : std::exchange(m_reads, {}))
        if (client)
            client->abandon(chunk.request);
    // Taken out under the lock but closed outside it, so that the writer need not wait for the
    // server's answer.
    const std::optional<SshClient::FileHandle> open = std::exchange(m_sourceHandle, std::nullopt);
    lock.unlock();
    if (open && client)
        (void)client->closeFile(*open);
    lock.lock();
    sideEnded();
}

void StreamedCopy::writeStep(SshClient *client)
{
    std::unique_lock lock(m_mutex);
    if (!m_failure && isCancelled())
        failWith(ServiceError::cancelled());
    if (!m_failure && !client)
        failWith(ServiceConnection::closedError());
    if (m_failure) {
        lock.unlock();
        // Readable without the lock: once set, the failure is replaced only by endTarget(), which
        // runs on this lane.
        return endTarget(client, *m_failure);
    }
    bool madeRoom = false;
    // Fills the window of writes first and then waits for one answer only, so the other writes
    // stay on their way meanwhile.
    while (m_writes.size() < writesInFlight && !m_buffer.empty()) {
        Chunk chunk = std::move(m_buffer.front());
        m_buffer.pop_front();
        const Outcome<SshClient::Pending> sent =
            client->sendWrite(*m_written, chunk.offset, chunk.bytes);
        if (!sent) {
            failWith(sent.error());
            lock.unlock();
            return endTarget(client, sent.error());
        }
        chunk.request = sent.value();
        // The bytes are dropped once sent; the answer needs only the request, offset and length.
        chunk.bytes.clear();
        m_writes.push_back(std::move(chunk));
        madeRoom = true;
    }
    if (madeRoom)
        wakeReader();
    if (m_writes.empty()) {
        // No write on its way also means an empty buffer, as the loop above would have sent from
        // it. Either the reader still owes chunks and will wake this side, or the file is complete
        // and can be placed.
        if (!m_readAll) {
            m_writerParked = true;
            return;
        }
        lock.unlock();
        return endTarget(client, placeTarget(*client));
    }
    const Chunk oldest = std::move(m_writes.front());
    m_writes.pop_front();
    lock.unlock();
    const Outcome<void> written = client->receiveWrite(oldest.request);
    lock.lock();
    if (!written) {
        failWith(written.error());
        lock.unlock();
        return endTarget(client, written);
    }
    const quint64 end = oldest.offset + oldest.length;
    confirm(end);
    lock.unlock();
    auto me = self();
    const auto next = [me] {
        me->m_target.post([me](SshClient *target) { me->writeStep(target); });
    };
    // A report held back delays the next write step; the buffer then fills and the reader parks,
    // so both sides are slowed. Cancelling the report continues as well, so that writeStep() can
    // notice a cancelled copy and clean up.
    report(end).then(QtFuture::Launch::Sync, next).onCanceled(next);
}

// Last call of the target's side, with the outcome of placing the file or the error that stopped
// it. On an error the hidden file is abandoned under the first failure, which may have come from
// the source's side.
void StreamedCopy::endTarget(SshClient *client, const Outcome<void> &placed)
{
    std::lock_guard lock(m_mutex);
    for (const Chunk &chunk : std::exchange(m_writes, {}))
        if (client)
            client->abandon(chunk.request);
    if (!placed) {
        failWith(placed.error());
        m_failure = abandonTarget(client, *m_failure);
    }
    sideEnded();
}

// Both wakes are needed, because a parked side has no step posted and would never see the failure.
// The calling side is not parked, so it does not post itself a second step.
void StreamedCopy::failWith(const Error &error)
{
    if (!m_failure)
        m_failure = error;
    wakeReader();
    wakeWriter();
}

void StreamedCopy::wakeReader()
{
    // Clearing the flag as it is read gives one step for each time parked; two read steps at once
    // would break the order of the chunks.
    if (!std::exchange(m_readerParked, false))
        return;
    m_source.post([self = self()](SshClient *source) { self->readStep(source); });
}

void StreamedCopy::wakeWriter()
{
    if (!std::exchange(m_writerParked, false))
        return;
    m_target.post([self = self()](SshClient *target) { self->writeStep(target); });
}

// Called once by each side with the mutex held. The first call leaves the count at 1 and returns;
// the second finishes the copy, when neither lane has work left for it.
void StreamedCopy::sideEnded()
{
    if (--m_sidesOpen > 0)
        return;
    finish(m_failure ? Outcome<void>(*m_failure) : Outcome<void>());
}
