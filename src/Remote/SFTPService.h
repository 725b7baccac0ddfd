#pragma once

#include "Models/EntryProperties.h"
#include "Models/Outcome.h"
#include "Models/PartialFile.h"
#include "Models/PermissionChange.h"
#include "Models/RemoteItem.h"
#include "Models/RemoteStamp.h"
#include "Models/ServerProfile.h"
#include "Models/SyncEntry.h"
#include "Models/SyncWork.h"
#include "Services/SshClient.h"
#include "Services/TransferCancel.h"
#include "Transfers/ChannelPool.h"
#include "Transfers/ChunkedTransfer.h"
#include "Transfers/CopyPlan.h"
#include "Transfers/Lane.h"
#include "Transfers/TransferProgress.h"
#include "Transfers/TreeJob.h"
#include "Transfers/TreePlan.h"

#include <QFuture>
#include <QList>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class ServiceConnection;
class UploadLeftovers;
class SshClientFactory;
class SyncExclusions;

// The one owner of the connection to the server; every remote operation goes through it.
// Every operation returns at once with a future. Requests run one at a time on the
// connection's I/O thread and interleave at their waits: a listing runs between two chunks of
// a transfer. connect and disconnect run one after the other on a thread of their own and first
// interrupt whatever blocks the connection they replace, so they always complete.
class SFTPService final
{
public:
    static constexpr qint64 chunkSize = ChunkedTransfer::chunkSize;

    // `knownHostsFile` holds the recorded host keys (OpenSSH format).
    SFTPService(SshClientFactory &factory, QString knownHostsFile);
    Q_DISABLE_COPY_MOVE(SFTPService)
    ~SFTPService();

    static QString defaultKnownHostsFile();

    // Closes any connection first. Gives the normalised start folder of the profile. What the
    // login must ask the user goes through `ask`: a key's passphrase, a password a server wants
    // after the key, the server's own questions (a one-time code); passphrases the user wants
    // remembered go to `keep`.
    QFuture<Outcome<QString>> connect(const ServerProfile &profile, const QString &password,
                                      CredentialAsker ask = {}, PassphraseKeeper keep = {});
    QFuture<void> disconnect();

    QFuture<Outcome<QList<RemoteItem>>> list(const QString &path);
    static QString join(const QString &folder, const QString &name);
    QFuture<Outcome<void>> createDirectory(const QString &named, const QString &in);
    // An empty file; one that is there already, of any kind, is left as it is and the
    // creation fails.
    QFuture<Outcome<void>> createFile(const QString &named, const QString &in);
    QFuture<Outcome<void>> rename(const QString &path, const QString &to);
    // Removes a file, or a folder with everything in it; links are removed, never followed.
    QFuture<Outcome<void>> deleteItem(const RemoteItem &item);
    // The same for several, one after the other; the first failure stops it.
    QFuture<Outcome<void>> deleteItems(const QList<RemoteItem> &items);
    // How many entries lie below the folder, in all its subfolders.
    QFuture<Outcome<quint64>> countContents(const QString &folder);

    // The entries as the server describes them now, for "Propiedades".
    QFuture<Outcome<QList<EntryProperties>>> describe(const QList<RemoteItem> &items);
    // The files below the entries (links not followed) and their bytes.
    QFuture<Outcome<FolderSize>> measure(const QList<RemoteItem> &items,
                                         std::shared_ptr<const TransferCancel> cancel = {});
    // Changes the permission bits of the entries, and of what their folders hold when the
    // change says so; `progress` is told on the connection's thread how many entries it saw.
    QFuture<Outcome<PermissionReport>>
    applyPermissions(const QList<RemoteItem> &items, const PermissionChange &change,
                     std::shared_ptr<const TransferCancel> cancel = {},
                     std::function<void(quint64 entries)> progress = {});

    // Size and modification time of the file at `path`; a file that is not there is a stamp
    // with `exists` false, not an error.
    QFuture<Outcome<RemoteStamp>> stat(const QString &path);

    // Writes the local file into the remote folder `to`, under the local file's name. An
    // existing file there is replaced only once the whole file has arrived. With `keepTime`
    // the remote file takes the local file's times (a server that refuses says so in
    // `cancel`, and the upload still succeeds).
    QFuture<Outcome<void>> upload(const QString &localPath, const QString &to,
                                  TransferProgress progress,
                                  std::shared_ptr<const TransferCancel> cancel = {},
                                  bool keepTime = false, std::shared_ptr<PartialFile> partial = {});
    // Reads the remote file into a hidden temporary file beside `to`, which replaces `to`
    // only once the whole file has arrived. `stamp`, when given, receives how the remote file
    // looked when the download opened it. With `keepTime` the local file takes the remote
    // file's modification time. With `partial`, either goes on from what a cut run of the same
    // transfer left, and a failure keeps what arrived for the next.
    QFuture<Outcome<void>> download(const QString &remotePath, std::optional<quint64> size,
                                    const QString &to, TransferProgress progress,
                                    std::shared_ptr<const TransferCancel> cancel = {},
                                    std::shared_ptr<std::optional<RemoteStamp>> stamp = {},
                                    bool keepTime = false,
                                    std::shared_ptr<PartialFile> partial = {});

