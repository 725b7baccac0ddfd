#pragma once

#include "Models/ConnectionState.h"
#include "Models/EntryProperties.h"
#include "Models/Error.h"
#include "Models/Outcome.h"
#include "Models/PermissionChange.h"
#include "Models/QueuedTransfer.h"
#include "Models/RemoteItem.h"
#include "Models/RemoteStamp.h"
#include "Models/ServerProfile.h"
#include "Models/SftpUrl.h"
#include "Models/SyncPlan.h"
#include "Models/TransferActivity.h"
#include "Services/SshClient.h"
#include "Services/SshConfig.h"
#include "Services/TransferCancel.h"
#include "Transfers/CopyPlan.h"
#include "Transfers/TransferProgress.h"
#include "Transfers/TreeJob.h"
#include "Transfers/TreePlan.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <array>
#include <chrono>
#include <list>
#include <memory>
#include <optional>

class AppModel;
class Clock;
class CredentialPrompts;
class FilePanels;
class KeychainStore;
class ProfileStore;
class QSettings;
class RemoteEditStore;
class SFTPService;
class TransferQueue;
class TransferRecords;
class Workspace;

// What one tab shows, and its own connection: the connection's state, the folder, its history
// and listing, the search, the selection, the status line and the transfer under way. What the
// application holds once (saved servers, the queue, edited files) is the `AppModel`'s; the tab
// reads and changes it there. Confined to the GUI thread: background work hands its results
// back there before touching any property. Every assignment of a property emits its NOTIFY
// signal, also when the value does not change, so the screens redraw in the order the
// assignments were made.
class TabModel final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<ServerProfile> profiles READ profiles NOTIFY profilesChanged)
    Q_PROPERTY(std::optional<QUuid> selectedProfileID READ selectedProfileID WRITE
                   setSelectedProfileID NOTIFY selectedProfileIDChanged)
    Q_PROPERTY(ConnectionState connectionState READ connectionState NOTIFY connectionStateChanged)
    Q_PROPERTY(QString currentPath READ currentPath NOTIFY currentPathChanged)
    Q_PROPERTY(QStringList history READ history NOTIFY historyChanged)
    Q_PROPERTY(QList<RemoteItem> items READ items NOTIFY itemsChanged)
    Q_PROPERTY(
        std::optional<QString> selection READ selection WRITE setSelection NOTIFY selectionChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(bool showHiddenFiles READ showHiddenFiles WRITE setShowHiddenFiles NOTIFY
                   showHiddenFilesChanged)
    Q_PROPERTY(std::optional<TransferActivity> activity READ activity NOTIFY activityChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(std::optional<QString> errorMessage READ errorMessage WRITE setErrorMessage NOTIFY
                   errorMessageChanged)

public:
    // The application's parts a tab works with, and its own service.
    struct Dependencies
    {
        ProfileStore &profileStore;
        KeychainStore &keychainStore;
        SFTPService &service;
        FilePanels &panels;
        Workspace &workspace;
        QSettings &settings;
        const Clock &clock;
        CredentialPrompts *prompts;
        std::array<std::chrono::milliseconds, QueuedTransfer::reconnectAttempts> reconnectDelays;
    };

    // Made by the application, with the service the tab owns.
    TabModel(AppModel &app, std::unique_ptr<SFTPService> service);
    Q_DISABLE_COPY_MOVE(TabModel)
    ~TabModel() override;

    AppModel &app() const { return m_app; }
    const QList<ServerProfile> &profiles() const;
    const std::optional<QUuid> &selectedProfileID() const { return m_selectedProfileID; }
    const ConnectionState &connectionState() const { return m_connectionState; }
    const QString &currentPath() const { return m_currentPath; }
    const QStringList &history() const { return m_history; }
    const QList<RemoteItem> &items() const { return m_items; }
    const std::optional<QString> &selection() const { return m_selection; }
    // Every selected row's path; the current row, `selection`, is one of them.
    const QStringList &selectedPaths() const { return m_selectedPaths; }
    const QString &searchText() const { return m_searchText; }
    bool showHiddenFiles() const { return m_showHiddenFiles; }
    // The transfer shown: the first of those under way here.
    const std::optional<TransferActivity> &activity() const { return m_activity; }
    // How many transfers are under way here (up to the preferences' "Transferencias
    // simultáneas"), the one shown among them.
    qsizetype runningJobs() const;
    const QString &status() const { return m_status; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }

    // The screens change these directly.
    void setSelectedProfileID(const std::optional<QUuid> &id);
    // A current row outside the selected set makes it the whole set.
    void setSelection(const std::optional<QString> &path);
    void setSelectedPaths(const QStringList &paths);
    void setSearchText(const QString &text);
    void setShowHiddenFiles(bool show);
    void setErrorMessage(const std::optional<QString> &message);

    // Busy while a connection attempt or a transfer runs; listings do not count.
    bool isBusy() const;
    // The listing without hidden entries (unless shown) and filtered by the search text.
    QList<RemoteItem> visibleItems() const;
    // Where those entries stand in items().
    QList<qsizetype> visibleRows() const;
    // The first entry of `items` whose path is `selection`.
    std::optional<RemoteItem> selectedItem() const;
    // The entries of `items` in the selected set, in the listing's order.
    QList<RemoteItem> selectedItems() const;
    // The selected entries' paths, or their sftp:// links to the server connected, one per
    // line, for the clipboard.
    QString selectedPathsText() const;
    QString selectedLinksText() const;
    // A shell on the server in `folder` (the folder shown when empty), in the desktop's
    // terminal, through the user's OpenSSH with this connection's server, port, user, key file
    // and jump hosts.
    void openTerminal(const QString &folder = {});
    // The profile of the last successful connection.
    const std::optional<QUuid> &connectedProfileID() const { return m_connectedProfileID; }
    // The server of the connection being made or made, for the tab's title; absent once
    // disconnected.
    const std::optional<ServerProfile> &shownProfile() const { return m_shownProfile; }
    // Whether the connection this tab shows is the one to this server and user (any user when
    // empty); also while it is being made.
    bool shows(const QString &host, int port, const QString &user) const;
    // The server stopped answering: a command failed for it, or a job is reconnecting. Ends
    // with the next connection.
    bool connectionLost() const { return m_connectionLost; }

    // Profiles, connection and listing.
    void save(const ServerProfile &profile, const QString &password);
    void deleteProfile(const ServerProfile &profile);
    void connect(const ServerProfile &profile, const QString &password);
    void connectSaved(const ServerProfile &profile);
    // An sftp:// link, in a tab not connected (the application chooses the tab): a saved
    // profile with its host, port and user (any user when the link names none) connects as
    // saved, starting in the link's folder when it names one; else the connection form is
    // filled in with the link's values (`draft`) for the user to complete.
    void openUrl(const SftpUrl &url);
    // The form a link asked for, until the connections screen takes it.
    const std::optional<ServerProfile> &draft() const { return m_draft; }
    std::optional<ServerProfile> takeDraft() { return std::exchange(m_draft, std::nullopt); }
    // What ~/.ssh/config makes of the profile's host ("10.0.0.7 a través de bastion"); empty
    // when it changes nothing. Finished at once, unless a Match of the configuration runs a
    // command: that runs on another thread.
    QFuture<QString> configuredRoute(const ServerProfile &profile) const;
    // Adds a key profile for every concrete Host of ~/.ssh/config whose name no saved server
    // has yet (off the window's thread when a Match runs a command).
    void importSshConfig();
    void disconnect();
    // "Desconectar" as the user asks it: while transfers run or wait, asks first. The job
    // under way and those waiting go on at the next connection to this server.
    void askToDisconnect();
    // The transfers under way, reconnecting and waiting, for a question before they are left:
    // "Descarga en curso: a.txt", "En cola: b.txt, c.txt y 3 más". With `thisServer`, only
    // those a new connection elsewhere would leave.
    QStringList transferWork(bool thisServer) const;
    // "Descarga en curso: a.txt" for each transfer running here.
    QStringList activityLines() const;
    // Lists `path` into `items`; the future finishes once the listing or its error is applied.
    QFuture<void> load(const QString &path, bool remember);

    // Navigation.
    void refresh();
    void goBack();
    void goUp();
    // Opens a folder typed by the user: absolute, or relative to the folder shown.
    void goTo(const QString &typed);

    // File operations and transfers.
    void open(const RemoteItem &entry);
    void upload(const QList<QUrl> &locations);
    void chooseAndUpload();
    void download(const RemoteItem &entry);
    // "Descargar" on the selected set: a single file as `download` does it; folders and
    // several entries into a local folder the user chooses, as one job.
    void downloadSelected();
    void downloadEntries(const QList<RemoteItem> &entries);
    // "Subir carpeta…".
    void chooseFolderAndUpload();
    void createFolder(const QString &named);
    // An empty file named as typed, in the folder shown; never in place of an existing entry.
    void createFile(const QString &named);
    void renameSelected(const QString &to);
    void deleteSelected();
    // Deletes these entries, folders with everything in them, one after the other, and relists
    // the folder shown; the first failure stops it.
    void deleteEntries(const QList<RemoteItem> &entries);
    // Counts what the folders among `entries` hold, for the question before they are deleted;
    // the status says so meanwhile. Absent when the count failed, which is presented.
    QFuture<std::optional<quint64>> countContents(const QList<RemoteItem> &entries);
    // "Propiedades": the entries as the server describes them now. The dialog shows what
    // fails itself, beside what it was asked about.
    QFuture<Outcome<QList<EntryProperties>>> describeEntries(const QList<RemoteItem> &entries);
    // "Calcular": the files below the entries and their bytes, until `cancel` is set.
    QFuture<Outcome<FolderSize>> measureEntries(const QList<RemoteItem> &entries,
                                                std::shared_ptr<const TransferCancel> cancel);
    // Changes the permissions of the entries (and of their folders' contents where the change
    // says so) and relists the folder shown. `progress` is told on this thread how many
    // entries were seen so far.
    QFuture<Outcome<PermissionReport>>
    applyPermissions(const QList<RemoteItem> &entries, const PermissionChange &change,
                     std::shared_ptr<const TransferCancel> cancel,
                     std::function<void(quint64 entries)> progress);
    // Moving and copying entries inside this server and between servers. A cut or a copy only
    // fills the application's clipboard; nothing changes on a server until the paste.
    void cutSelected();
    void copySelected();
    // What the clipboard holds goes into `folder` of this tab's server (the folder shown when
    // empty): moved or copied on one server, copied through Quorvel between two.
    void paste(const QString &folder = {});
    // The clipboard holds entries this tab could paste now.
    bool canPaste() const;
    // Into another folder of this server, by renaming; namesakes are asked about first, and a
    // folder into itself or one of its own subfolders is refused before any request.
    void moveEntries(const QList<RemoteItem> &entries, const QString &folder);
    // A job of the queue that copies the entries into `folder` of this server.
    void copyEntries(const QList<RemoteItem> &entries, const QString &folder);
    // A copy of each selected entry beside it: "nombre (copia).ext", then "(copia 2)"…
    void duplicateSelected();
    // Entries dragged from `source` (this tab or another) dropped on `folder` of this tab:
    // moved when `move`, else copied.
    void dropEntries(TabModel &source, const QList<RemoteItem> &entries, const QString &folder,
                     bool move);
    // A folder's listing, for a dialog that browses the server ("Mover a…").
    QFuture<Outcome<QList<RemoteItem>>> listFolder(const QString &path);
    // Downloads the entries into the local folder `folder` without asking where: a job of the
    // queue (entries dragged out of the window).
    void downloadInto(const QList<RemoteItem> &entries, const QString &folder);

    // Compares the two folders of a pair of this tab's server: what a run would do, for the
    // preview. `progress` is told what it reads, on the GUI thread.
    QFuture<Outcome<SyncPlan>> compareSync(const SyncPair &pair,
                                           std::shared_ptr<const TransferCancel> cancel = {},
                                           std::function<void(const QString &step)> progress = {});
    // The rows of a plan the user let go (settled conflicts included), as one job of the
    // queue; when it ends, the pair's snapshot and last run are saved.
    void applySync(const SyncPlan &plan);

    // The application's queue, which this tab's transfers join: a transfer asked for while
    // another runs here waits in it.
    TransferQueue &transfers() const;
    // A row this tab runs (or reconnects for) is cancelled as `cancelTransfer` does; a waiting
    // one never starts. The queue's panel goes through `AppModel::cancelQueued`.
    void cancelQueued(const QUuid &id);

    // How many SFTP channels of this tab's connection one transfer may use ("Conexiones por
    // servidor"); taken by the transfers that start after it.
    void setChannelsPerJob(int channels);
    int channelsPerJob() const;

    // Stops the transfer shown in `activity` (and the files of its batch not sent yet); the
    // status then reads "Cancelado: {name}". Nothing happens without one.
    void cancelTransfer();

    // Remote editing: the application's edit store, and the command that hands it a working
    // copy of the selected file.
    RemoteEditStore &edits() const;
    void editSelected();

signals:
    void profilesChanged();
    void selectedProfileIDChanged();
    void draftChanged();
    void connectionStateChanged();
    void currentPathChanged();
    void historyChanged();
    void itemsChanged();
    void selectionChanged();
    void selectedPathsChanged();
    void searchTextChanged();
    void showHiddenFilesChanged();
    void activityChanged();
    void statusChanged();
    void errorMessageChanged();
    void shownProfileChanged();
    void connectionLostChanged();
    // A run of a pair (the queue's `row`) ended, its snapshot saved: what it did.
    void syncEnded(const QUuid &row, const QUuid &pairID, const SyncResult &result);

private:
    // Every failed command ends here: the message first, then the status line.
    void present(const Error &error);
    void addImported(const QList<SshConfig::Entry> &entries);

    void setShownProfile(const std::optional<ServerProfile> &profile);
    void setConnectionLost(bool lost);
    void setConnectionState(const ConnectionState &state);
    void setCurrentPath(const QString &path);
    void setHistory(const QStringList &history);
    void setItems(const QList<RemoteItem> &items);
    // The activity shown; a job's own goes through `setJobActivity`.
    void setActivity(const std::optional<TransferActivity> &activity);
    void setStatus(const QString &status);
    // Drops the selected rows that the search or the hidden-files switch no longer shows.
    void narrowSelectionToVisible();

    // The queue: a request joins it, and the next ones for the server connected run while
    // fewer than "Transferencias simultáneas" do.
    void enqueue(const TransferRequest &request, const QString &name);
    void startNextTransfer();
    // One job of the queue under way here. Its steps find it by its row: it may have ended, or
    // its connection gone, by the time an answer comes back.
    struct RunningJob
    {
        QUuid row;
        std::optional<TransferActivity> activity;
        // Stops it; a new one for every upload batch or download.
        std::shared_ptr<TransferCancel> cancel;
        QString target;     // the remote folder an upload writes into
        quint64 serial = 0; // the connection it began on
        // The user left its connection: it waits again instead of failing.
        bool interrupted = false;
        // Another job of its connection is logging in again: whatever ends it (but a cancel)
        // puts it back in the queue without a word, for the new connection.
        bool waitsForReconnect = false;
        // Its partial file as its last progress report left it: the transfer writes the
        // shared one on its own thread, and only a report says when it may be read.
        std::optional<PartialFile> partialSeen;
    };
    RunningJob *job(const QUuid &row);
    const RunningJob *job(const QUuid &row) const;
    // The job's activity, and the queue's row with it; the tab shows the first job's.
    void setJobActivity(const QUuid &row, const std::optional<TransferActivity> &activity);
    void showFirstActivity();
    // A job that lost its connection: the model logs in again with the stored credentials,
    // a few times, and the job goes on. False when that cannot be (no saved server, or the
    // user changed the connection).
    bool reconnectAfterLoss(const QUuid &row, const Error &error);
    void scheduleReconnect();
    // The attempt's outcome, from `connect`.
    void reconnected();
    void reconnectFailed(const Error &error);
    // The user took over the connection (connected, disconnected): the job waits for its
    // server again.
    void abandonReconnect();
    // The running job's partial file, when it is a job of one file.
    std::shared_ptr<PartialFile> runningPartial(const QUuid &row) const;
    std::shared_ptr<PartialFolder> runningPartialFolder(const QUuid &row) const;
    // The plan's files that a cut run of the running job copied whole: not the user's to
    // be asked about.
    qsizetype copiedBefore(const QUuid &row, const TreePlan &plan) const;
    void runUpload(const QUuid &row, const TransferRequest &request);
    void runDownload(const QUuid &row, const TransferRequest &request);
    void downloadJob(const QUuid &row, const QList<RemoteItem> &entries, const QString &folder);
    // The running job's row ends in `state`; the next job starts once this one has settled.
    void finishRunning(const QUuid &row, QueuedTransfer::State state, const QString &message = {});
    // The folder the running upload wrote into, relisted when it is the one shown; `status`,
    // when given, is said after (a copy: it is often the status the listing replaces).
    void relistTarget(const QString &target, QString status);
    void uploadFrom(const QUuid &row, QList<QUrl> locations, qsizetype index);
    // Where a dialog was opened: the connection and the folder shown.
    struct AskedAt
    {
        quint64 connection = 0;
        QString folder;
    };
    AskedAt askedAt() const { return {m_connectionSerial, m_currentPath}; }
    // False, with the status saying why, when the connection (or, for an upload, the folder
    // shown) is no longer the one the dialog was opened for.
    bool stillAt(const AskedAt &asked, Direction direction);
    // `upload` of files chosen in a dialog opened at `asked`.
    void uploadAt(const QList<QUrl> &locations, const AskedAt &asked);
    // "Subido: a.txt", with a word when the server would not take the file's date.
    QString doneStatus(const QUuid &row, const QString &done) const;
    // Ends the transfer shown: the status for a cancel, the alert for any other failure.
    void endTransfer(const QUuid &row, const Error &error);
    // Stops the job on this row (after the question a file written in place asks).
    void cancelJob(const QUuid &row);
    // Reports a transfer's progress into `activity` on this thread; the transfer goes on once
    // the report has been applied.
    // Runs a change on the model's thread from any thread; the future finishes once it ran (or
    // at once when the model is gone).
    std::function<QFuture<void>(std::function<void(TabModel &)>)> onModelThread();
    // The same, for a change whose future says when the work may go on: a transfer's report,
    // held back by the speed limit.
    std::function<QFuture<void>(std::function<QFuture<void>(TabModel &)>)> pacedOnModelThread();
    // Paced by the application's speed limit of `direction`.
    TransferProgress progressReporter(const QUuid &row, Direction direction);
    // Folders and several files: a listing pass, then one job with one progress line.
    void startJob(const QUuid &row, const QString &shownName, Direction direction);
    void uploadJob(const QUuid &row, const QList<QUrl> &locations, const QString &into);
    // `stillAt` for a job being planned: a changed connection ends it without a transfer.
    bool stillPlanned(const QUuid &row, const AskedAt &asked, Direction direction);
    // What follows a job's plan: its errors, the replace question, then the job itself, each
    // only while the job and its connection are still the ones planned for.
    void whenPlanned(const QUuid &row, QFuture<Outcome<TreePlan>> plan, const AskedAt &asked,
                     Direction direction, const QString &location);
    void runJob(const QUuid &row, const TreePlan &plan, const QString &location);
    void endJob(const QUuid &row, const TreePlan &plan, const Outcome<void> &result,
                const QString &location);
    TreeProgress jobReporter(const QUuid &row, Direction direction);
    void applyJobStatus(const QUuid &row, const TreeStatus &status);
    void applyProgress(const QUuid &row, quint64 completedBytes, std::optional<quint64> totalBytes);
    // Moves and copies. How entries come into a folder: moved on this server, copied on it, or
    // copied from another server (whose entries are deleted after when `deleteSources`).
    struct Placing
    {
        bool move = false;
        QString sourceServer; // empty: this tab's server
        QUuid sourceProfileID;
        bool deleteSources = false;
        // A paste of a cut: the clipboard empties once the entries are on their way, and
        // keeps them when the user cancels.
        bool pastedCut = false;
    };
    void holdSelected(bool cut);
    // Refusals, then the namesake questions against the folder's listing, then the move or
    // the copy job.
    void place(const QList<RemoteItem> &entries, const QString &folder, const Placing &how);
    // Between servers; a move asks first.
    void placeFromServer(const QString &server, const QUuid &profileID,
                         const QList<RemoteItem> &entries, const QString &folder, bool move,
                         bool pasted);
    void runCopy(const QUuid &row, const TransferRequest &request);
    void runSync(const QUuid &row, const TransferRequest &request);
    void endCopy(const QUuid &row, const CopyPlan &plan, const Outcome<void> &result,
                 const TransferRequest &request);
    // The cut entries of a copy between servers go once all of it arrived whole.
    void deleteCopiedSources(const TransferRequest &request);
    TreeProgress copyReporter(const QUuid &row, bool betweenServers);
    // Relists the folder shown after a change, or presents the change's error.
    void relistAfter(QFuture<Outcome<void>> change);
    // Asks the user on this thread for what a key login needs; the login's thread waits.
    CredentialAsker credentialAsker();
    PassphraseKeeper passphraseKeeper();
    void dismissPrompts();
    // Uploads an edited file for the edit store, refusing unless its profile is connected.
    QFuture<Outcome<RemoteStamp>> uploadEdited(const QString &localPath, const QString &remotePath,
                                               const QUuid &profileID,
                                               const std::optional<RemoteStamp> &expected);

    template <typename T, typename Signal> void assign(T &member, const T &value, Signal signal)
    {
        member = value;
        emit(this->*signal)();
    }

    AppModel &m_app;
    std::unique_ptr<SFTPService> m_service;
    Dependencies m_deps;

    std::optional<ServerProfile> m_shownProfile;
    bool m_connectionLost = false;
    std::optional<ServerProfile> m_draft;
    std::optional<QUuid> m_selectedProfileID;
    ConnectionState m_connectionState;
    QString m_currentPath;
    QStringList m_history;
    QList<RemoteItem> m_items;
    std::optional<QString> m_selection;
    QStringList m_selectedPaths;
    QString m_searchText;
    bool m_showHiddenFiles = false;
    std::optional<TransferActivity> m_activity;
    QString m_status;
    std::optional<QString> m_errorMessage;

    std::optional<QUuid> m_connectedProfileID;
    // "ana@web.example:22" while connected: the queue's jobs name their server this way.
    QString m_connectedServer;
    ServerProfile m_connectedProfile; // what the connection was made with, for links and ssh
    // The queue's jobs under way, in the order they began. A list: a job's steps keep pointing
    // at it while others begin and end.
    std::list<RunningJob> m_jobs;
    // Leaves the transfers of the connection: those under way wait again once they have ended.
    void interruptTransfers();
    struct Reconnect
    {
        QUuid row;
        ServerProfile profile;
        QString folder; // shown when the connection went, shown again after
        int attempt = 0;
        bool asked = false; // a question was put to the user: never asked again in a loop
    };
    std::optional<Reconnect> m_reconnect;
    // The running jobs' rows as the records file keeps them: each one's partial file as its
    // last progress report left it.
    QList<QueuedTransfer> runningRecords() const;
    // Removes the hidden files a job's cut runs kept: local ones at once, remote ones now or
    // at the next connection to their server.
    void forgetPartials(const QueuedTransfer &row);
    bool m_reconnecting = false; // `connect` runs for the reconnection
    // An upload or download accepted but not yet shown in `activity` (one of its dialogs is
    // open): a second transfer must not start beside it, nor may a link change the server.
    bool m_transferAccepted = false;
    // Counts connections begun and ended: an answer given in a dialog applies to the
    // connection it was asked for, never to the one that replaced it meanwhile.
    quint64 m_connectionSerial = 0;
    friend class AppModel;
    friend class TabModelTestAccess;
};
