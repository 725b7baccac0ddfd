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
    QFuture<Outcome<void>> future = copy->begin();
    copy->m_target.post([copy](SshClient *client) { copy->opened(client); });
    return future;
}

ServerSideCopy::ServerSideCopy(Lane lane, CopyPlan::File file, bool keepTimes,
                               TransferProgress progress,
                               std::shared_ptr<const TransferCancel> cancel,
                               std::shared_ptr<PartialFile> partial)
    : FileCopy(std::move(lane), std::move(file), keepTimes, std::move(progress), std::move(cancel),
               std::move(partial))
{}

void ServerSideCopy::opened(SshClient *client)
{
    if (!client || !client->isSftpOpen())
        return finish(ServiceError::notConnected());
    const Outcome<SshClient::FileHandle> source =
        client->openFile(m_file.sourcePath, SshClient::openRead);
    if (!source)
        return finish(source.error());
    m_source = source.value();
    // The size the open file has now, not the listing's.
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
    m_target.post([self = std::static_pointer_cast<ServerSideCopy>(shared_from_this())](
                      SshClient *client) { self->step(client); });
}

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
    if (m_ranges.empty()) {
        (void)client->closeFile(*std::exchange(m_source, std::nullopt));
        if (const Outcome<void> placed = placeTarget(*client); !placed)
            return fail(client, placed.error());
        return finish({});
    }
    const Range oldest = m_ranges.front();
    m_ranges.pop_front();
    if (const Outcome<void> copied = client->receiveStatus(oldest.request); !copied)
        return fail(client, copied.error());
    confirm(oldest.end);
    auto self = std::static_pointer_cast<ServerSideCopy>(shared_from_this());
    report(oldest.end)
        .then(QtFuture::Launch::Sync, [self] { self->postStep(); })
        .onCanceled([self] { self->postStep(); });
}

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
