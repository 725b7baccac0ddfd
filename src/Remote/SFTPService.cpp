/*
 * Carries out remote file work over SSH and hands the results back as futures. connect logs in on
 * the single-threaded m_control and publishes the connection together with a ChannelPool. Short
 * operations then go through request to the connection's own thread, while large transfers take
 * several lanes from the pool, for which openFurther logs in again. m_mutex guards the connection,
 * the pool, the repeatable login, the attempts under way and the channel count; it is held briefly
 * and never while waiting for the network.
 */
#include "SFTPService.h"

#include "Services/EntryDetails.h"
#include "Services/PermissionJob.h"
#include "Services/ProfileConnection.h"
#include "Services/RemoteListing.h"
#include "Services/RemotePath.h"
#include "Services/RemoteTree.h"
#include "Services/ServiceConnection.h"
#include "Services/ServiceError.h"
#include "Services/SshClient.h"
#include "Services/SshConfig.h"
#include "Services/UnattendedLogin.h"
#include "Services/UploadLeftovers.h"
#include "Transfers/DownloadTransfer.h"
#include "Transfers/SegmentedDownload.h"
#include "Transfers/SegmentedUpload.h"
#include "Transfers/TreePlanner.h"
#include "Transfers/UploadTransfer.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

// The leftovers file lies beside the known hosts: for /x/known_hosts it is
// /x/upload-leftovers.json. The path is read from the member because the parameter has been moved
// from by then, so m_knownHostsFile must stay declared before m_leftovers.
SFTPService::SFTPService(SshClientFactory &factory, QString knownHostsFile)
    : m_factory(factory), m_knownHostsFile(std::move(knownHostsFile)),
      m_leftovers(std::make_shared<UploadLeftovers>(QFileInfo(m_knownHostsFile).absolutePath() +
                                                    QStringLiteral("/upload-leftovers.json")))
{
    // One thread makes connects and disconnects run one after another in the order they were asked
    // for, so two of them never replace the connection at the same time. The negative expiry keeps
    // that thread alive while idle.
    m_control.setMaxThreadCount(1);
    m_control.setExpiryTimeout(-1);
    // As many logins at once as setChannelsPerJob lets one job ask for.
    m_opening.setMaxThreadCount(10);
}

SFTPService::~SFTPService()
{
    // Interrupted first, or the wait would last as long as a login that hangs. The tasks hold a
    // bare `this`, so they must have ended before the members go; a connect that still succeeded
    // meanwhile is closed by the last step.
    interruptAttempt();
    m_control.waitForDone();
    closeCurrent();
}

QString SFTPService::defaultKnownHostsFile()
{
    // The generic data folder does not carry the application's name, so it is added here: on Linux
    // this is usually ~/.local/share/Quorvel/known_hosts.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Quorvel/known_hosts");
}

std::shared_ptr<ServiceConnection> SFTPService::current() const
{
    // The caller gets a share of its own, so the object outlives a close or a new connect that
    // happens while it is being used.
    std::lock_guard lock(m_mutex);
    return m_connection;
}

void SFTPService::closeCurrent()
{
    // Taken out under the lock but closed outside it: the openings waited for below need the same
    // mutex to finish, and holding it through the wait would deadlock.
    std::shared_ptr<ServiceConnection> closing;
    std::shared_ptr<ChannelPool> pool;
    {
        std::lock_guard lock(m_mutex);
        closing = std::exchange(m_connection, nullptr);
        pool = std::exchange(m_pool, nullptr);
        // Openings that have not registered yet look for m_relogin under this same lock and give
        // up without it; those already registered are in m_furtherAttempts and are interrupted
        // here. No opening falls between the two.
        m_relogin.reset();
        for (const std::shared_ptr<ServiceConnection> &attempt : m_furtherAttempts)
            attempt->interrupt();
    }
    // The further connections first, each removing the hidden files of the uploads it carried
    // while its server still answers; then the tab's own.
    if (pool)
        pool->close();
    // The openings use this object, so none may outlive it. The wait also keeps an old queued task
    // from finding the m_relogin of the next connect and taking it for its own.
    m_opening.waitForDone();
    if (closing)
        closing->close();
}

