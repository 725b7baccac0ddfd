#include "SegmentedDownload.h"

#include "Models/Identifier.h"
#include "Services/ServiceError.h"

#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

namespace {

// Reads on their way per channel, as a download of one range keeps: 4 MiB, so that each
// further channel holds no more than that.
constexpr std::size_t readWindow = 16;

Error changedDuringDownload()
{
    return Error(Error::Domain::Service, 0,
                 QStringLiteral("El archivo ha cambiado en el servidor durante la descarga."));
}

} // namespace

QFuture<Outcome<void>> SegmentedDownload::start(std::vector<Lane> lanes, const QString &remotePath,
                                                quint64 size, const QString &destination,
                                                TransferProgress progress,
                                                std::shared_ptr<const TransferCancel> cancel,
                                                DownloadDetails details)
{
    if (lanes.empty())
        return QtFuture::makeReadyFuture(Outcome<void>(ServiceError::notConnected()));
    auto download = std::make_shared<SegmentedDownload>(std::move(lanes), remotePath, size,
                                                        destination, std::move(progress),
                                                        std::move(cancel), std::move(details));
    QFuture<Outcome<void>> future = download->m_promise.future();
    download->m_promise.start();
    download->m_lanes.front().post([download](SshClient *client) { download->prepare(client); });
    return future;
}

SegmentedDownload::SegmentedDownload(std::vector<Lane> lanes, QString remotePath, quint64 size,
                                     QString destination, TransferProgress progress,
                                     std::shared_ptr<const TransferCancel> cancel,
                                     DownloadDetails details)
    : m_lanes(std::move(lanes)), m_remotePath(std::move(remotePath)), m_size(size),
      m_destination(std::move(destination)), m_progress(std::move(progress)), m_gate(m_progress),
      m_cancel(std::move(cancel)), m_details(std::move(details))
{}

SegmentedDownload::~SegmentedDownload() = default;

void SegmentedDownload::prepare(SshClient *client)
{
    // Before any other lane starts: nothing here is shared yet.
    const int channels = int(m_lanes.size());
    if (!client || !client->isSftpOpen())
        return finish(ServiceError::notConnected());
    PartialFile *partial = m_details.partial.get();
    if (partial) {
        partial->resumedFrom = 0;
        partial->restarted = false;
    }
    if (partial && !partial->path.isEmpty()) {
        if (const Outcome<void> kept = takeKept(*client, *partial); !kept)
            return finish(kept.error());
    }
    if (!m_local.isOpen()) {
        m_temporary = QFileInfo(m_destination).absolutePath() + QStringLiteral("/.") +
                      Identifier::toText(Identifier::make()) + QStringLiteral(".part");
        Outcome<LocalFile> local = LocalFile::createNew(m_temporary, m_destination);
        if (!local)
            return finish(local.error());
        m_local = std::move(local).value();
    }
    m_writer = std::make_unique<FileWriter>(m_local, 0);
    planRanges(channels);
    for (int i = 0; i < channels; ++i) {
        auto channel = std::make_unique<Channel>();
        channel->index = i;
        m_channels.push_back(std::move(channel));
    }
    // Each channel opens the file for itself: a handle belongs to the channel it came from.
    for (const std::unique_ptr<Channel> &channel : m_channels)
        openOn(*channel);
}

Outcome<void> SegmentedDownload::takeKept(SshClient &client, PartialFile &partial)
{
    Outcome<LocalFile> kept = LocalFile::openToContinue(partial.path, m_destination);
    if (!kept) {
        partial.path.clear();
        partial.whole.clear();
        partial.restarted = true;
        return {};
    }
    // The bytes kept belong to the file only while it is as it was when they came.
    const Outcome<DirEntry> remote = client.stat(m_remotePath);
    if (!remote)
        return remote.error();
    const bool same = remote.value().size == partial.sourceSize &&
                      remote.value().modificationTime == partial.sourceTime;
    if (!same) {
        LocalFile(std::move(kept).value()).close();
        LocalFile::removeQuietly(partial.path);
        partial.path.clear();
        partial.whole.clear();
        partial.confirmed = 0;
        partial.restarted = true;
        return {};
    }
    m_temporary = partial.path;
    m_local = std::move(kept).value();
    m_whole.keepFrom(partial, m_size);
    m_received = m_whole.wholeBytes();
    partial.resumedFrom = m_received;
    return {};
}

