#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

// An SSH agent that keeps the user waiting, as one does while it asks for a confirmation
// (`ssh-add -c`) or a token waits for a touch: it lists its keys, or not, and never answers
// what it holds. Served on a socket of its own by threads of its own.
class StallingAgent final
{
public:
    enum class Holds
    {
        everything,  // even the request for identities
        signatures,  // lists `keys`, holds every request to sign
    };

    StallingAgent(const QString &socketPath, Holds holds, QList<QByteArray> keys = {});
    StallingAgent(const StallingAgent &) = delete;
    StallingAgent &operator=(const StallingAgent &) = delete;
    ~StallingAgent();

    // Requests held so far, and how many of their askers hung up while waiting.
    int held() const { return m_held; }
    int abandoned() const { return m_abandoned; }

private:
    void serve();
    void answer(int client);

    const Holds m_holds;
    const QList<QByteArray> m_keys;
    int m_listener = -1;
    int m_stop[2] = {-1, -1};
    std::atomic<int> m_held = 0;
    std::atomic<int> m_abandoned = 0;
    std::mutex m_mutex;
    std::vector<std::thread> m_clients;
    std::thread m_thread;
};
