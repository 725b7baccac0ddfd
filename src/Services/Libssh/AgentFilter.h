#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

// The user's SSH agent as libssh sees it, narrowed to the identities Quorvel chooses. libssh
// 0.10 can only try every identity of an agent, each refused one costing one of the server's
// MaxAuthTries; it cannot walk them itself. So libssh is pointed at a socket of Quorvel's own
// (SSH_OPTIONS_IDENTITY_AGENT) that forwards every request to the real agent and answers the
// request for identities with the chosen ones only. Signing stays the agent's.
class AgentFilter final
{
public:
    struct Identity
    {
        QByteArray blob; // the public key in SSH wire form
        QString comment;
    };

    // The identities of the agent at `socketPath`; absent when no agent answers there.
    static std::optional<QList<Identity>> identities(const QString &socketPath);
    // The public key blob of an OpenSSH ".pub" file; empty when it is not one.
    static QByteArray publicKeyBlob(const QString &pubFile);

    // Serves a socket in a private folder of its own until destroyed.
    explicit AgentFilter(QString agentSocket);
    Q_DISABLE_COPY_MOVE(AgentFilter)
    ~AgentFilter();

    bool isListening() const { return m_listener >= 0; }
    QString socketPath() const { return m_path; }
    void allowOnly(const QByteArray &blob);

private:
    void serve();
    void relay(int client);

    const QString m_agent;
    QString m_folder;
    QString m_path;
    int m_listener = -1;
    int m_wake[2] = {-1, -1};
    std::mutex m_mutex;
    QByteArray m_allowed;
    std::thread m_thread;
};