void SFTPService::interruptAttempt()
{
    // Runs on the caller's thread, because the control thread is the one blocked in the login.
    // m_attempt is set only while connect is logging in; otherwise nothing happens.
    std::lock_guard lock(m_mutex);
    if (m_attempt)
        m_attempt->interrupt();
}

// Runs the operation on the connection that is current at the call, or answers at once when there
// is none. The operation may run after the caller has returned, so it must capture what it needs
// by value; the client it receives is for use within the operation only.
template <typename T, typename Operation>
QFuture<Outcome<T>> SFTPService::request(Operation operation)
{
    const std::shared_ptr<ServiceConnection> connection = current();
    if (!connection)
        return QtFuture::makeReadyFuture(Outcome<T>(ServiceError::notConnected()));
    return connection->run<T>([operation = std::move(operation)](SshClient *client) -> Outcome<T> {
        // A channel the server or the network closed counts as no connection at all.
        if (!client || !client->isSftpOpen())
            return ServiceError::notConnected();
        return operation(*client);
    });
}

QFuture<Outcome<QString>> SFTPService::connect(const ServerProfile &profile,
                                               const QString &password, CredentialAsker ask,
                                               PassphraseKeeper keep)
{
    // Without this the task below would queue on m_control behind an earlier login that may still
    // be waiting for its server or its user.
    interruptAttempt();
    return QtConcurrent::run(
        &m_control,
        [this, profile, password, ask = std::move(ask),
         keep = std::move(keep)]() -> Outcome<QString> {
            // The old connection goes before the new one is tried, so a connect that fails leaves
            // no connection at all.
            closeCurrent();

            Outcome<ConnectParameters> built = ProfileConnection::parameters(
                profile, password, SshConfig::read(SshConfig::defaultPath()));
            if (!built)
                return built.error();
            ConnectParameters parameters = std::move(built).value();
            // A password login may be asked more by the server (a one-time code, a token), and
            // every jump host logs in as the server does.
            const UnattendedLogin again;
            parameters.knownHostsFile = m_knownHostsFile;
            // The server and the jump hosts share the watched asker, so `again` follows the whole
            // login and can say afterwards whether there are parameters to repeat it with.
            parameters.ask = again.watch(ask);
            parameters.keep = keep;
            for (ConnectParameters &hop : parameters.jumps) {
                hop.knownHostsFile = m_knownHostsFile;
                hop.ask = parameters.ask;
                hop.keep = keep;
            }
            // Makes missing parents too, and does no harm when the folder exists. The upload
            // leftovers are kept in the same folder.
            QDir().mkpath(QFileInfo(m_knownHostsFile).absolutePath());

            auto connection = std::make_shared<ServiceConnection>(m_factory.create());
            const QString server =
                UploadLeftovers::serverKey(parameters.username, parameters.host, parameters.port);
            connection->setLeftovers(m_leftovers, server);
            {
                // Registered before the login starts, so that interruptAttempt can reach it from
                // another thread, and dropped as soon as the result is in.
                std::lock_guard lock(m_mutex);
                m_attempt = connection;
            }
            // The steps run on the connection's thread while result() blocks the control thread.
            // The first failure ends them, so the repair happens only with an open channel.
            const Outcome<void> opened =
                connection
                    ->run<void>([this, parameters, server](SshClient *client) -> Outcome<void> {
                        if (!client)
                            return ServiceConnection::closedError();
                        if (Outcome<void> connected = client->connect(parameters); !connected)
                            return connected;
                        // A failed channel leaves the connection to be closed below.
                        if (Outcome<void> channel = client->openSftp(); !channel)
                            return channel;
                        // What an upload cut on an earlier connection left is put right first.
                        m_leftovers->repair(*client, server);
                        return {};
                    })
                    .result();
            {
                std::lock_guard lock(m_mutex);
                m_attempt.reset();
            }
            if (!opened) {
                // It was never published in m_connection, so closeCurrent would not find it.
                connection->close();
                return opened.error();
            }
            std::optional<ConnectParameters> relogin = again.parameters(parameters);
            // The pool starts from the tab's own connection and calls openFurther when it wants
            // more. Its lambda holds a bare `this`; closeCurrent closes the pool before this
            // object goes.
            auto pool = std::make_shared<ChannelPool>(connection, [this] { return openFurther(); });
            {
                // All three under one lock, so that jobLanes cannot hand out the new pool while
                // openFurther still lacks the login that belongs to it.
                std::lock_guard lock(m_mutex);
                m_connection = connection;
                m_relogin = std::move(relogin);
                m_pool = std::move(pool);
            }
            return RemotePath::startFolder(profile.initialPath);
        });
}

