#pragma once

#include "Models/Direction.h"
#include "Models/QueuedTransfer.h"
#include "Models/ServerProfile.h"
#include "Models/SftpUrl.h"
#include "Services/SshConfig.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QUuid>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class Clock;
class CredentialPrompts;
class FilePanels;
class KeychainStore;
class KeepUpdated;
class ProfileStore;
class QSettings;
class RemoteClipboard;
class RemoteEditStore;
class SFTPService;
class SpeedLimit;
class SyncPairStore;
class TabModel;
class TransferQueue;
class TransferRecords;
class Workspace;

// What the application holds once, whatever its tabs show: the saved servers, the edited
// files, the transfer queue and what earlier runs left unfinished; and the tabs themselves,
// each a `TabModel` with its own connection. Confined to the GUI thread.
class AppModel final : public QObject
{
    Q_OBJECT

public:
    struct Dependencies
    {
        ProfileStore &profileStore;
        KeychainStore &keychainStore;
        // A new, unconnected service for each tab.
        std::function<std::unique_ptr<SFTPService>()> newService;
        FilePanels &panels;
        Workspace &workspace;
        QSettings &settings; // the editor setting and the preferences
        const Clock &clock;
        // How often edited files are looked at; tests drive the passes themselves.
        std::chrono::milliseconds editTick = std::chrono::milliseconds(700);
        // Passphrases and passwords a key login asks for; without it such questions are
        // answered as cancelled.
        CredentialPrompts *prompts = nullptr;
        // How long a tab waits before each attempt to reconnect after a lost connection.
        std::array<std::chrono::milliseconds, QueuedTransfer::reconnectAttempts> reconnectDelays{
            std::chrono::seconds(2), std::chrono::seconds(5), std::chrono::seconds(15)};
        // How long a file of a pair kept up to date stays the same before it goes.
        std::chrono::milliseconds keepUpdatedStable = std::chrono::milliseconds(1200);
    };

    // Starts with one tab, not connected.
    explicit AppModel(Dependencies dependencies, QObject *parent = nullptr);
    Q_DISABLE_COPY_MOVE(AppModel)
    ~AppModel() override;

    const Dependencies &dependencies() const { return m_deps; }

    // The tabs in the order the window shows them; never empty.
    QList<TabModel *> tabs() const;
    // A tab whose connection is to `server` ("user@host:port") now; null when none is.
    TabModel *tabConnectedTo(const QString &server) const;
    // A new tab after the others, not connected.
    TabModel &addTab();
    // Leaves the tab's connection (its transfers wait for their server again) and removes it;
    // the last tab is never removed. The tab is deleted once the window had `tabRemoved`.
    void closeTab(TabModel &tab);
    // An sftp:// link: the tab that shows its server and user goes to its folder; else a tab
    // not connected takes it, else a new one. A tab connected elsewhere is never replaced.
    // The tab chosen is announced with `tabWanted`.
    void openUrl(const SftpUrl &url);

    // Saved servers, shared by every tab's connections screen.
    const QList<ServerProfile> &profiles() const { return m_profiles; }
    void setProfiles(const QList<ServerProfile> &profiles);
    // ~/.ssh/config as last read, read again only once it changed on disk.
    const SshConfig &sshConfig() const;

