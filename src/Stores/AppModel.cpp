#include "AppModel.h"

#include "EditError.h"
#include "EditRecord.h"
#include "KeepUpdated.h"
#include "Platform/Workspace.h"
#include "ProfileStore.h"
#include "Remote/SFTPService.h"
#include "RemoteClipboard.h"
#include "RemoteEditStore.h"
#include "SyncPairStore.h"
#include "TabModel.h"
#include "Transfers/SpeedLimit.h"
#include "Transfers/TransferQueue.h"
#include "Transfers/TransferRecords.h"

#include <QPointer>
#include <QSettings>
#include <QtConcurrent/QtConcurrentRun>

AppModel::AppModel(Dependencies dependencies, QObject *parent)
    : QObject(parent), m_deps(std::move(dependencies))
{
    m_profiles = m_deps.profileStore.load();
    m_transfers = std::make_unique<TransferQueue>(m_deps.clock, this);
    m_clipboard = std::make_unique<RemoteClipboard>();
    m_syncPairs =
        std::make_unique<SyncPairStore>(m_deps.settings, SyncPairStore::defaultSnapshotFolder());
    m_keepUpdated = std::make_unique<KeepUpdated>(*this, m_deps.keepUpdatedStable);
    m_records = std::make_unique<TransferRecords>(TransferRecords::defaultFile());
    QObject::connect(m_transfers.get(), &TransferQueue::jobsChanged, this, &AppModel::queueChanged);
    m_uploadBudget = std::make_unique<SpeedLimit>(m_deps.clock);
    m_downloadBudget = std::make_unique<SpeedLimit>(m_deps.clock);
    m_uploadBudget->setRate(quint64(speedLimit(Direction::upload)) * 1000);
    m_downloadBudget->setRate(quint64(speedLimit(Direction::download)) * 1000);

    // An edited file goes back through a tab connected to its server. The upload function
    // holds the model only weakly: the store never keeps the model alive.
    m_edits = std::make_unique<RemoteEditStore>(RemoteEditStore::Dependencies{
        m_deps.settings, m_deps.panels, m_deps.workspace, m_deps.clock, m_deps.editTick});
    m_edits->setUploader([model = QPointer<AppModel>(this)](
                             const QString &localPath, const QString &remotePath,
                             const QUuid &profileID, const std::optional<RemoteStamp> &expected) {
        if (model)
            for (TabModel *tab : model->tabs())
                if (tab->connectedProfileID() == profileID && tab->connectionState().isConnected())
                    return tab->uploadEdited(localPath, remotePath, profileID, expected);
        return QtFuture::makeReadyFuture(Outcome<RemoteStamp>(EditError::wrongServer()));
    });
    // With several tabs the edit status line, shown in each, says which server a file is on.
    m_edits->setServerNamer([this](const QUuid &profileID) {
        if (m_tabs.size() < 2)
            return QString();
        for (const ServerProfile &profile : std::as_const(m_profiles))
            if (profile.id == profileID)
                return profile.name.trimmed().isEmpty() ? profile.username + u'@' + profile.host
                                                        : profile.name.trimmed();
        return QString();
    });
    addTab();
}

AppModel::~AppModel()
{
    // The tabs go first: their work refers to the queue, the edit store and the budgets.
    m_tabs.clear();
}

QList<TabModel *> AppModel::tabs() const
{
    QList<TabModel *> tabs;
    for (const std::unique_ptr<TabModel> &tab : m_tabs)
        tabs << tab.get();
    return tabs;
}

TabModel *AppModel::tabConnectedTo(const QString &server) const
{
    for (const std::unique_ptr<TabModel> &tab : m_tabs)
        if (tab->connectionState().isConnected() && tab->m_connectedServer == server)
            return tab.get();
    return nullptr;
}