// Logs in once more for the pool, on a thread of m_opening. The result is null, without an error,
// when the login cannot be repeated, when a close came first or when the attempt fails. m_relogin
// is looked at twice: here to copy the parameters, and again on the worker, since a close may come
// while the task is queued.
QFuture<std::shared_ptr<ServiceConnection>> SFTPService::openFurther()
{
    std::optional<ConnectParameters> parameters;
    {
        std::lock_guard lock(m_mutex);
        parameters = m_relogin;
    }
    if (!parameters)
        return QtFuture::makeReadyFuture(std::shared_ptr<ServiceConnection>());
    return QtConcurrent::run(
        &m_opening,
        [this, parameters = std::move(*parameters)]() -> std::shared_ptr<ServiceConnection> {
            auto connection = std::make_shared<ServiceConnection>(m_factory.create());
            connection->setLeftovers(
                m_leftovers,
                UploadLeftovers::serverKey(parameters.username, parameters.host, parameters.port));
            {
                // A close that came first has forgotten how to log in: nothing is started.
                std::lock_guard lock(m_mutex);
                if (!m_relogin)
                    return nullptr;
                m_furtherAttempts.push_back(connection);
            }
            // `parameters` can be captured by reference because result() does not return before
            // the work has ended.
            const Outcome<void> opened =
                connection
                    ->run<void>([&parameters](SshClient *client) -> Outcome<void> {
                        if (!client)
                            return ServiceConnection::closedError();
                        if (Outcome<void> connected = client->connect(parameters); !connected)
                            return connected;
                        return client->openSftp();
                    })
                    .result();
            {
                std::lock_guard lock(m_mutex);
                // Removed whether it succeeded or not: the list holds only logins under way, and a
                // finished one left in it would be kept alive and interrupted by the next close.
                std::erase(m_furtherAttempts, connection);
            }
            if (!opened) {
                connection->close();
                return nullptr;
            }
            return connection;
        });
}

QFuture<void> SFTPService::disconnect()
{
    // The interrupt acts at once, while the close waits its turn on m_control. If a connect under
    // way succeeds in spite of the interrupt, the close comes after it and takes that connection
    // down too.
    interruptAttempt();
    return QtConcurrent::run(&m_control, [this] { closeCurrent(); });
}

QFuture<Outcome<QList<RemoteItem>>> SFTPService::list(const QString &path)
{
    // Only a failed read fails the listing. Sorting comes last, so that it works on the items as
    // followLinks leaves them.
    return request<QList<RemoteItem>>([path](SshClient &client) -> Outcome<QList<RemoteItem>> {
        Outcome<QList<RemoteItem>> read = RemoteListing::read(client, path);
        if (!read)
            return read.error();
        QList<RemoteItem> items = std::move(read).value();
        RemoteListing::followLinks(client, items);
        RemoteListing::sort(items);
        return items;
    });
}

QString SFTPService::join(const QString &folder, const QString &name)
{
    return RemotePath::join(folder, name);
}

QFuture<Outcome<void>> SFTPService::createDirectory(const QString &named, const QString &in)
{
    return request<void>(
        [path = join(in, named)](SshClient &client) { return client.makeDirectory(path); });
}

QFuture<Outcome<void>> SFTPService::createFile(const QString &named, const QString &in)
{
    return request<void>([path = join(in, named)](SshClient &client) -> Outcome<void> {
        // Create with exclusive makes the server refuse a name that is taken, so an existing file
        // is neither opened nor emptied. Closing the handle straight away leaves an empty file,
        // and a failed close counts as a failure of the whole.
        const Outcome<SshClient::FileHandle> created = client.openFile(
            path, SshClient::openWrite | SshClient::openCreate | SshClient::openExclusive);
        if (!created)
            return created.error();
        return client.closeFile(created.value());
    });
}