    // Every upload and download of every tab: the ones running, waiting and ended. Each row
    // names its server; a tab connected to that server runs it.
    TransferQueue &transfers() const { return *m_transfers; }
    // The saved synchronizations of every server, with their snapshots.
    SyncPairStore &syncPairs() const { return *m_syncPairs; }
    // "Mantener actualizado" of every pair.
    KeepUpdated &keepUpdated() const { return *m_keepUpdated; }
    // Remote entries cut or copied in any tab, for a paste in any tab.
    RemoteClipboard &clipboard() const { return *m_clipboard; }
    // Per row of the queue: a running job is cancelled as its tab's `cancelTransfer` does, a
    // waiting one never starts.
    void cancelQueued(const QUuid &id);
    // A failed or cancelled job again, from the start, after those waiting.
    void retryTransfer(const QUuid &id);
    // A finished download's file (or folder) in the file browser.
    void showTransferred(const QUuid &id);
    void clearFinishedTransfers();
    // Whether uploads and downloads give the copy its source's modification time (on unless
    // turned off in the preferences); kept in the settings.
    bool keepModificationTimes() const;
    void setKeepModificationTimes(bool keep);
    // How many jobs of one server run at once (1–10, 2 unless set in the preferences).
    int simultaneousTransfers() const;
    void setSimultaneousTransfers(int count);
    // How many SFTP channels a job may open to its server (1–10, 4 unless set); for the
    // transfer engine, which reads it when a job starts.
    int connectionsPerServer() const;
    void setConnectionsPerServer(int count);
    // The speed limit of every upload or download together, in KB/s (1,000 bytes); 0 is none,
    // as it is unless set. A change applies to the transfers running.
    int speedLimit(Direction direction) const;
    void setSpeedLimit(Direction direction, int kilobytesPerSecond);
    // The budget transfers of that direction are paced by.
    SpeedLimit &speedBudget(Direction direction) const;
    static constexpr int simultaneousRange[] = {1, 10};
    static constexpr int connectionsRange[] = {1, 10};
    // A large file goes over four channels, further connections where the login needs nobody:
    // on a fast link each has a thread of its own, at a distance a window of its own.
    static constexpr int connectionsDefault = 4;
    static constexpr int largestSpeedLimit = 10'000'000;
    // Whether the window shows the queue: a failed job is then told in its row, not in an alert.
    bool transferPanelShown() const { return m_transferPanelShown; }
    void setTransferPanelShown(bool shown) { m_transferPanelShown = shown; }
    // The transfers under way, reconnecting and waiting in every tab, for the question before
    // the window closes.
    QStringList transferWork() const;

    // Jobs a Quorvel that ended (quit, crash, power cut) left unfinished, found once at
    // start-up; empty until then and once the user answered.
    const QList<QueuedTransfer> &unfinishedTransfers() const { return m_unfinished; }
    void findUnfinishedTransfers();
    // Back in the queue, going on from what they kept; connects to their server if no tab is.
    void resumeUnfinishedTransfers();
    // Forgotten: their partial files go, here at once, on a server at its next connection.
    void discardUnfinishedTransfers();
    // Asked again at the next start.
    void postponeUnfinishedTransfers();

    // The one edit store; an edited file goes back through a tab connected to its server.
    RemoteEditStore &edits() const { return *m_edits; }
    // Edited files (profile and remote path) whose last upload was cut while it wrote into
    // the file itself.
    QSet<QString> &cutEditWrites() { return m_cutEditWrites; }

    // Working copies left with changes that never reached the server (Quorvel was closed or
    // stopped first), found once at start-up; empty until then and once the user answered.
    const QStringList &unsentEdits() const { return m_unsentEdits; }
    void findUnsentEdits();
    // Shows them in the file browser; they are not reported again.
    void showUnsentEdits();
    // Reported again at the next start.
    void dismissUnsentEdits();

signals:
    void profilesChanged();
    void tabAdded(TabModel *tab);
    // The tab is about to go: nothing may keep it after this.
    void tabRemoved(TabModel *tab);
    // A link or a resumed job chose this tab: the window shows it.
    void tabWanted(TabModel *tab);
    void unsentEditsChanged();
    void unfinishedTransfersChanged();
    void simultaneousTransfersChanged();
    void connectionsPerServerChanged();
    void speedLimitChanged();

private:
    // The tab for work on this saved server: one connected (or connecting) to it, else one
    // not connected and idle, else a new one.
    TabModel &tabFor(const ServerProfile &profile);
    // Offers the queue's waiting jobs to every tab, once per turn of the event loop.
    void queueChanged();
    // What the records file holds: the queue's unfinished jobs and those not answered yet.
    void saveTransferRecords();
    void forgetPartials(const QueuedTransfer &row);

    Dependencies m_deps;
    QList<ServerProfile> m_profiles;
    mutable std::optional<SshConfig> m_sshConfig;
    std::vector<std::unique_ptr<TabModel>> m_tabs;
    std::unique_ptr<TransferQueue> m_transfers;
    std::unique_ptr<RemoteClipboard> m_clipboard;
    std::unique_ptr<SyncPairStore> m_syncPairs;
    std::unique_ptr<KeepUpdated> m_keepUpdated;
    std::unique_ptr<TransferRecords> m_records;
    std::unique_ptr<SpeedLimit> m_uploadBudget;
    std::unique_ptr<SpeedLimit> m_downloadBudget;
    QList<QueuedTransfer> m_unfinished;
    QList<QueuedTransfer> m_postponed; // not answered: kept in the records for the next start
    bool m_queueDue = false;
    bool m_transferPanelShown = false;
    std::unique_ptr<RemoteEditStore> m_edits;
    QSet<QString> m_cutEditWrites;
    QStringList m_unsentEdits;
};
