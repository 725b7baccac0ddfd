#include "SegmentedUpload.h"

#include "ChunkedTransfer.h"
#include "HiddenUploadFile.h"
#include "Services/ServiceError.h"
#include "UploadTransfer.h"

#include <algorithm>

namespace {

constexpr quint64 chunk = quint64(ChunkedTransfer::chunkSize);
// Writes on their way per lane, as an upload in order keeps: 2 MiB, what OpenSSH's server
// takes into one channel's window at once.
constexpr std::size_t writeWindow = 8;

Error changedDuringUpload()
{
    return Error(Error::Domain::Service, 0,
                 QStringLiteral("El archivo local ha cambiado durante la subida."));
}

} // namespace

QFuture<Outcome<void>> SegmentedUpload::start(std::vector<Lane> lanes, const QString &localPath,
                                              const QString &remotePath, TransferProgress progress,
                                              std::shared_ptr<const TransferCancel> cancel,
                                              bool keepTime, std::shared_ptr<PartialFile> partial)
{
    auto upload = std::make_shared<SegmentedUpload>(std::move(lanes), localPath, remotePath,
                                                    std::move(progress), std::move(cancel),
                                                    keepTime, std::move(partial));
    QFuture<Outcome<void>> future = upload->m_promise.future();
    upload->m_promise.start();
    upload->m_lanes.front().post([upload](SshClient *client) { upload->prepare(client); });
    return future;
}

SegmentedUpload::SegmentedUpload(std::vector<Lane> lanes, QString localPath, QString remotePath,
                                 TransferProgress progress,
                                 std::shared_ptr<const TransferCancel> cancel, bool keepTime,
                                 std::shared_ptr<PartialFile> partial)
    : m_lanes(std::move(lanes)), m_localPath(std::move(localPath)),
      m_remotePath(std::move(remotePath)), m_progress(std::move(progress)),
      m_cancel(std::move(cancel)), m_keepTime(keepTime), m_partial(std::move(partial)),
      m_gate(m_progress)
{}

SegmentedUpload::~SegmentedUpload() = default;

void SegmentedUpload::prepare(SshClient *client)
{
    if (!client || !client->isSftpOpen())
        return finish(ServiceError::notConnected());
    // The local file is checked before anything happens on the server.
    Outcome<LocalFile> local = LocalFile::openForReading(m_localPath);
    if (!local)
        return finish(local.error());
    LocalFile first = std::move(local).value();
    const Outcome<quint64> size = first.size();
    if (!size)
        return finish(size.error());
    m_size = size.value();
    // Read before the file is: reading it may move its access time.
    const Outcome<LocalFile::Times> times = first.times();
    if (!times)
        return finish(times.error());
    m_localTimes = times.value();

    const Outcome<DirEntry> existing = client->linkStat(m_remotePath);
    if (!HiddenUploadFile::takesHiddenFile(existing))
        return handOff();
    if (existing)
        m_existing = existing.value();

    auto channel = std::make_unique<Channel>(m_lanes.front());
    channel->local = std::move(first);
    Channel &opener = *channel;
    m_channels.push_back(std::move(channel));
    if (m_partial) {
        // Bytes kept from another version of the local file are of no use.
        const bool same =
            m_partial->sourceSize == m_size && m_partial->sourceTime == m_localTimes.modified;
        m_partial->restarted = !m_partial->path.isEmpty() && !same;
        if (m_partial->restarted) {
            (void)client->removeFile(m_partial->path);
            m_partial->path.clear();
        }
        m_partial->resumedFrom = 0;
        m_partial->sourceSize = m_size;
        m_partial->sourceTime = m_localTimes.modified;
        if (!m_partial->path.isEmpty() && !takeKept(*client))
            m_partial->restarted = true;
    }
    if (!opener.remote) {
        if (m_partial) {
            m_partial->whole.clear();
            m_partial->confirmed = 0;
        }
        m_temporary = HiddenUploadFile::besideName(m_remotePath);
        const Outcome<SshClient::FileHandle> opened = client->openFile(
            m_temporary, SshClient::openWrite | SshClient::openCreate | SshClient::openExclusive);
        if (!opened && HiddenUploadFile::rememberIfCut(client, *m_lanes.front().connection,
                                                       m_temporary, m_remotePath, opened.error()))
            return finish(opened.error());
        // A folder that takes no new file may still hold a file that can be written.
        if (!opened)
            return handOff();
        if (m_existing && !HiddenUploadFile::canReplace(*client, *m_existing, opened.value())) {
            (void)client->closeFile(opened.value());
            (void)client->removeFile(m_temporary);
            return handOff();
        }
        opener.remote = opened.value();
        // One kept to go on from is not the connection's to remove when it closes.
        m_registered = !m_partial;
        if (m_registered)
            m_lanes.front().connection->addTemporary(m_temporary, m_remotePath);
    }
    planRanges(m_lanes.size());
    for (std::size_t i = 1; i < m_lanes.size(); ++i)
        m_channels.push_back(std::make_unique<Channel>(m_lanes[i]));
    nextRange(client, opener);
    for (std::size_t i = 1; i < m_channels.size(); ++i)
        post(*m_channels[i], &SegmentedUpload::openOn);
}