QFuture<Outcome<void>> SFTPService::rename(const QString &path, const QString &to)
{
    const QString target = join(RemotePath::parentOf(path), to);
    return request<void>(
        [path, target](SshClient &client) { return client.renameUnlessTaken(path, target); });
}

QFuture<Outcome<void>> SFTPService::deleteItem(const RemoteItem &item)
{
    return deleteItems({item});
}

QFuture<Outcome<void>> SFTPService::deleteItems(const QList<RemoteItem> &items)
{
    // Goes in order and stops at the first failure, with no way back: if the second of three items
    // fails, the first is already gone and the third is untouched. An empty list succeeds as long
    // as there is a connection.
    return request<void>([items](SshClient &client) -> Outcome<void> {
        for (const RemoteItem &item : items) {
            // Only items listed as folders are asked about again; the others go straight to
            // removeFile, which spares a round trip for each.
            bool folder = item.isDirectory;
            // Some servers' listings follow links: the entry itself is asked, so that a link to
            // a folder loses the link and never what it points to.
            if (folder) {
                const Outcome<DirEntry> entry = client.linkStat(item.path());
                if (!entry)
                    return entry.error();
                folder = RemoteTree::kindOf(entry.value()) == RemoteTree::Kind::folder;
            }
            const Outcome<void> removed =
                folder ? RemoteTree::remove(client, item.path()) : client.removeFile(item.path());
            if (!removed)
                return removed;
        }
        return {};
    });
}

QFuture<Outcome<quint64>> SFTPService::countContents(const QString &folder)
{
    return request<quint64>([folder](SshClient &client) -> Outcome<quint64> {
        // A link holds nothing that a delete would take with it.
        const Outcome<DirEntry> entry = client.linkStat(folder);
        if (!entry)
            return entry.error();
        if (RemoteTree::kindOf(entry.value()) != RemoteTree::Kind::folder)
            return quint64(0);
        return RemoteTree::count(client, folder);
    });
}

QFuture<Outcome<QList<EntryProperties>>> SFTPService::describe(const QList<RemoteItem> &items)
{
    return request<QList<EntryProperties>>(
        [items](SshClient &client) { return EntryDetails::describe(client, items); });
}

QFuture<Outcome<FolderSize>> SFTPService::measure(const QList<RemoteItem> &items,
                                                  std::shared_ptr<const TransferCancel> cancel)
{
    // The lambda keeps a share of the cancel flag, so it lives as long as the work that reads it
    // through the bare pointer. That pointer is null when the caller passed no flag.
    return request<FolderSize>([items, cancel](SshClient &client) {
        return EntryDetails::measure(client, items, cancel.get());
    });
}

QFuture<Outcome<PermissionReport>>
SFTPService::applyPermissions(const QList<RemoteItem> &items, const PermissionChange &change,
                              std::shared_ptr<const TransferCancel> cancel,
                              std::function<void(quint64 entries)> progress)
{
    // `progress` is handed to work on the connection's thread, so it must not count on running on
    // the caller's.
    return request<PermissionReport>(
        [items, change, cancel, progress = std::move(progress)](SshClient &client) {
            return PermissionJob::run(client, items, change, cancel.get(), progress);
        });
}

QFuture<Outcome<RemoteStamp>> SFTPService::stat(const QString &path)
{
    // A missing file is an answer here and not an error: the stamp comes back with false and empty
    // values. Other failures stay errors, so that a lost connection is not taken for a deleted
    // file.
    return request<RemoteStamp>([path](SshClient &client) -> Outcome<RemoteStamp> {
        const Outcome<DirEntry> entry = client.stat(path);
        // SFTP's status 2: no such file.
        if (!entry && entry.error().domain() == Error::Domain::Sftp && entry.error().code() == 2)
            return RemoteStamp{false, {}, {}};
        if (!entry)
            return entry.error();
        return RemoteStamp{true, entry.value().size, entry.value().modificationTime};
    });
}

