#include "ChannelPool.h"

#include "Services/ServiceConnection.h"

#include <QPromise>
#include <algorithm>
#include <condition_variable>
#include <mutex>

using namespace std::chrono_literals;

namespace {

// How long a job waits to learn whether the connections it was given last time still serve:
// a live one answers between two chunks of the jobs it carries.
constexpr auto probeWait = 500ms;

} // namespace

struct ChannelPool::Core
{
    std::shared_ptr<ServiceConnection> first;
    Opener opener;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::shared_ptr<ServiceConnection>> further;
    int opening = 0;
    bool refused = false; // the server or the login would not give one more
    bool closed = false;

    // The further connections that still serve, those that died dropped and closed. One that
    // does not answer in time is kept for later but not handed out now. `kept`: all there were.
    std::vector<std::shared_ptr<ServiceConnection>>
    living(std::vector<std::shared_ptr<ServiceConnection>> &kept)
    {
        {
            std::lock_guard lock(mutex);
            kept = further;
        }
        if (kept.empty())
            return kept;
        struct Answers
        {
            std::mutex mutex;
            std::condition_variable changed;
            std::vector<int> state; // -1 not yet, 0 gone, 1 serves
            int waiting = 0;
        };
        auto answers = std::make_shared<Answers>();
        answers->state.assign(kept.size(), -1);
        answers->waiting = int(kept.size());
        for (std::size_t i = 0; i < kept.size(); ++i)
            kept[i]->post([answers, i](SshClient *client) {
                const bool serves = client && client->isSftpOpen();
                std::lock_guard lock(answers->mutex);
                answers->state[i] = serves ? 1 : 0;
                --answers->waiting;
                answers->changed.notify_all();
            });
        std::vector<int> state;
        {
            std::unique_lock lock(answers->mutex);
            answers->changed.wait_for(lock, probeWait, [&] { return answers->waiting == 0; });
            state = answers->state;
        }
        std::vector<std::shared_ptr<ServiceConnection>> serving;
        std::vector<std::shared_ptr<ServiceConnection>> gone;
        {
            std::lock_guard lock(mutex);
            for (std::size_t i = 0; i < kept.size(); ++i) {
                if (state[i] == 1)
                    serving.push_back(kept[i]);
                if (state[i] == 0) {
                    gone.push_back(kept[i]);
                    std::erase(further, kept[i]);
                }
            }
        }
        // What a dead connection's uploads left is recorded by its close for the next login.
        for (const std::shared_ptr<ServiceConnection> &connection : gone)
            connection->close();
        return serving;
    }

    void arrived(std::shared_ptr<ServiceConnection> connection)
    {
        std::shared_ptr<ServiceConnection> closing;
        {
            std::lock_guard lock(mutex);
            --opening;
            if (!connection)
                refused = true;
            else if (closed)
                closing = std::move(connection);
            else
                further.push_back(std::move(connection));
        }
        changed.notify_all();
        if (closing)
            closing->close();
    }

    void gather(int count, const std::shared_ptr<QPromise<std::vector<Lane>>> &promise,
                const std::shared_ptr<Core> &self)
    {
        std::vector<std::shared_ptr<ServiceConnection>> kept;
        const std::vector<std::shared_ptr<ServiceConnection>> serving = living(kept);
        int starting = 0;
        Opener open;
        {
            std::lock_guard lock(mutex);
            if (!closed && !refused && opener)
                starting = std::max(0, count - int(serving.size()) - opening);
            opening += starting;
            open = opener;
        }
        for (int i = 0; i < starting; ++i)
            open()
                .then(QtFuture::Launch::Sync,
                      [self](std::shared_ptr<ServiceConnection> connection) {
                          self->arrived(std::move(connection));
                      })
                .onCanceled([self] { self->arrived(nullptr); });

        std::vector<Lane> lanes;
        {
            std::unique_lock lock(mutex);
            // Those that answered, and those that arrived since they were asked.
            const auto usable = [&] {
                std::vector<Lane> found;
                for (const std::shared_ptr<ServiceConnection> &connection : further) {
                    const auto among = [&](const auto &list) {
                        return std::find(list.begin(), list.end(), connection) != list.end();
                    };
                    if ((among(serving) || !among(kept)) && int(found.size()) < count)
                        found.emplace_back(connection);
                }
                return found;
            };
            // Logins of other jobs still under way hold up no job that has enough.
            changed.wait_for(lock, openingWait, [&] {
                return opening == 0 || closed || int(usable().size()) == count;
            });
            if (!closed)
                lanes = usable();
        }
        const int missing = count - int(lanes.size());
        if (missing == 0) {
            promise->addResult(std::move(lanes));
            return promise->finish();
        }
        // Channels of the tab's connection make up the rest, its first left to browsing unless
        // nothing else opens.
        first->openChannels(1 + missing)
            .then(QtFuture::Launch::Sync, [lanes, promise, first = first](int opened) mutable {
                for (int channel = 1; channel < opened; ++channel)
                    lanes.emplace_back(first, channel);
                if (lanes.empty())
                    lanes.emplace_back(first);
                promise->addResult(std::move(lanes));
                promise->finish();
            });
    }
};

ChannelPool::ChannelPool(std::shared_ptr<ServiceConnection> first, Opener opener)
    : m_core(std::make_shared<Core>())
{
    m_core->first = std::move(first);
    m_core->opener = std::move(opener);
    m_workers.setExpiryTimeout(-1);
}

ChannelPool::~ChannelPool()
{
    close();
}

QFuture<std::vector<Lane>> ChannelPool::lanes(int count)
{
    count = std::clamp(count, 1, 10);
    if (count == 1)
        return QtFuture::makeReadyFuture(std::vector<Lane>{Lane(m_core->first)});
    auto promise = std::make_shared<QPromise<std::vector<Lane>>>();
    QFuture<std::vector<Lane>> future = promise->future();
    promise->start();
    m_workers.start([core = m_core, count, promise] { core->gather(count, promise, core); });
    return future;
}

void ChannelPool::close()
{
    std::vector<std::shared_ptr<ServiceConnection>> closing;
    {
        std::lock_guard lock(m_core->mutex);
        m_core->closed = true;
        m_core->opener = nullptr;
        closing = std::exchange(m_core->further, {});
    }
    m_core->changed.notify_all();
    m_workers.waitForDone();
    for (const std::shared_ptr<ServiceConnection> &connection : closing)
        connection->close();
}