void SegmentedUpload::handOff()
{
    UploadTransfer::start(m_lanes.front(), m_localPath, m_remotePath, m_progress, m_cancel,
                          std::nullopt, m_keepTime, m_partial)
        .then(QtFuture::Launch::Sync,
              [self = shared_from_this()](Outcome<void> result) { self->finish(result); });
}

bool SegmentedUpload::takeKept(SshClient &client)
{
    const QString kept = m_partial->path;
    m_partial->path.clear();
    const Outcome<SshClient::FileHandle> opened = client.openFile(kept, SshClient::openWrite);
    if (!opened)
        return false;
    const Outcome<DirEntry> there = client.statFile(opened.value());
    const quint64 held = there ? there.value().size.value_or(0) : 0;
    // What the server acknowledged and still holds; the rest is sent again.
    std::lock_guard lock(m_mutex);
    m_whole.keepFrom(*m_partial, std::min(held, m_size));
    const quint64 have = m_whole.wholeBytes();
    m_confirmed = have;
    m_partial->resumedFrom = have;
    m_partial->path = kept;
    m_temporary = kept;
    m_channels.front()->remote = opened.value();
    return true;
}

void SegmentedUpload::planRanges(std::size_t lanes)
{
    std::lock_guard lock(m_mutex);
    m_left = m_whole.gaps(m_size, lanes, writeWindow * chunk, chunk);
}

void SegmentedUpload::post(Channel &channel, void (SegmentedUpload::*step)(SshClient *, Channel &))
{
    channel.lane.post([self = shared_from_this(), &channel, step](SshClient *client) {
        ((*self).*step)(client, channel);
    });
}

void SegmentedUpload::openOn(SshClient *client, Channel &channel)
{
    if (!client || !client->isSftpOpen())
        return retire(client, channel, Stop::failed, ServiceConnection::closedError());
    if (!channel.local.isOpen()) {
        Outcome<LocalFile> local = LocalFile::openForReading(m_localPath);
        if (!local)
            return retire(client, channel, Stop::failed, local.error());
        channel.local = std::move(local).value();
    }
    const Outcome<SshClient::FileHandle> opened =
        client->openFile(m_temporary, SshClient::openWrite);
    if (!opened) {
        // This lane cannot write it: the others can.
        {
            std::lock_guard lock(m_mutex);
            channel.lost = true;
        }
        return retire(client, channel, Stop::done);
    }
    channel.remote = opened.value();
    nextRange(client, channel);
}

void SegmentedUpload::nextRange(SshClient *client, Channel &channel)
{
    if (!takeRange(channel))
        return retire(client, channel, Stop::done);
    if (const Outcome<void> sought = channel.local.seek(channel.sent); !sought)
        return retire(client, channel, Stop::failed, sought.error());
    if (const Outcome<void> sent = sendAhead(*client, channel); !sent)
        return retire(client, channel, Stop::failed, sent.error());
    post(channel, &SegmentedUpload::write);
}

bool SegmentedUpload::takeRange(Channel &channel)
{
    std::lock_guard lock(m_mutex);
    if (m_failure || m_inOrder || m_left.empty())
        return false;
    channel.range = m_left.front();
    m_left.pop_front();
    channel.sent = channel.range->begin;
    return true;
}

Outcome<void> SegmentedUpload::sendAhead(SshClient &client, Channel &channel)
{
    const Range range = *channel.range;
    while (channel.inFlight.size() < writeWindow && channel.sent < range.end &&
           !m_gate.isHolding()) {
        const qint64 length = qint64(std::min(chunk, range.end - channel.sent));
        const Outcome<QByteArray> bytes = channel.local.read(length);
        if (!bytes)
            return bytes.error();
        if (bytes.value().size() < length)
            return changedDuringUpload();
        const Outcome<SshClient::Pending> sent =
            client.sendWrite(*channel.remote, channel.sent, bytes.value());
        if (!sent)
            return sent.error();
        channel.inFlight.push_back({sent.value(), channel.sent, quint32(length)});
        channel.sent += quint64(length);
    }
    return {};
}