// Chooses between one stream and segments. A fresh file goes in segments when more than one
// channel is allowed and it has at least segmentedFrom bytes; a part kept from a segmented run
// does so whatever its size or the channel setting. The rest goes in order on the tab's
// connection.
QFuture<Outcome<void>> SFTPService::upload(const QString &localPath, const QString &to,
                                           TransferProgress progress,
                                           std::shared_ptr<const TransferCancel> cancel,
                                           bool keepTime, std::shared_ptr<PartialFile> partial)
{
    const std::shared_ptr<ServiceConnection> connection = current();
    if (!connection)
        return QtFuture::makeReadyFuture(Outcome<void>(ServiceError::notConnected()));
    const QString remotePath = join(to, QFileInfo(localPath).fileName());
    // A kept part has a path, and ranges in `whole` show that it was written in segments. With a
    // path but no ranges, even a huge file with 10 channels allowed goes on in one stream.
    const bool keptBefore = partial && !partial->path.isEmpty();
    const bool keptInRanges = keptBefore && !partial->whole.empty();
    // A run that went in segments goes on with its gaps; one that went in order goes on after
    // its bytes, in order.
    if (keptInRanges || (channelsPerJob() > 1 && !keptBefore &&
                         quint64(QFileInfo(localPath).size()) >= SegmentedUpload::segmentedFrom))
        return jobLanes()
            .then(
                QtFuture::Launch::Sync,
                [localPath, remotePath, progress = std::move(progress), cancel = std::move(cancel),
                 keepTime, partial = std::move(partial), keptInRanges](std::vector<Lane> lanes) {
                    // current() and jobLanes() each take the lock for themselves, so the
                    // connection may have been closed between them.
                    if (lanes.empty())
                        return QtFuture::makeReadyFuture(
                            Outcome<void>(ServiceError::notConnected()));
                    // Segments gain nothing on a single lane, so a fresh file goes in one stream
                    // after all. A part with ranges cannot: a run in order only adds after the
                    // bytes it has and would not fill the gaps.
                    if (lanes.size() < 2 && !keptInRanges)
                        return UploadTransfer::start(lanes.front(), localPath, remotePath, progress,
                                                     cancel, std::nullopt, keepTime, partial);
                    return SegmentedUpload::start(std::move(lanes), localPath, remotePath, progress,
                                                  cancel, keepTime, partial);
                })
            .unwrap();
    return UploadTransfer::start(connection, localPath, remotePath, std::move(progress),
                                 std::move(cancel), std::nullopt, keepTime, std::move(partial));
}

// Makes the same choice as upload, except that the size comes from the caller. Without it there is
// nothing to divide into segments, so the file goes in one stream.
QFuture<Outcome<void>> SFTPService::download(const QString &remotePath, std::optional<quint64> size,
                                             const QString &to, TransferProgress progress,
                                             std::shared_ptr<const TransferCancel> cancel,
                                             std::shared_ptr<std::optional<RemoteStamp>> stamp,
                                             bool keepTime, std::shared_ptr<PartialFile> partial)
{
    const std::shared_ptr<ServiceConnection> connection = current();
    if (!connection)
        return QtFuture::makeReadyFuture(Outcome<void>(ServiceError::notConnected()));
    DownloadDetails details;
    details.keepTime = keepTime;
    details.stamp = std::move(stamp);
    const bool keptBefore = partial && !partial->path.isEmpty();
    const bool keptInRanges = keptBefore && !partial->whole.empty();
    details.partial = std::move(partial);
    const int channels = channelsPerJob();
    // A run that went in segments goes on with its gaps; one that went in order goes on after
    // its bytes, in order.
    const bool segmented =
        size && (keptInRanges ||
                 (channels > 1 && *size >= SegmentedDownload::segmentedFrom && !keptBefore));
    // A file below the segmented size goes on the tab's connection, as the edits' downloads
    // do: it would wait for further logins longer than it takes.
    if (!segmented)
        return DownloadTransfer::start(connection, remotePath, size, to, std::move(progress),
                                       std::move(cancel), std::move(details));
    return jobLanes()
        .then([connection, remotePath, size, to, progress = std::move(progress),
               cancel = std::move(cancel),
               details = std::move(details)](std::vector<Lane> lanes) mutable {
            // Unlike upload, this goes on with the connection taken at the start, as a single
            // lane. If that one has been closed meanwhile, the job fails on it.
            if (lanes.empty())
                lanes.emplace_back(connection);
            // `size` can be read without a check, because `segmented` is true only when there is
            // one.
            return SegmentedDownload::start(std::move(lanes), remotePath, *size, to,
                                            std::move(progress), std::move(cancel),
                                            std::move(details));
        })
        .unwrap();
}