void SegmentedDownload::planRanges(int channels)
{
    // What is not whole yet, at least one range per channel where the file is large enough,
    // none shorter than a window. A file that is whole already still gets the read at its end:
    // one that grew since it was listed is read on there until the server says it ends.
    constexpr auto chunk = quint64(ChunkedTransfer::chunkSize);
    m_left = m_whole.gaps(m_size, std::size_t(channels), readWindow * chunk, chunk);
    if (m_left.empty())
        m_left.push_back({m_size, m_size});
}

void SegmentedDownload::openOn(Channel &channel)
{
    m_lanes.at(std::size_t(channel.index))
        .post([self = shared_from_this(), &channel](SshClient *at) {
            if (!at || !at->isSftpOpen())
                return self->retire(at, channel, ServiceConnection::closedError());
            const Outcome<SshClient::Pending> asked =
                at->sendOpen(self->m_remotePath, SshClient::openRead);
            if (!asked)
                return self->retire(at, channel, asked.error());
            channel.request = asked.value();
            self->post(channel, &SegmentedDownload::opened);
        });
}

void SegmentedDownload::post(Channel &channel,
                             void (SegmentedDownload::*step)(SshClient *, Channel &))
{
    m_lanes.at(std::size_t(channel.index))
        .post([self = shared_from_this(), &channel, step](SshClient *at) {
            ((*self).*step)(at, channel);
        });
}

void SegmentedDownload::opened(SshClient *client, Channel &channel)
{
    if (!client)
        return retire(client, channel, ServiceConnection::closedError());
    const Outcome<SshClient::FileHandle> remote = client->receiveOpen(channel.request);
    if (!remote)
        return retire(client, channel, remote.error());
    channel.remote = remote.value();
    if (channel.index == 0 && !m_description) {
        if (const Outcome<SshClient::Pending> asked = client->sendStatFile(*channel.remote); asked)
            m_description = asked.value();
    }
    if (!takeRange(channel))
        return retire(client, channel, std::nullopt);
    if (const Outcome<void> asked = askAhead(*client, channel); !asked)
        return retire(client, channel, asked.error());
    post(channel, &SegmentedDownload::read);
}

bool SegmentedDownload::failed()
{
    std::lock_guard lock(m_mutex);
    return m_failure.has_value();
}

bool SegmentedDownload::takeRange(Channel &channel)
{
    std::lock_guard lock(m_mutex);
    if (m_failure || m_left.empty())
        return false;
    channel.range = m_left.front();
    m_left.pop_front();
    channel.asked = channel.range->begin;
    return true;
}

bool SegmentedDownload::leftToAsk(const Channel &channel)
{
    quint64 size = 0;
    {
        std::lock_guard lock(m_mutex);
        size = m_size;
    }
    const Range range = *channel.range;
    return channel.asked < range.end || (range.end == size && channel.asked == range.end);
}

Outcome<void> SegmentedDownload::askAhead(SshClient &client, Channel &channel)
{
    constexpr auto chunk = quint64(ChunkedTransfer::chunkSize);
    const Range range = *channel.range;
    quint64 size = 0;
    {
        std::lock_guard lock(m_mutex);
        size = m_size;
    }
    // The range that ends the file also asks at its end: an empty answer says nothing came
    // after, in the same round trip; a file that grew is read on from there.
    const bool last = range.end == size;
    while (channel.inFlight.size() < readWindow && !m_gate.isHolding() &&
           (channel.asked < range.end || (last && channel.asked == range.end))) {
        const quint32 length = channel.asked < range.end && range.end - channel.asked < chunk
                                   ? quint32(range.end - channel.asked)
                                   : quint32(chunk);
        const Outcome<SshClient::Pending> sent =
            client.sendRead(*channel.remote, channel.asked, length);
        if (!sent)
            return sent.error();
        channel.inFlight.push_back({sent.value(), channel.asked, length});
        channel.asked += length;
    }
    return {};
}

Outcome<QByteArray> SegmentedDownload::takeChunk(SshClient &client, Channel &channel)
{
    const InFlight oldest = channel.inFlight.front();
    channel.inFlight.pop_front();
    Outcome<QByteArray> answer = client.receiveRead(oldest.request);
    if (!answer)
        return answer;
    QByteArray bytes = std::move(answer).value();
    // A short answer is not the end of the file: the rest is asked for again.
    while (!bytes.isEmpty() && quint32(bytes.size()) < oldest.length) {
        const Outcome<SshClient::Pending> sent =
            client.sendRead(*channel.remote, oldest.offset + quint64(bytes.size()),
                            oldest.length - quint32(bytes.size()));
        if (!sent)
            return sent.error();
        const Outcome<QByteArray> more = client.receiveRead(sent.value());
        if (!more)
            return more;
        if (more.value().isEmpty())
            break;
        bytes.append(more.value());
    }
    return bytes;
}