void SegmentedUpload::write(SshClient *client, Channel &channel)
{
    if (!client)
        return retire(client, channel, Stop::failed, ServiceConnection::closedError());
    if (m_cancel && m_cancel->isCancelled())
        return retire(client, channel, Stop::failed, ServiceError::cancelled());
    bool stopped = false;
    {
        std::lock_guard lock(m_mutex);
        stopped = m_failure || m_inOrder;
    }
    if (stopped)
        return retire(client, channel, Stop::done);
    if (channel.inFlight.empty()) {
        // Nothing on its way while a report is held: the lane goes on once it is taken in.
        if (m_gate.parkUntilReported([self = shared_from_this(), &channel] {
                self->post(channel, &SegmentedUpload::write);
            }))
            return;
        if (!channel.range || channel.sent >= channel.range->end)
            return nextRange(client, channel);
        if (const Outcome<void> sent = sendAhead(*client, channel); !sent)
            return retire(client, channel, Stop::failed, sent.error());
        return post(channel, &SegmentedUpload::write);
    }
    const InFlight oldest = channel.inFlight.front();
    channel.inFlight.pop_front();
    if (const Outcome<void> written = client->receiveWrite(oldest.request); !written) {
        if (ServiceError::isRefusal(written.error()) &&
            refusedPastTheEnd(*client, channel, oldest.offset))
            return retire(client, channel, Stop::pastTheEnd, written.error());
        return retire(client, channel, Stop::failed, written.error());
    }
    {
        std::lock_guard lock(m_mutex);
        m_whole.markWhole({oldest.offset, oldest.offset + oldest.length});
    }
    m_confirmed += oldest.length;
    report();
    if (const Outcome<void> sent = sendAhead(*client, channel); !sent)
        return retire(client, channel, Stop::failed, sent.error());
    post(channel, &SegmentedUpload::write);
}

bool SegmentedUpload::refusedPastTheEnd(SshClient &client, Channel &channel, quint64 offset)
{
    // Only what the server says about the file counts: it ends where the refused write began,
    // or before. A server that keeps files as streams (rclone's) refuses a write at the very
    // end too, when it comes through a handle of its own rather than the one that wrote there.
    const Outcome<DirEntry> now = client.statFile(*channel.remote);
    return now && now.value().size && *now.value().size <= offset;
}

void SegmentedUpload::retire(SshClient *client, Channel &channel, Stop why,
                             std::optional<Error> failure)
{
    {
        std::lock_guard lock(m_mutex);
        if (channel.retired)
            return;
        if (channel.range && why != Stop::done) {
            // What this lane had not had acknowledged goes back for the others.
            const quint64 from = m_whole.wholeFrom(*channel.range);
            if (from < channel.range->end)
                m_left.push_front({from, channel.range->end});
        }
        if (why == Stop::pastTheEnd)
            m_inOrder = true;
        channel.range.reset();
        if (why == Stop::failed && failure) {
            const bool loss = !client || ServiceError::isConnectionLoss(*failure);
            if (!loss || ServiceError::isCancelled(*failure)) {
                if (!m_failure)
                    m_failure = *failure;
            } else if (!m_failure) {
                m_lastLoss = *failure;
            }
            channel.lost = channel.lost || loss;
        }
    }
    for (const InFlight &write : std::exchange(channel.inFlight, {}))
        if (client)
            client->abandon(write.request);
    channel.local.close();
    if (const std::optional<SshClient::FileHandle> open = std::exchange(channel.remote, {});
        open && client && client->isSftpOpen())
        (void)client->closeFile(*open);
    {
        std::lock_guard lock(m_mutex);
        channel.retired = true;
    }
    allRetired();
}

void SegmentedUpload::allRetired()
{
    Channel *woken = nullptr;
    {
        std::lock_guard lock(m_mutex);
        if (std::any_of(m_channels.begin(), m_channels.end(),
                        [](const auto &channel) { return !channel->retired; }))
            return;
        if (!m_failure && !m_inOrder && !m_left.empty()) {
            // Ranges handed back after the others had finished: a lane that still works takes
            // them.
            for (const std::unique_ptr<Channel> &channel : m_channels) {
                if (!channel->lost) {
                    channel->retired = false;
                    woken = channel.get();
                    break;
                }
            }
            if (!woken)
                m_failure = m_lastLoss.value_or(ServiceConnection::closedError());
        }
    }
    if (woken)
        return post(*woken, &SegmentedUpload::openOn);
    bool failed = false;
    bool inOrder = false;
    {
        std::lock_guard lock(m_mutex);
        failed = m_failure.has_value();
        inOrder = m_inOrder;
    }
    onLiveLane(failed    ? &SegmentedUpload::cleanUp
               : inOrder ? &SegmentedUpload::restartInOrder
                         : &SegmentedUpload::complete);
}

