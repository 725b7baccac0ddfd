#pragma once

#include "FileCopy.h"

#include <deque>

// Copies a file on one server that offers copy-data (OpenSSH 9): the server copies the bytes
// into the hidden file itself, and they never leave it. The file goes in ranges, two on their
// way at once so that the server never waits for us: one request for a whole large file could
// outlast the reply deadline on a slow disk, and each range is a progress report and a place
// to stop.
class ServerSideCopy final : public FileCopy
{
public:
    static constexpr quint64 rangeBytes = 32 * 1024 * 1024;
    static constexpr std::size_t rangesInFlight = 2;

    static QFuture<Outcome<void>> start(Lane lane, CopyPlan::File file, bool keepTimes,
                                        TransferProgress progress,
                                        std::shared_ptr<const TransferCancel> cancel,
                                        std::shared_ptr<PartialFile> partial = {});

    ServerSideCopy(Lane lane, CopyPlan::File file, bool keepTimes, TransferProgress progress,
                   std::shared_ptr<const TransferCancel> cancel,
                   std::shared_ptr<PartialFile> partial);

private:
    // Each step sends its requests and leaves their answers to a step posted after it, so that
    // the steps of the other files of the lane send theirs meanwhile: a small file costs its
    // round trips side by side with the others' instead of one after another.
    void opening(SshClient *client);
    void opened(SshClient *client, SshClient::Pending source, SshClient::Pending target);
    void sized(SshClient *client, SshClient::Pending stat);
    // A copy that goes on from a kept hidden file opens in order.
    void openInOrder(SshClient *client);
    void step(SshClient *client);
    void received(SshClient *client);
    void closed(SshClient *client, std::optional<SshClient::Pending> source,
                const Closing &closing);
    void postStep();
    std::shared_ptr<ServerSideCopy> self();
    Outcome<void> askAhead(SshClient &client);
    void fail(SshClient *client, const Error &error);

    std::optional<SshClient::FileHandle> m_source;
    quint64 m_size = 0;
    quint64 m_asked = 0; // where the next range starts
    struct Range
    {
        SshClient::Pending request;
        quint64 end;
    };
    std::deque<Range> m_ranges;
};