TabModel &AppModel::addTab()
{
    m_tabs.push_back(std::make_unique<TabModel>(*this, m_deps.newService()));
    TabModel &tab = *m_tabs.back();
    tab.setChannelsPerJob(connectionsPerServer());
    emit tabAdded(&tab);
    return tab;
}

void AppModel::closeTab(TabModel &tab)
{
    if (m_tabs.size() < 2)
        return;
    const auto found = std::find_if(m_tabs.begin(), m_tabs.end(),
                                    [&](const auto &owned) { return owned.get() == &tab; });
    if (found == m_tabs.end())
        return;
    TabModel *closing = found->release();
    m_tabs.erase(found);
    emit tabRemoved(closing);
    // Its job goes back to waiting, and the tab lives on unseen until the job and the
    // connection have ended, so that their last answers still reach it.
    closing->disconnect();
    const auto deleteOnceIdle = [closing] {
        if (closing->connectionState().kind() == ConnectionState::Case::disconnected &&
            !closing->activity() && closing->m_jobs.empty())
            closing->deleteLater();
    };
    // Looked at once each change has been applied whole: a job's row ends after its activity.
    QObject::connect(closing, &TabModel::connectionStateChanged, closing, deleteOnceIdle,
                     Qt::QueuedConnection);
    QObject::connect(m_transfers.get(), &TransferQueue::jobsChanged, closing, deleteOnceIdle,
                     Qt::QueuedConnection);
    // Jobs of its server may find another tab.
    queueChanged();
}

TabModel &AppModel::tabFor(const ServerProfile &profile)
{
    for (const std::unique_ptr<TabModel> &tab : m_tabs)
        if (tab->shows(profile.host, profile.port, profile.username))
            return *tab;
    for (const std::unique_ptr<TabModel> &tab : m_tabs)
        if (tab->connectionState().kind() == ConnectionState::Case::disconnected && !tab->isBusy())
            return *tab;
    return addTab();
}

void AppModel::openUrl(const SftpUrl &url)
{
    const auto sameServer = [&](const ServerProfile &profile) {
        return profile.host.compare(url.host, Qt::CaseInsensitive) == 0 &&
               profile.port == url.port && (url.user.isEmpty() || profile.username == url.user);
    };
    TabModel *chosen = nullptr;
    for (const std::unique_ptr<TabModel> &tab : m_tabs)
        if (tab->shows(url.host, url.port, url.user)) {
            chosen = tab.get();
            break;
        }
    if (chosen) {
        // The link's folder opens on the connection there is; one still being made starts in
        // its own folder.
        if (!url.path.isEmpty() && chosen->connectionState().isConnected())
            chosen->goTo(url.path);
    } else {
        const auto saved = std::find_if(m_profiles.cbegin(), m_profiles.cend(), sameServer);
        ServerProfile draft;
        draft.host = url.host;
        draft.port = url.port;
        draft.username = url.user;
        chosen = &tabFor(saved != m_profiles.cend() ? *saved : draft);
        chosen->openUrl(url);
    }
    emit tabWanted(chosen);
}

void AppModel::setProfiles(const QList<ServerProfile> &profiles)
{
    m_profiles = profiles;
    emit profilesChanged();
}

const SshConfig &AppModel::sshConfig() const
{
    if (!m_sshConfig || m_sshConfig->changedOnDisk())
        m_sshConfig = SshConfig::read(SshConfig::defaultPath());
    return *m_sshConfig;
}

void AppModel::queueChanged()
{
    // Once per turn of the event loop, however many jobs changed in it.
    if (std::exchange(m_queueDue, true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_queueDue = false;
            saveTransferRecords();
            for (TabModel *tab : tabs())
                tab->startNextTransfer();
        },
        Qt::QueuedConnection);
}

QStringList AppModel::transferWork() const
{
    QStringList lines;
    for (const std::unique_ptr<TabModel> &tab : m_tabs)
        lines << tab->activityLines();
    return lines + m_transfers->waitingLines(QString());
}