void SegmentedDownload::read(SshClient *client, Channel &channel)
{
    if (!client)
        return retire(client, channel, ServiceConnection::closedError());
    if (m_cancel && m_cancel->isCancelled())
        return retire(client, channel, ServiceError::cancelled());
    if (failed())
        return retire(client, channel, std::nullopt);
    // Only the first lane asks what the file is, and only it reads the details until the end.
    if (channel.index == 0 && m_description) {
        if (const Outcome<DirEntry> attributes =
                client->receiveStat(*std::exchange(m_description, std::nullopt));
            attributes) {
            const DirEntry &remote = attributes.value();
            if (!m_details.permissions)
                m_details.permissions = remote.permissions;
            m_details.modificationTime = remote.modificationTime;
            if (m_details.stamp)
                *m_details.stamp = RemoteStamp{true, remote.size, remote.modificationTime};
            if (m_details.partial) {
                m_details.partial->sourceSize = remote.size.value_or(0);
                m_details.partial->sourceTime = remote.modificationTime.value_or(0);
            }
        }
    }
    if (channel.inFlight.empty()) {
        // Nothing on its way while a report is held: the lane goes on once it is taken in.
        if (m_gate.parkUntilReported([self = shared_from_this(), &channel] {
                self->post(channel, &SegmentedDownload::read);
            }))
            return;
        if (channel.range && leftToAsk(channel)) {
            if (const Outcome<void> asked = askAhead(*client, channel); !asked)
                return retire(client, channel, asked.error());
            return post(channel, &SegmentedDownload::read);
        }
        // The range is whole: on with the next one, or the channel's part is done.
        if (!takeRange(channel))
            return retire(client, channel, std::nullopt);
        if (const Outcome<void> asked = askAhead(*client, channel); !asked)
            return retire(client, channel, asked.error());
        return post(channel, &SegmentedDownload::read);
    }
    const InFlight oldest = channel.inFlight.front();
    const Outcome<QByteArray> answer = takeChunk(*client, channel);
    if (!answer)
        return retire(client, channel, answer.error());
    const QByteArray &bytes = answer.value();
    const Range range = *channel.range;
    const quint64 expected =
        oldest.offset < range.end ? std::min<quint64>(oldest.length, range.end - oldest.offset) : 0;
    if (quint64(bytes.size()) < expected)
        // Shorter than it was listed: the ranges after this one no longer fit it.
        return retire(client, channel, changedDuringDownload());
    if (!bytes.isEmpty()) {
        if (const Outcome<void> written = m_writer->writeAt(oldest.offset, bytes); !written)
            return retire(client, channel, written.error());
    }
    quint64 size = 0;
    quint64 received = 0;
    {
        std::lock_guard lock(m_mutex);
        if (!bytes.isEmpty()) {
            m_received += quint64(bytes.size());
            m_whole.markWhole({oldest.offset, oldest.offset + quint64(bytes.size())});
            if (oldest.offset + quint64(bytes.size()) > m_size) {
                // Longer than it was listed: the last range reads on.
                m_size = oldest.offset + quint64(bytes.size());
                channel.range->end = m_size;
            }
        }
        size = m_size;
        received = m_received;
    }
    if (range.end == size && quint32(bytes.size()) < oldest.length &&
        oldest.offset + quint64(bytes.size()) >= size) {
        // The end of the file: what is still asked after it means nothing.
        for (const InFlight &later : std::exchange(channel.inFlight, {}))
            client->abandon(later.request);
        channel.asked = size + 1;
    }
    report(received, size);
    if (const Outcome<void> asked = askAhead(*client, channel); !asked)
        return retire(client, channel, asked.error());
    post(channel, &SegmentedDownload::read);
}

void SegmentedDownload::report(quint64 received, quint64 size)
{
    m_gate.report(received, size);
}

