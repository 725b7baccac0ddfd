#pragma once

#include "Transfers/Lane.h"

#include <QFuture>
#include <QThreadPool>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class ServiceConnection;

// The SFTP channels a tab's jobs move their data over, beside the tab's own connection. A job
// asks for up to N lanes; further SSH connections to the same server come first, because each
// has an I/O thread of its own and one thread caps a job on a fast link, then further channels
// on the tab's connection. With more than one lane asked for, the tab's first channel is left
// to browsing, so that a listing never waits behind a job's queue of requests.
//
// What is opened stays for the next jobs, and jobs side by side share it, until close(). A
// connection or channel that died is dropped when the next job asks; one the server refuses
// (MaxStartups, MaxSessions, a limit per user) is no error: jobs get what there is. A job
// waits for further connections at most `openingWait`; those that come later serve the jobs
// after it.
class ChannelPool final
{
public:
    // A further connection to the same server, logged in and with its SFTP channel open, or
    // null when none can be made without asking anybody.
    using Opener = std::function<QFuture<std::shared_ptr<ServiceConnection>>()>;

    static constexpr std::chrono::milliseconds openingWait{2000};

    ChannelPool(std::shared_ptr<ServiceConnection> first, Opener opener);
    Q_DISABLE_COPY_MOVE(ChannelPool)
    ~ChannelPool();

    // Up to `count` lanes (1 to 10), never none: with one, the tab's first channel as before.
    // Any thread; the future finishes off the calling thread when anything had to be opened.
    QFuture<std::vector<Lane>> lanes(int count);

    // Closes the further connections, after their uploads' hidden files; openings still under
    // way are closed as they arrive. The further channels of the first connection close with
    // it. Never on a connection's own thread.
    void close();

private:
    struct Core;
    std::shared_ptr<Core> m_core;
    QThreadPool m_workers; // what waits for openings, off the caller's thread
};