void AppModel::cancelQueued(const QUuid &id)
{
    // The tab running the job, or reconnecting for it, stops it; a waiting job is any tab's.
    TabModel *owner = m_tabs.front().get();
    for (const std::unique_ptr<TabModel> &tab : m_tabs)
        if (tab->job(id) || (tab->m_reconnect && tab->m_reconnect->row == id))
            owner = tab.get();
    owner->cancelQueued(id);
}

void AppModel::retryTransfer(const QUuid &id)
{
    // The queue's change offers the row to the tabs.
    (void)m_transfers->requeue(id);
}

void AppModel::showTransferred(const QUuid &id)
{
    const QueuedTransfer *row = m_transfers->find(id);
    if (!row || row->state != QueuedTransfer::State::completed ||
        row->request.direction != Direction::download)
        return;
    m_deps.workspace.showInFileBrowser(row->request.local);
}

void AppModel::clearFinishedTransfers()
{
    // What cut jobs kept to go on from goes with their rows.
    for (const QueuedTransfer &row : m_transfers->rows())
        if (row.isFinished())
            forgetPartials(row);
    m_transfers->clearFinished();
}

namespace {

QString keepTimesKey()
{
    return QStringLiteral("transfers/keepModificationTimes");
}

} // namespace

bool AppModel::keepModificationTimes() const
{
    return m_deps.settings.value(keepTimesKey(), true).toBool();
}

void AppModel::setKeepModificationTimes(bool keep)
{
    m_deps.settings.setValue(keepTimesKey(), keep);
    m_deps.settings.sync();
}

namespace {

QString simultaneousKey()
{
    return QStringLiteral("transfers/simultaneous");
}

QString connectionsKey()
{
    return QStringLiteral("transfers/connectionsPerServer");
}

QString speedLimitKey(Direction direction)
{
    return direction == Direction::upload ? QStringLiteral("transfers/uploadLimitKBps")
                                          : QStringLiteral("transfers/downloadLimitKBps");
}

// A value edited by hand in the settings file outside its range counts as its nearest end.
int storedCount(const QSettings &settings, const QString &key, int fallback, int lowest,
                int highest)
{
    bool ok = false;
    const int value = settings.value(key, fallback).toInt(&ok);
    return ok ? std::clamp(value, lowest, highest) : fallback;
}

} // namespace

int AppModel::simultaneousTransfers() const
{
    return storedCount(m_deps.settings, simultaneousKey(), 2, simultaneousRange[0],
                       simultaneousRange[1]);
}

void AppModel::setSimultaneousTransfers(int count)
{
    const int was = simultaneousTransfers();
    m_deps.settings.setValue(simultaneousKey(),
                             std::clamp(count, simultaneousRange[0], simultaneousRange[1]));
    m_deps.settings.sync();
    if (simultaneousTransfers() == was)
        return;
    emit simultaneousTransfersChanged();
    // More room: the waiting jobs of a server may start now.
    queueChanged();
}

int AppModel::connectionsPerServer() const
{
    return storedCount(m_deps.settings, connectionsKey(), connectionsDefault, connectionsRange[0],
                       connectionsRange[1]);
}

void AppModel::setConnectionsPerServer(int count)
{
    const int was = connectionsPerServer();
    m_deps.settings.setValue(connectionsKey(),
                             std::clamp(count, connectionsRange[0], connectionsRange[1]));
    m_deps.settings.sync();
    if (connectionsPerServer() == was)
        return;
    for (const std::unique_ptr<TabModel> &tab : m_tabs)
        tab->setChannelsPerJob(connectionsPerServer());
    emit connectionsPerServerChanged();
}

int AppModel::speedLimit(Direction direction) const
{
    return storedCount(m_deps.settings, speedLimitKey(direction), 0, 0, largestSpeedLimit);
}

