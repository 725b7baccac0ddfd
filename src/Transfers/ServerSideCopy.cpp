/*
 * Runs one copy as a chain of steps posted to the lane, each handed the client, or null once the
 * connection is gone. Source and target are opened, the source is measured, then step() and
 * received() alternate: one keeps copy requests on their way, the other takes the oldest answer
 * and reports it. When no range is left, both files are closed and the finished one is put in
 * place. Every posted step holds a shared pointer to the copy, which keeps it alive between steps.
 * Once something is open, errors mostly leave through fail(), which cleans up before finishing.
 */
#include "ServerSideCopy.h"

#include "Services/ServiceConnection.h"
#include "Services/ServiceError.h"

QFuture<Outcome<void>> ServerSideCopy::start(Lane lane, CopyPlan::File file, bool keepTimes,
                                             TransferProgress progress,
                                             std::shared_ptr<const TransferCancel> cancel,
                                             std::shared_ptr<PartialFile> partial)
{
    auto copy = std::make_shared<ServerSideCopy>(std::move(lane), std::move(file), keepTimes,
                                                 std::move(progress), std::move(cancel),
                                                 std::move(partial));
    // The future is taken before the first step is posted, since that step may already finish the
    // copy.
    QFuture<Outcome<void>> future = copy->begin();
    copy->m_target.post([copy](SshClient *client) { copy->opening(client); });
    return future;
}

ServerSideCopy::ServerSideCopy(Lane lane, CopyPlan::File file, bool keepTimes,
                               TransferProgress progress,
                               std::shared_ptr<const TransferCancel> cancel,
                               std::shared_ptr<PartialFile> partial)
    : FileCopy(std::move(lane), std::move(file), keepTimes, std::move(progress), std::move(cancel),
               std::move(partial))
{}

std::shared_ptr<ServerSideCopy> ServerSideCopy::self()
{
    // The cast holds because start() creates the object as a ServerSideCopy owned by a shared_ptr;
    // shared_from_this() needs that owner.
    return std::static_pointer_cast<ServerSideCopy>(shared_from_this());
}

// Sends both opens without waiting for either answer, unless opensAhead() says the copy must open
// in order. Nothing is open yet, so errors here go straight to finish().
void ServerSideCopy::opening(SshClient *client)
{
    if (!client || !client->isSftpOpen())
        return finish(ServiceError::notConnected());
    if (!opensAhead())
        return openInOrder(client);
    const Outcome<SshClient::Pending> source =
        client->sendOpen(m_file.sourcePath, SshClient::openRead);
    if (!source)
        return finish(source.error());
    const Outcome<SshClient::Pending> target = sendOpenTarget(*client);
    if (!target) {
        // The source's open is already on its way: its answer is taken and the handle closed, or
        // it would stay open on the server.
        if (const Outcome<SshClient::FileHandle> opened = client->receiveOpen(source.value()))
            (void)client->closeFile(opened.value());
        return finish(target.error());
    }
    m_target.post([self = self(), source = source.value(), target = target.value()](
                      SshClient *next) { self->opened(next, source, target); });
}

void ServerSideCopy::opened(SshClient *client, SshClient::Pending source, SshClient::Pending target)
{
    if (!client)
        return finish(ServiceConnection::closedError());
    // Both answers are taken whatever the first says: a hidden file the server created is
    // removed with the rest.
    const Outcome<SshClient::FileHandle> read = client->receiveOpen(source);
    const Outcome<void> written = receiveTarget(*client, target);
    // Stored before either error is looked at, so that fail() closes the source when only the
    // target could not be opened.
    if (read)
        m_source = read.value();
    if (!read)
        return fail(client, read.error());
    if (!written)
        return fail(client, written.error());
    // The size the open file has now, not the listing's.
    const Outcome<SshClient::Pending> stat = client->sendStatFile(*m_source);
    if (!stat)
        return fail(client, stat.error());
    m_target.post(
        [self = self(), stat = stat.value()](SshClient *next) { self->sized(next, stat); });
}

void ServerSideCopy::sized(SshClient *client, SshClient::Pending stat)
{
    if (!client)
        return fail(client, ServiceConnection::closedError());
    const Outcome<DirEntry> described = client->receiveStat(stat);
    // A failed stat does not stop the copy: the listing's size stands in, and 0 if that has none
    // either.
    m_size = described ? described.value().size.value_or(m_file.size.value_or(0))
                       : m_file.size.value_or(0);
    targetSized(m_size);
    m_asked = m_from;
    step(client);
}