void SegmentedDownload::retire(SshClient *client, Channel &channel, std::optional<Error> failure)
{
    std::unique_lock lock(m_mutex);
    if (channel.retired)
        return;
    if (channel.range) {
        // What this channel had not read yet goes back for the others; a read that arrived
        // whole is kept.
        const quint64 from = m_whole.wholeFrom(*channel.range);
        if (failure && from < channel.range->end)
            m_left.push_front({from, channel.range->end});
        channel.range.reset();
    }
    if (failure) {
        const bool stop = ServiceError::isCancelled(*failure) ||
                          !ServiceError::isConnectionLoss(*failure) ||
                          *failure == changedDuringDownload();
        if (stop && !m_failure)
            m_failure = *failure;
        else if (!m_failure)
            m_lastLoss = *failure;
        channel.lost = true;
    }
    lock.unlock();
    closeChannel(client, channel);
}

void SegmentedDownload::closeChannel(SshClient *client, Channel &channel)
{
    for (const InFlight &chunk : std::exchange(channel.inFlight, {}))
        if (client)
            client->abandon(chunk.request);
    if (channel.index == 0 && m_description && client)
        client->abandon(*std::exchange(m_description, std::nullopt));
    const std::optional<SshClient::FileHandle> open = std::exchange(channel.remote, std::nullopt);
    if (client && open && client->isSftpOpen()) {
        if (const Outcome<SshClient::Pending> asked = client->sendClose(*open); asked) {
            channel.request = asked.value();
            return post(channel, &SegmentedDownload::closed);
        }
    }
    allRetired(channel);
}

void SegmentedDownload::closed(SshClient *client, Channel &channel)
{
    if (client)
        (void)client->receiveStatus(channel.request);
    allRetired(channel);
}

void SegmentedDownload::allRetired(Channel &retiring)
{
    std::unique_lock lock(m_mutex);
    retiring.retired = true;
    // A range handed back while other channels still read is taken by them as they finish;
    // a channel that retired already is woken for it. Only the last to retire decides.
    const bool anyReading = std::any_of(m_channels.begin(), m_channels.end(),
                                        [](const auto &channel) { return !channel->retired; });
    if (anyReading || m_ended)
        return;
    if (!m_failure && !m_left.empty()) {
        // Ranges handed back after the others had finished: a channel that still works takes
        // them.
        for (const std::unique_ptr<Channel> &channel : m_channels) {
            if (!channel->lost) {
                channel->retired = false;
                lock.unlock();
                return openOn(*channel);
            }
        }
    }
    if (!m_failure && !m_left.empty())
        m_failure = m_lastLoss.value_or(ServiceConnection::closedError());
    m_ended = true;
    const std::optional<Error> failure = m_failure;
    lock.unlock();
    if (failure)
        return fail(*failure);
    // The rest is local, and off the connection's thread.
    (void)QtConcurrent::run([self = shared_from_this()] { self->settle(); });
}

void SegmentedDownload::settle()
{
    if (const Outcome<void> written = m_writer->drain(); !written)
        return fail(written.error());
    m_writer.reset();
    if (const Outcome<void> moded = m_local.setPermissions(
            LocalFile::modeForDownload(m_destination, m_details.permissions));
        !moded)
        return fail(moded.error());
    if (m_details.keepTime && m_details.modificationTime)
        (void)m_local.setModificationTime(*m_details.modificationTime);
    if (const Outcome<void> synced = m_local.syncAndClose(); !synced)
        return fail(synced.error());
    if (const Outcome<void> replaced = LocalFile::replace(m_temporary, m_destination); !replaced)
        return fail(replaced.error());
    if (m_details.partial) {
        m_details.partial->path.clear();
        m_details.partial->whole.clear();
    }
    finish({});
}

void SegmentedDownload::fail(const Error &error)
{
    bool kept = false;
    if (m_writer) {
        const bool written = bool(m_writer->drain());
        m_writer.reset();
        // The ranges that are whole are kept, and which they are: the next run fetches only
        // the gaps between them.
        if (written && m_details.partial && !ServiceError::isCancelled(error) && m_received > 0 &&
            m_details.partial->sourceSize > 0) {
            PartialFile &partial = *m_details.partial;
            m_whole.writeTo(partial);
            partial.path = m_temporary;
            kept = true;
        }
    }
    m_local.close();
    if (!kept) {
        LocalFile::removeQuietly(m_temporary);
        if (m_details.partial) {
            m_details.partial->path.clear();
            m_details.partial->whole.clear();
        }
    }
    finish(error);
}

void SegmentedDownload::finish(Outcome<void> result)
{
    if (m_finished)
        return;
    m_finished = true;
    m_promise.addResult(std::move(result));
    m_promise.finish();
}