    // The listing pass of a download of several entries, folders with all they hold, into the
    // local folder `into`.
    QFuture<Outcome<TreePlan>> planDownload(const QList<RemoteItem> &items, const QString &into,
                                            std::shared_ptr<const TransferCancel> cancel = {});
    // The same for local files and folders going into the remote folder `into`: the local disk
    // is walked, then the remote folders it writes into are listed to count the files that
    // would be replaced.
    QFuture<Outcome<TreePlan>> planUpload(const QStringList &localPaths, const QString &into,
                                          std::shared_ptr<const TransferCancel> cancel = {});
    // Carries out a plan: folders first, then its files, several at a time; with the plan's
    // `keepTimes`, the folders' times last. With `partials`, what an earlier cut run of the
    // same job left is gone on from, and what this run leaves is kept there.
    QFuture<Outcome<void>> transfer(const TreePlan &plan, TreeProgress progress,
                                    std::shared_ptr<const TransferCancel> cancel = {},
                                    std::shared_ptr<PartialFolder> partials = {});

    // Moves the entries into the folder `into` of this server by renaming them there. An entry
    // whose name is taken in `into` is moved only when `replacing` holds its path: a file then
    // takes the other's place (in one step where the server can), a folder is merged into the
    // folder of its name, its own namesakes taking their places in turn. Other namesakes are
    // refused. The first failure stops it; what moved stays moved.
    QFuture<Outcome<void>> move(const QList<RemoteItem> &items, const QString &into,
                                const QSet<QString> &replacing = {});

    // The listing pass of a copy of entries of this server into the folder `into` of `target`
    // (this service when null): the source trees are walked here (links not followed), the
    // target folders they write into are listed there to count the files replaced. A folder
    // whose name is taken by a folder is merged into it.
    QFuture<Outcome<CopyPlan>> planCopy(const QList<CopySource> &sources, const QString &into,
                                        SFTPService *target = nullptr,
                                        std::shared_ptr<const TransferCancel> cancel = {});
    // Carries out a copy plan: folders first, then its files, several at a time. On one server
    // that offers copy-data the bytes never leave it; otherwise they stream through this process
    // (reads on this server, writes on the target's, nothing on the local disk). Each file goes
    // into a hidden file beside its target first, which replaces the target once whole; modes
    // and times follow the sources. With `partials`, a cut run's whole files are left and its
    // hidden files gone on from.
    QFuture<Outcome<void>> copy(const CopyPlan &plan, TreeProgress progress,
                                std::shared_ptr<const TransferCancel> cancel = {},
                                std::shared_ptr<PartialFolder> partials = {},
                                SFTPService *target = nullptr);

    // Every entry below the remote folder, many folders read at once, links listed and never
    // followed; excluded entries left out (and never entered).
    QFuture<Outcome<SyncTree>> scanTree(const QString &folder, const SyncExclusions &exclusions,
                                        std::shared_ptr<const TransferCancel> cancel = {});
    // SHA-256 of each remote file, by path: computed by the server where it can, else read.
    QFuture<Outcome<QHash<QString, QByteArray>>>
    digests(const QStringList &paths, std::shared_ptr<const TransferCancel> cancel = {});
    // A run of a synchronization: the work's copies and deletions as one job over the job's
    // lanes, with what the server reports of each file it wrote.
    QFuture<Outcome<SyncResult>> synchronize(const SyncWork &work, TreeProgress progress,
                                             std::shared_ptr<const TransferCancel> cancel = {},
                                             std::shared_ptr<PartialFolder> partials = {});

    // How many SFTP channels one transfer may move its data over (1 to 10): a large file goes
    // in segments on them. A server that opens fewer is used with what it opens.
    void setChannelsPerJob(int channels);
    int channelsPerJob() const;

    // The hidden file a cut upload kept on `server` ("user@host:port") is not wanted any more:
    // the next connection to that server removes it.
    void forgetPartialUpload(const QString &server, const QString &temporary,
                             const QString &target);

private:
    std::shared_ptr<ServiceConnection> current() const;
    // The channels a job's data may go over (ChannelPool): with channelsPerJob() at one the
    // connection's first, else up to that many on further connections to the server and on
    // further channels of this one, its first left to browsing; none when not connected.
    QFuture<std::vector<Lane>> jobLanes();
    // A copy's lanes on this side: the connection's first with one channel per job, as
    // transfer() uses, else jobLanes(); none when not connected.
    QFuture<std::vector<Lane>> copyLanes();
    void closeCurrent();
    void interruptAttempt();
    // A further connection to the server of the tab's, logged in with what the first login
    // learnt and asking nobody; null when that cannot be.
    QFuture<std::shared_ptr<ServiceConnection>> openFurther();
    template <typename T, typename Operation> QFuture<Outcome<T>> request(Operation operation);

    SshClientFactory &m_factory;
    const QString m_knownHostsFile;
    // Beside the known hosts: what cut uploads left on servers.
    const std::shared_ptr<UploadLeftovers> m_leftovers;

    mutable std::mutex m_mutex;
    std::shared_ptr<ServiceConnection> m_connection; // SSH connection and SFTP channel, together
    std::shared_ptr<ServiceConnection> m_attempt;    // a connect that has not finished
    QThreadPool m_control;                           // connect and disconnect, in order
    // The lanes of the tab's jobs beside m_connection, and how it logs in again: kept in memory
    // only, while the tab stays connected; none when the first login needed the user.
    std::shared_ptr<ChannelPool> m_pool;
    std::optional<ConnectParameters> m_relogin;
    std::vector<std::shared_ptr<ServiceConnection>> m_furtherAttempts;
    QThreadPool m_opening; // further logins, several at once
    // One until told otherwise (the window's preference, four unless the user chose): a job
    // then runs on the tab's connection alone.
    int m_channelsPerJob = 1;
};