void AppModel::setSpeedLimit(Direction direction, int kilobytesPerSecond)
{
    const int was = speedLimit(direction);
    m_deps.settings.setValue(speedLimitKey(direction),
                             std::clamp(kilobytesPerSecond, 0, largestSpeedLimit));
    m_deps.settings.sync();
    const int now = speedLimit(direction);
    speedBudget(direction).setRate(quint64(now) * 1000);
    if (now != was)
        emit speedLimitChanged();
}

SpeedLimit &AppModel::speedBudget(Direction direction) const
{
    return direction == Direction::upload ? *m_uploadBudget : *m_downloadBudget;
}

void AppModel::saveTransferRecords()
{
    QList<QueuedTransfer> jobs = m_unfinished + m_postponed;
    QHash<QUuid, QueuedTransfer> running;
    for (const std::unique_ptr<TabModel> &tab : m_tabs)
        for (const QueuedTransfer &row : tab->runningRecords())
            running.insert(row.id, row);
    // Failed jobs that kept what arrived can still go on from it.
    for (const QueuedTransfer &row : m_transfers->rows()) {
        if (running.contains(row.id))
            jobs << running.value(row.id);
        else if (!row.isFinished() ||
                 (row.state == QueuedTransfer::State::failed && row.hasKeptProgress()))
            jobs << row;
    }
    (void)m_records->save(jobs);
}

void AppModel::findUnfinishedTransfers()
{
    QList<QueuedTransfer> found = m_records->load();
    if (found.isEmpty())
        return;
    m_unfinished = found;
    emit unfinishedTransfersChanged();
}

void AppModel::resumeUnfinishedTransfers()
{
    const QList<QueuedTransfer> jobs = std::exchange(m_unfinished, {});
    emit unfinishedTransfersChanged();
    for (const QueuedTransfer &job : jobs)
        m_transfers->add(job);
    if (jobs.isEmpty())
        return;
    // A tab on the first job's server takes them; without one, a tab connects to it.
    const auto saved = std::find_if(m_profiles.cbegin(), m_profiles.cend(),
                                    [&](const auto &p) { return p.id == jobs.first().profileID; });
    if (saved == m_profiles.cend())
        return;
    TabModel &tab = tabFor(*saved);
    if (tab.connectionState().kind() == ConnectionState::Case::disconnected) {
        tab.setSelectedProfileID(saved->id);
        tab.connectSaved(*saved);
    }
    emit tabWanted(&tab);
}

void AppModel::discardUnfinishedTransfers()
{
    for (const QueuedTransfer &job : std::exchange(m_unfinished, {}))
        forgetPartials(job);
    emit unfinishedTransfersChanged();
    saveTransferRecords();
}

void AppModel::postponeUnfinishedTransfers()
{
    // Kept in the records for the next start, out of the way until then.
    m_postponed += std::exchange(m_unfinished, {});
    emit unfinishedTransfersChanged();
}

void AppModel::forgetPartials(const QueuedTransfer &row)
{
    // The tab connected to the row's server removes its remote leftovers at once; any other
    // notes them for the next connection there.
    TabModel *chosen = m_tabs.front().get();
    for (const std::unique_ptr<TabModel> &tab : m_tabs)
        if (tab->connectionState().isConnected() && tab->m_connectedServer == row.server)
            chosen = tab.get();
    chosen->forgetPartials(row);
}

void AppModel::findUnsentEdits()
{
    QtConcurrent::run([root = EditRecord::root()] {
        return EditRecord::unsent(root);
    }).then(this, [this](const QStringList &found) {
        if (found.isEmpty())
            return;
        m_unsentEdits = found;
        emit unsentEditsChanged();
    });
}

void AppModel::showUnsentEdits()
{
    const QStringList shown = std::exchange(m_unsentEdits, {});
    for (const QString &copy : shown)
        m_deps.workspace.showInFileBrowser(copy);
    EditRecord::markShown(shown);
    emit unsentEditsChanged();
}

void AppModel::dismissUnsentEdits()
{
    m_unsentEdits.clear();
    emit unsentEditsChanged();
}
