#pragma once

#include "Models/Outcome.h"
#include "Services/UploadLeftovers.h"
#include "SshClient.h"

#include <QFuture>
#include <QPromise>
#include <functional>
#include <memory>

// One SSH connection and the I/O thread that owns it. Every call into the client runs on that
// thread, one job at a time in the order posted; a transfer posts one job per chunk, so other
// requests run between its chunks. Every posted job runs exactly once: after close() it runs
// with a null client and must fail.
class ServiceConnection final
{
public:
    using Job = std::function<void(SshClient *client)>;

    explicit ServiceConnection(std::unique_ptr<SshClient> client);
    Q_DISABLE_COPY_MOVE(ServiceConnection)
    ~ServiceConnection();

    void post(Job job);
    // The same on one of the connection's SFTP channels: 0 is the first, the one post() uses.
    // A channel that is gone (or never opened) runs the job with a null client.
    void postOn(int channel, Job job);

    // Opens further SFTP channels on the SSH session until there are `count` in all or the
    // server refuses one (OpenSSH allows ten sessions per connection unless told otherwise);
    // gives how many there are then. A refusal is no error: the job uses what it gets.
    QFuture<int> openChannels(int count);

    template <typename T> QFuture<Outcome<T>> run(std::function<Outcome<T>(SshClient *client)> job)
    {
        auto promise = std::make_shared<QPromise<Outcome<T>>>();
        QFuture<Outcome<T>> future = promise->future();
        promise->start();
        post([promise, job = std::move(job)](SshClient *client) {
            promise->addResult(job(client));
            promise->finish();
        });
        return future;
    }

    // Unblocks a job that waits for the network; it then fails. Any thread.
    void interrupt();
    // Closes the connection on its thread and waits until it is closed. The hidden temporary
    // files of uploads under way are removed first, for two seconds at most; a job that is
    // running then is interrupted. Never call it from the connection's own thread.
    void close();

    // Where what a cut upload leaves behind is remembered, and the server it is on.
    void setLeftovers(std::shared_ptr<UploadLeftovers> leftovers, const QString &server);
    // A hidden temporary file that an upload is writing to `target`; forgotten once it has
    // been renamed into place or removed.
    void addTemporary(const QString &temporary, const QString &target);
    void dropTemporary(const QString &temporary);
    // An upload could not remove its temporary file: it is remembered for the next connection
    // to this server. The entry, or none when the close had removed the file already.
    std::optional<UploadLeftovers::Entry> leaveBehind(const QString &temporary);

    // The error of a job that finds the connection closed under it.
    static Error closedError();

private:
    struct Core;
    std::shared_ptr<Core> m_core;
};
