#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

// The user's SSH agent as libssh sees it, narrowed to the identities Quorvel chooses. libssh
// 0.10 can only try every identity of an agent, each refused one costing one of the server's
// MaxAuthTries; it cannot walk them itself. So libssh is pointed at a socket of Quorvel's own
// (SSH_OPTIONS_IDENTITY_AGENT) that forwards every request to the real agent and answers the
// request for identities with the chosen ones only. Signing stays the agent's.
//
// An agent may take its time: a key added with `ssh-add -c` asks for a confirmation, a token
// waits for a touch, a password manager for its unlocking. libssh waits on the agent with no
// limit and nothing can wake it, so the filter bounds every answer instead, and drops libssh's
// connection when the limit passes or the login is interrupted: libssh then sees the agent
// gone and returns.
class AgentFilter final
{
public:
    struct Identity
    {
        QByteArray blob; // the public key in SSH wire form
        QString comment;
    };

    // How the agent is waited on.
    struct Waits
    {
        std::function<bool()> interrupted;
        // Told when an answer is awaited and when it came: the agent may be asking the user.
        std::function<void(bool waiting)> waiting;
        std::chrono::milliseconds limit = answerLimit;
    };
    static constexpr std::chrono::seconds answerLimit{60};

    struct Listing
    {
        std::optional<QList<Identity>> identities; // absent when no agent answers
        bool timedOut = false;
    };

    // The identities of the agent at `socketPath`.
    static Listing identities(const QString &socketPath, const Waits &waits);
    // The public key blob of an OpenSSH ".pub" file; empty when it is not one.
    static QByteArray publicKeyBlob(const QString &pubFile);

    // Serves a socket in a private folder of its own until destroyed.
    AgentFilter(QString agentSocket, Waits waits);
    Q_DISABLE_COPY_MOVE(AgentFilter)
    ~AgentFilter();

    bool isListening() const { return m_listener >= 0; }
    QString socketPath() const { return m_path; }
    void allowOnly(const QByteArray &blob);
    // Whether the agent let an answer wait past the limit (the connection was dropped then).
    bool timedOut() const { return m_timedOut; }

private:
    void serve();
    void relay(int client);

    const QString m_agent;
    const Waits m_waits;
    std::atomic<bool> m_timedOut = false;
    QString m_folder;
    QString m_path;
    int m_listener = -1;
    int m_wake[2] = {-1, -1};
    std::mutex m_mutex;
    QByteArray m_allowed;
    std::thread m_thread;
};