// Waits for each answer before the next request, because openTarget() takes the source's size as
// an argument. From the moment m_source is set, errors go through fail() so that the handle is
// closed.
void ServerSideCopy::openInOrder(SshClient *client)
{
    const Outcome<SshClient::FileHandle> source =
        client->openFile(m_file.sourcePath, SshClient::openRead);
    if (!source)
        return finish(source.error());
    m_source = source.value();
    const Outcome<DirEntry> described = client->statFile(*m_source);
    m_size = described ? described.value().size.value_or(m_file.size.value_or(0))
                       : m_file.size.value_or(0);
    if (const Outcome<void> target = openTarget(*client, m_size); !target)
        return fail(client, target.error());
    m_asked = m_from;
    step(client);
}

void ServerSideCopy::postStep()
{
    m_target.post([self = self()](SshClient *client) { self->step(client); });
}

// Tops up the requests on their way. For 80 MiB from the start, the first call asks for 0–32 and
// 32–64 MiB; once the first is answered, the next call asks for the remaining 16 MiB, 64–80. Each
// range keeps its end, which is what received() confirms and reports. An empty file asks for
// nothing.
Outcome<void> ServerSideCopy::askAhead(SshClient &client)
{
    while (m_ranges.size() < rangesInFlight && m_asked < m_size) {
        const quint64 length = std::min(rangeBytes, m_size - m_asked);
        const Outcome<SshClient::Pending> sent =
            client.sendCopyData(*m_source, m_asked, length, *m_written);
        if (!sent)
            return sent.error();
        m_asked += length;
        m_ranges.push_back({sent.value(), m_asked});
    }
    return {};
}

void ServerSideCopy::step(SshClient *client)
{
    if (!client)
        return fail(client, ServiceConnection::closedError());
    if (isCancelled())
        return fail(client, ServiceError::cancelled());
    if (const Outcome<void> asked = askAhead(*client); !asked)
        return fail(client, asked.error());
    // Empty after askAhead() means that everything was asked for and answered, so the files can be
    // closed.
    if (m_ranges.empty()) {
        std::optional<SshClient::Pending> source;
        // The handle is given up as its close is sent, so a later fail() cannot close it a second
        // time. If the send fails, `source` stays empty and closed() has no answer to take.
        if (const Outcome<SshClient::Pending> sent =
                client->sendClose(*std::exchange(m_source, std::nullopt)))
            source = sent.value();
        const Closing closing = sendClosing(*client);
        m_target.post([self = self(), source, closing](SshClient *next) {
            self->closed(next, source, closing);
        });
        return;
    }
    m_target.post([self = self()](SshClient *next) { self->received(next); });
}

void ServerSideCopy::received(SshClient *client)
{
    if (!client)
        return fail(client, ServiceConnection::closedError());
    // Answers are taken in the order of the requests, so the confirmed end only moves forward,
    // with no gap behind it. The range leaves the queue first: fail() must not abandon a request
    // whose answer has been taken.
    const Range oldest = m_ranges.front();
    m_ranges.pop_front();
    if (const Outcome<void> copied = client->receiveStatus(oldest.request); !copied)
        return fail(client, copied.error());
    confirm(oldest.end);
    auto copy = self();
    // The next step waits until the report is let go. A cancelled report posts it too, otherwise
    // the copy would never finish; step() then checks for cancellation. The continuation only
    // posts, so whichever thread runs it, the client is used on the lane.
    report(oldest.end)
        .then(QtFuture::Launch::Sync, [copy] { copy->postStep(); })
        .onCanceled([copy] { copy->postStep(); });
}

void ServerSideCopy::closed(SshClient *client, std::optional<SshClient::Pending> source,
                            const Closing &closing)
{
    if (!client)
        return finish(abandonTarget(client, ServiceConnection::closedError()));
    // The answer must be taken, but its result does not matter: nothing was written through the
    // source.
    if (source)
        (void)client->receiveStatus(*source);
    if (const Outcome<void> done = receiveClosing(*client, closing); !done)
        return fail(client, done.error());
    // Sent only after the target's closing has succeeded, so a file that failed to close never
    // replaces the old one.
    const Outcome<SshClient::Pending> replace = sendReplace(*client);
    if (!replace)
        return fail(client, replace.error());
    m_target.post([self = self(), replace = replace.value()](SshClient *next) {
        if (!next)
            return self->finish(self->abandonTarget(next, ServiceConnection::closedError()));
        if (const Outcome<void> placed = self->receiveReplace(*next, replace); !placed)
            return self->fail(next, placed.error());
        self->finish({});
    });
}

// Ends the copy after an error: gives up the requests still on their way, closes the source and
// lets abandonTarget() deal with the hidden file and settle the final error. With a null client
// nothing can be sent, and the ranges and the handle are just forgotten.
void ServerSideCopy::fail(SshClient *client, const Error &error)
{
    for (const Range &range : std::exchange(m_ranges, {}))
        if (client)
            client->abandon(range.request);
    if (m_source && client)
        (void)client->closeFile(*m_source);
    m_source.reset();
    finish(abandonTarget(client, error));
}