void SegmentedUpload::restartInOrder(SshClient *client, Channel &channel)
{
    if (!client || !client->isSftpOpen()) {
        {
            std::lock_guard lock(m_mutex);
            m_failure = ServiceConnection::closedError();
        }
        return cleanUp(client, channel);
    }
    // What the refused lanes did to the file is the server's secret (one that keeps a file as
    // a stream may have dropped bytes it had acknowledged on another handle): the file is sent
    // again from its start, in order, as an upload on one lane is.
    (void)HiddenUploadFile::discard(client, *m_lanes.front().connection, m_temporary, m_remotePath,
                                    m_registered, false, std::nullopt);
    if (m_partial) {
        m_partial->path.clear();
        m_partial->whole.clear();
        m_partial->confirmed = 0;
    }
    handOff();
}

void SegmentedUpload::onLiveLane(void (SegmentedUpload::*step)(SshClient *, Channel &))
{
    for (const std::unique_ptr<Channel> &channel : m_channels)
        if (!channel->lost)
            return post(*channel, step);
    ((*this).*step)(nullptr, *m_channels.front());
}

void SegmentedUpload::complete(SshClient *client, Channel &channel)
{
    const auto failWith = [&](const Error &error) {
        {
            std::lock_guard lock(m_mutex);
            m_failure = error;
        }
        cleanUp(client, channel);
    };
    if (!client || !client->isSftpOpen())
        return failWith(ServiceConnection::closedError());
    // The times go last, after every write, on the file that will carry the name; the rename
    // keeps them. Both go out at once: the server takes them in order.
    std::optional<SshClient::Pending> timesSet;
    if (m_keepTime) {
        const Outcome<SshClient::Pending> timed =
            client->sendSetTimesOf(m_temporary, m_localTimes.accessed, m_localTimes.modified);
        if (!timed)
            return failWith(timed.error());
        timesSet = timed.value();
    }
    m_replacing = true;
    const Outcome<SshClient::Pending> asked = client->sendReplace(m_temporary, m_remotePath);
    if (!asked) {
        if (timesSet)
            client->abandon(*timesSet);
        return failWith(asked.error());
    }
    if (timesSet) {
        // A refusal is noted, never a failure: the data did arrive. A connection lost
        // meanwhile shows in the replace.
        const Outcome<void> timed = client->receiveStatus(*timesSet);
        if (!timed && ServiceError::isRefusal(timed.error()) && m_cancel)
            m_cancel->markTimesRefused();
    }
    if (const Outcome<void> placed = client->receiveStatus(asked.value()); !placed)
        return failWith(placed.error());
    m_lanes.front().connection->dropTemporary(m_temporary);
    // The last answers may have come while a report was on its way: the end is told too.
    if (m_progress && m_gate.lastReported() != m_size)
        (void)m_progress(m_size, m_size);
    if (m_partial) {
        m_partial->path.clear();
        m_partial->whole.clear();
        m_partial->confirmed = 0;
    }
    finish({});
}

void SegmentedUpload::cleanUp(SshClient *client, Channel &channel)
{
    (void)channel;
    Error error = ServiceConnection::closedError();
    SegmentRanges whole;
    {
        std::lock_guard lock(m_mutex);
        error = m_failure.value_or(error);
        whole = m_whole;
    }
    ServiceConnection &owner = *m_lanes.front().connection;
    // A cut upload keeps its hidden file and which ranges of it are whole, to go on from next
    // time, unless the user stopped it, it was being put in place, or nothing of it arrived.
    if (m_partial && !ServiceError::isCancelled(error) && !m_replacing && !whole.isEmpty()) {
        m_partial->path = m_temporary;
        whole.writeTo(*m_partial);
        owner.dropTemporary(m_temporary);
        return finish(error);
    }
    if (m_partial) {
        m_partial->path.clear();
        m_partial->whole.clear();
        m_partial->confirmed = 0;
    }
    const std::optional<Error> reported = HiddenUploadFile::discard(
        client, owner, m_temporary, m_remotePath, m_registered, m_replacing, error);
    finish(reported.value_or(error));
}

void SegmentedUpload::report()
{
    m_gate.report(m_confirmed.load(), m_size);
}

void SegmentedUpload::finish(Outcome<void> result)
{
    if (m_finished.exchange(true))
        return;
    m_promise.addResult(std::move(result));
    m_promise.finish();
}
