#include "ServiceConnection.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {
constexpr auto keepAliveAfter = 30s;
// How long a close waits for the temporary files of uploads under way to be removed.
constexpr auto cleanUpWithin = 2s;
} // namespace

// The loop's state is shared with the thread, so the thread can finish safely even when the
// last owner of the connection lets go of it from inside a job.
struct ServiceConnection::Core
{
    std::unique_ptr<SshClient> client;
    // Further SFTP channels on the client's session, driven by this thread like the first;
    // closed before the client, whose session they use.
    std::vector<std::unique_ptr<SshClient>> channels;
    bool channelsRefused = false; // the server would not open one more
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Job> jobs;
    bool busy = false;
    bool closeRequested = false;
    bool clientClosed = false;
    bool stopping = false;
    bool cleanedUp = false;
    QList<QPair<QString, QString>> temporaries; // temporary, target
    std::shared_ptr<UploadLeftovers> leftovers;
    QString server;
    std::thread thread;

    // With the mutex held.
    std::optional<UploadLeftovers::Entry> forget(const QString &temporary)
    {
        for (qsizetype i = 0; i < temporaries.size(); ++i)
            if (temporaries.at(i).first == temporary)
                return UploadLeftovers::Entry{server, temporary, temporaries.takeAt(i).second};
        return std::nullopt;
    }

    void loop()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            const bool woken = changed.wait_for(lock, keepAliveAfter, [this] {
                return !jobs.empty() || (closeRequested && !clientClosed) || stopping;
            });
            if (!woken) {
                // Idle: let the client find out whether the link still lives.
                if (!clientClosed) {
                    busy = true;
                    lock.unlock();
                    client->keepAlive();
                    lock.lock();
                    busy = false;
                }
                continue;
            }
            if (closeRequested && !clientClosed) {
                std::vector<std::unique_ptr<SshClient>> closing = std::exchange(channels, {});
                lock.unlock();
                for (const std::unique_ptr<SshClient> &channel : closing)
                    channel->close();
                closing.clear();
                client->close();
                lock.lock();
                clientClosed = true;
                changed.notify_all();
                continue;
            }
            if (!jobs.empty()) {
                Job job = std::move(jobs.front());
                jobs.pop_front();
                SshClient *current = clientClosed ? nullptr : client.get();
                busy = true;
                lock.unlock();
                job(current);
                job = nullptr; // captured state is released off the lock
                lock.lock();
                busy = false;
                continue;
            }
            if (stopping)
                return;
        }
    }
};

ServiceConnection::ServiceConnection(std::unique_ptr<SshClient> client)
    : m_core(std::make_shared<Core>())
{
    m_core->client = std::move(client);
    m_core->thread = std::thread([core = m_core] { core->loop(); });
}

ServiceConnection::~ServiceConnection()
{
    {
        std::lock_guard lock(m_core->mutex);
        m_core->closeRequested = true;
        m_core->stopping = true;
        // A job that lets go of the last reference is the busy one itself: interrupting it
        // helps nothing, and a client closed already may have nothing left to interrupt.
        if (m_core->busy && !m_core->clientClosed &&
            m_core->thread.get_id() != std::this_thread::get_id())
            m_core->client->interrupt();
    }
    m_core->changed.notify_all();
    if (m_core->thread.get_id() == std::this_thread::get_id())
        m_core->thread.detach();
    else
        m_core->thread.join();
}

void ServiceConnection::post(Job job)
{
    {
        std::lock_guard lock(m_core->mutex);
        m_core->jobs.push_back(std::move(job));
    }
    m_core->changed.notify_all();
}

void ServiceConnection::postOn(int channel, Job job)
{
    if (channel <= 0)
        return post(std::move(job));
    post([core = m_core, channel, job = std::move(job)](SshClient *client) {
        SshClient *on = nullptr;
        {
            std::lock_guard lock(core->mutex);
            if (client && std::size_t(channel) <= core->channels.size())
                on = core->channels.at(std::size_t(channel) - 1).get();
        }
        job(on);
    });
}

QFuture<int> ServiceConnection::openChannels(int count)
{
    auto promise = std::make_shared<QPromise<int>>();
    QFuture<int> future = promise->future();
    promise->start();
    post([core = m_core, promise, count](SshClient *client) {
        std::unique_lock lock(core->mutex);
        while (client && !core->channelsRefused && int(core->channels.size()) + 1 < count) {
            lock.unlock();
            Outcome<std::unique_ptr<SshClient>> opened = client->openChannel();
            lock.lock();
            if (!opened) {
                core->channelsRefused = true;
                break;
            }
            core->channels.push_back(std::move(opened).value());
        }
        const int opened = client ? int(core->channels.size()) + 1 : 0;
        // Off the lock: whoever waits may post the next job at once.
        lock.unlock();
        promise->addResult(opened);
        promise->finish();
    });
    return future;
}

void ServiceConnection::interrupt()
{
    m_core->client->interrupt();
}

void ServiceConnection::close()
{
    std::unique_lock lock(m_core->mutex);
    if (!m_core->temporaries.isEmpty() && !m_core->closeRequested && !m_core->clientClosed) {
        // Ahead of every other job: the uploads' hidden files go while the server still
        // answers; the close follows at once, so no job of theirs runs in between.
        m_core->jobs.push_front([core = m_core](SshClient *client) {
            QList<QPair<QString, QString>> left;
            {
                std::lock_guard held(core->mutex);
                left = std::exchange(core->temporaries, {});
            }
            for (const auto &[temporary, target] : std::as_const(left)) {
                const Outcome<void> removed = client && client->isSftpOpen()
                                                  ? client->removeFile(temporary)
                                                  : Outcome<void>(closedError());
                if (!removed && core->leftovers)
                    core->leftovers->add({core->server, temporary, target});
            }
            std::lock_guard held(core->mutex);
            core->cleanedUp = true;
            core->closeRequested = true;
            core->changed.notify_all();
        });
        m_core->changed.notify_all();
        m_core->changed.wait_for(lock, cleanUpWithin, [this] { return m_core->cleanedUp; });
    }
    m_core->closeRequested = true;
    if (m_core->busy)
        m_core->client->interrupt();
    m_core->changed.notify_all();
    m_core->changed.wait(lock, [this] { return m_core->clientClosed; });
}

void ServiceConnection::setLeftovers(std::shared_ptr<UploadLeftovers> leftovers,
                                     const QString &server)
{
    std::lock_guard lock(m_core->mutex);
    m_core->leftovers = std::move(leftovers);
    m_core->server = server;
}

void ServiceConnection::addTemporary(const QString &temporary, const QString &target)
{
    std::lock_guard lock(m_core->mutex);
    m_core->temporaries.append({temporary, target});
}

void ServiceConnection::dropTemporary(const QString &temporary)
{
    std::lock_guard lock(m_core->mutex);
    (void)m_core->forget(temporary);
}

std::optional<UploadLeftovers::Entry> ServiceConnection::leaveBehind(const QString &temporary)
{
    std::lock_guard lock(m_core->mutex);
    std::optional<UploadLeftovers::Entry> entry = m_core->forget(temporary);
    if (entry && m_core->leftovers)
        m_core->leftovers->add(*entry);
    return entry;
}

Error ServiceConnection::closedError()
{
    return Error(Error::Domain::Ssh, 0,
                 QStringLiteral("Se ha cerrado la conexión con el servidor."));
}
