#include "ServiceConnection.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {
constexpr auto keepAliveAfter = 30s;
} // namespace

// The loop's state is shared with the thread, so the thread can finish safely even when the
// last owner of the connection lets go of it from inside a job.
struct ServiceConnection::Core
{
    std::unique_ptr<SshClient> client;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Job> jobs;
    bool busy = false;
    bool closeRequested = false;
    bool clientClosed = false;
    bool stopping = false;
    std::thread thread;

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
                lock.unlock();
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
        if (m_core->busy)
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

void ServiceConnection::interrupt()
{
    m_core->client->interrupt();
}

void ServiceConnection::close()
{
    std::unique_lock lock(m_core->mutex);
    m_core->closeRequested = true;
    if (m_core->busy)
        m_core->client->interrupt();
    m_core->changed.notify_all();
    m_core->changed.wait(lock, [this] { return m_core->clientClosed; });
}

Error ServiceConnection::closedError()
{
    return Error(Error::Domain::Ssh, 0,
                 QStringLiteral("Se ha cerrado la conexión con el servidor."));
}