void SFTPService::setChannelsPerJob(int channels)
{
    std::lock_guard lock(m_mutex);
    // Values outside the range are brought to its ends: 0 becomes 1 and 25 becomes 10. Transfers
    // read the number as they start, so a change counts from the next one.
    m_channelsPerJob = std::clamp(channels, 1, 10);
}

int SFTPService::channelsPerJob() const
{
    std::lock_guard lock(m_mutex);
    return m_channelsPerJob;
}

QFuture<std::vector<Lane>> SFTPService::jobLanes()
{
    std::shared_ptr<ChannelPool> pool;
    {
        std::lock_guard lock(m_mutex);
        pool = m_pool;
    }
    // Not connected: none. A connection closed meanwhile gives its first channel, which then
    // fails the job as any request on a closed connection does.
    if (!pool)
        return QtFuture::makeReadyFuture(std::vector<Lane>{});
    // Outside the lock, because channelsPerJob locks the same mutex, and so does openFurther when
    // the pool calls it.
    return pool->lanes(channelsPerJob());
}

QFuture<Outcome<TreePlan>> SFTPService::planDownload(const QList<RemoteItem> &items,
                                                     const QString &into,
                                                     std::shared_ptr<const TransferCancel> cancel)
{
    return request<TreePlan>([items, into, cancel](SshClient &client) {
        return TreePlanner::download(client, items, into, cancel.get());
    });
}

QFuture<Outcome<TreePlan>> SFTPService::planUpload(const QStringList &localPaths,
                                                   const QString &into,
                                                   std::shared_ptr<const TransferCancel> cancel)
{
    // The local walk on a worker, then what of it is on the server already on the
    // connection's thread.
    return QtConcurrent::run([localPaths, into, cancel] {
               // The walk needs no connection, so a large local tree does not hold up other
               // requests to the server.
               return TreePlanner::upload(localPaths, into, cancel.get());
           })
        .then([this, into, cancel](TreePlan plan) {
            // The connection is looked up only now, when the walk is over. One opened meanwhile
            // serves; with none, the plan is dropped and the answer is that there is no
            // connection.
            return request<TreePlan>([plan, into, cancel](SshClient &client) -> Outcome<TreePlan> {
                // A copy, since countReplaced writes its counts into the plan and the captured one
                // is const.
                TreePlan counted = plan;
                if (const Outcome<void> done =
                        TreePlanner::countReplaced(client, counted, into, cancel.get());
                    !done)
                    return done.error();
                return counted;
            });
        })
        .unwrap();
}

// Runs a whole plan as one job. With one channel allowed it stays on the tab's connection and
// leaves the pool alone; otherwise it takes the lanes the pool gives, and even a single one will
// do.
QFuture<Outcome<void>> SFTPService::transfer(const TreePlan &plan, TreeProgress progress,
                                             std::shared_ptr<const TransferCancel> cancel,
                                             std::shared_ptr<PartialFolder> partials)
{
    const std::shared_ptr<ServiceConnection> connection = current();
    if (!connection)
        return QtFuture::makeReadyFuture(Outcome<void>(ServiceError::notConnected()));
    if (channelsPerJob() == 1)
        return TreeJob::start({connection}, plan, std::move(progress), std::move(cancel),
                              std::move(partials));
    return jobLanes()
        .then(QtFuture::Launch::Sync,
              [plan, progress = std::move(progress), cancel = std::move(cancel),
               partials = std::move(partials)](std::vector<Lane> lanes) mutable {
                  if (lanes.empty())
                      return QtFuture::makeReadyFuture(Outcome<void>(ServiceError::notConnected()));
                  // The captures can be moved out because the lambda is mutable and a continuation
                  // runs once.
                  return TreeJob::start(std::move(lanes), plan, std::move(progress),
                                        std::move(cancel), std::move(partials));
              })
        .unwrap();
}

void SFTPService::forgetPartialUpload(const QString &server, const QString &temporary,
                                      const QString &target)
{
    // Only noted, with no connection needed. The repair in connect deals with it at the next login
    // to that server, so `server` must be a key in the form UploadLeftovers::serverKey gives.
    m_leftovers->add({server, temporary, target});
}
