/*
 * Holds the state one tab shows and keeps its derived parts in step: the rows that pass the
 * hidden-files switch and the search, the selection cut down to those rows, and the one activity
 * shown out of the running jobs. Property setters store through `assign` before they signal, so a
 * listener reads the new value. A filter is stored first and the selection narrowed after, because
 * narrowing reads the filter. A job's report goes to its own record, then to its row in the queue,
 * and last to the tab's activity.
 */
#include "TabModel.h"

#include "AppModel.h"
#include "EditError.h"
#include "ProfileStore.h"
#include "RemoteEditStore.h"
#include "Remote/SFTPService.h"
#include "Services/ServiceError.h"
#include "Transfers/TransferQueue.h"

#include <QPointer>
#include <QSet>
#include <algorithm>

// `m_deps` keeps a reference to `*m_service`, so the service has to stay declared before it in the
// class. The application model is the QObject parent and deletes the tab if nothing else did
// before.
TabModel::TabModel(AppModel &app, std::unique_ptr<SFTPService> service)
    : QObject(&app), m_app(app),
      m_service(std::move(service)), m_deps{app.dependencies().profileStore,
                                            app.dependencies().keychainStore,
                                            *m_service,
                                            app.dependencies().panels,
                                            app.dependencies().workspace,
                                            app.dependencies().settings,
                                            app.dependencies().clock,
                                            app.dependencies().prompts,
                                            app.dependencies().reconnectDelays}
{
    // A new tab opens no connection, selects no profile and reads no password.
    m_selectedProfileID.reset();
    // Plain assignments instead of the setters: nobody can be connected to this object's signals
    // yet.
    m_connectionState = ConnectionState::disconnected();
    m_currentPath = QStringLiteral("/");
    m_status = QStringLiteral("Sin conexión");
    // The list belongs to the application model; its signal is passed on as this tab's own, so
    // that bindings to `profiles` refresh.
    QObject::connect(&app, &AppModel::profilesChanged, this, &TabModel::profilesChanged);
}

// Defined here, where `SFTPService` is a complete type: the `unique_ptr` cannot delete it from the
// header, which only declares it.
TabModel::~TabModel() = default;

bool TabModel::isBusy() const
{
    return m_activity.has_value() || m_connectionState.isConnecting();
}

QList<RemoteItem> TabModel::visibleItems() const
{
    QList<RemoteItem> visible;
    for (const qsizetype row : visibleRows())
        visible.append(m_items.at(row));
    return visible;
}

// Positions in `m_items`, good only until the next listing replaces it. With hidden files off and
// "re" searched, the names ".rc", "Readme" and "notes" give just row 1.
QList<qsizetype> TabModel::visibleRows() const
{
    QList<qsizetype> visible;
    for (qsizetype row = 0; row < m_items.size(); ++row) {
        const QString &name = m_items.at(row).name;
        if (!m_showHiddenFiles && name.startsWith(u'.'))
            continue;
        // Case-insensitive, but accents still have to match.
        if (!m_searchText.isEmpty() && !name.contains(m_searchText, Qt::CaseInsensitive))
            continue;
        visible.append(row);
    }
    return visible;
}

std::optional<RemoteItem> TabModel::selectedItem() const
{
    if (!m_selection)
        return std::nullopt;
    // A selection can name a path that the present listing does not hold; the result is then
    // absent.
    for (const RemoteItem &item : m_items)
        if (item.hasPath(*m_selection))
            return item;
    return std::nullopt;
}

QList<RemoteItem> TabModel::selectedItems() const
{
    QList<RemoteItem> selected;
    // The outer loop runs over the listing, which gives its order and leaves out selected paths
    // that are not in it.
    for (const RemoteItem &item : m_items)
        if (std::any_of(m_selectedPaths.cbegin(), m_selectedPaths.cend(),
                        [&item](const QString &path) { return item.hasPath(path); }))
            selected.append(item);
    return selected;
}

void TabModel::setChannelsPerJob(int channels)
{
    m_deps.service.setChannelsPerJob(channels);
}

int TabModel::channelsPerJob() const
{
    return m_deps.service.channelsPerJob();
}

void TabModel::present(const Error &error)
{
    // Only an established connection can be lost; a login that fails this way is shown as a plain
    // error.
    if (ServiceError::isConnectionLoss(error) && m_connectionState.isConnected())
        setConnectionLost(true);
    setErrorMessage(error.description());
    setStatus(QStringLiteral("Error"));
}

const QList<ServerProfile> &TabModel::profiles() const
{
    return m_app.profiles();
}

TransferQueue &TabModel::transfers() const
{
    return m_app.transfers();
}

RemoteEditStore &TabModel::edits() const
{
    return m_app.edits();
}

bool TabModel::shows(const QString &host, int port, const QString &user) const
{
    // Host names ignore case and user names do not: for "ana" on web.example:22, "WEB.example"
    // with port 22 matches with "ana" or an empty user, but not with "Ana".
    return m_shownProfile && m_connectionState.kind() != ConnectionState::Case::disconnected &&
           m_shownProfile->host.compare(host, Qt::CaseInsensitive) == 0 &&
           m_shownProfile->port == port && (user.isEmpty() || m_shownProfile->username == user);
}

void TabModel::setShownProfile(const std::optional<ServerProfile> &profile)
{
    assign(m_shownProfile, profile, &TabModel::shownProfileChanged);
}

void TabModel::setConnectionLost(bool lost)
{
    // Unlike the plain setters, this one is silent when nothing changes.
    if (lost != m_connectionLost)
        assign(m_connectionLost, lost, &TabModel::connectionLostChanged);
}

void TabModel::setSelectedProfileID(const std::optional<QUuid> &id)
{
    assign(m_selectedProfileID, id, &TabModel::selectedProfileIDChanged);
}

void TabModel::setConnectionState(const ConnectionState &state)
{
    assign(m_connectionState, state, &TabModel::connectionStateChanged);
}

void TabModel::setCurrentPath(const QString &path)
{
    assign(m_currentPath, path, &TabModel::currentPathChanged);
}

void TabModel::setHistory(const QStringList &history)
{
    assign(m_history, history, &TabModel::historyChanged);
}

void TabModel::setItems(const QList<RemoteItem> &items)
{
    assign(m_items, items, &TabModel::itemsChanged);
}

void TabModel::setSelection(const std::optional<QString> &path)
{
    // The set changes before the current row, so the row is already in it when `selectionChanged`
    // goes out. During `selectedPathsChanged`, `selection` still gives the old row. A row already
    // in the set leaves the set as it is.
    if (!path)
        setSelectedPaths({});
    else if (!m_selectedPaths.contains(*path))
        setSelectedPaths({*path});
    assign(m_selection, path, &TabModel::selectionChanged);
}

// Does not touch the current row: a caller that takes it out of the set must move it too, as
// `narrowSelectionToVisible` does.
void TabModel::setSelectedPaths(const QStringList &paths)
{
    if (paths != m_selectedPaths)
        assign(m_selectedPaths, paths, &TabModel::selectedPathsChanged);
}

void TabModel::setSearchText(const QString &text)
{
    assign(m_searchText, text, &TabModel::searchTextChanged);
    // Listeners of the search signal run before this and still see the selection as it was.
    narrowSelectionToVisible();
}

void TabModel::setShowHiddenFiles(bool show)
{
    assign(m_showHiddenFiles, show, &TabModel::showHiddenFilesChanged);
    narrowSelectionToVisible();
}

void TabModel::narrowSelectionToVisible()
{
    // A command acts on the rows the user sees selected: a row the search or "Ocultos" took
    // away leaves the set, as in the desktop's file managers.
    if (m_selectedPaths.isEmpty() && !m_selection)
        return;
    QSet<QString> shown;
    for (const qsizetype row : visibleRows())
        shown.insert(m_items.at(row).path());
    QStringList kept;
    for (const QString &path : std::as_const(m_selectedPaths))
        if (shown.contains(path))
            kept.append(path);
    // Nothing was hidden, so no selection signal is sent.
    if (kept == m_selectedPaths && (!m_selection || shown.contains(*m_selection)))
        return;
    setSelectedPaths(kept);
    // With a, b and c selected and b current, hiding b leaves a and c and makes a current. As a is
    // in the set, `setSelection` does not shrink it. With no row left, the current row is cleared.
    if (m_selection && !shown.contains(*m_selection))
        setSelection(kept.isEmpty() ? std::nullopt : std::optional<QString>(kept.first()));
}

void TabModel::setActivity(const std::optional<TransferActivity> &activity)
{
    assign(m_activity, activity, &TabModel::activityChanged);
}

TabModel::RunningJob *TabModel::job(const QUuid &row)
{
    const auto found = std::find_if(m_jobs.begin(), m_jobs.end(),
                                    [&](const RunningJob &running) { return running.row == row; });
    return found == m_jobs.end() ? nullptr : &*found;
}

// The lookup changes nothing, so casting const away only shares the code; the result is const
// again.
const TabModel::RunningJob *TabModel::job(const QUuid &row) const
{
    return const_cast<TabModel *>(this)->job(row);
}

void TabModel::setJobActivity(const QUuid &row, const std::optional<TransferActivity> &activity)
{
    RunningJob *running = job(row);
    if (!running)
        return;
    // An absent value clears just the job's own activity: the queue's row keeps its state and
    // progress.
    running->activity = activity;
    // The queue's row follows its job.
    if (activity) {
        // With no partial file to copy, the one seen before stays.
        if (const std::shared_ptr<PartialFile> partial = runningPartial(row))
            running->partialSeen = *partial;
        transfers().setState(row, activity->preparing ? QueuedTransfer::State::preparing
                                                      : QueuedTransfer::State::transferring);
        transfers().setProgress(row, activity->completedBytes, activity->totalBytes,
                                activity->filesDone, activity->filesTotal);
    }
    // Also after the report of a later job: `activityChanged` then goes out with the first job's
    // activity unchanged.
    showFirstActivity();
}

// Can be less than `m_jobs.size()`, as a job without an activity is not counted.
qsizetype TabModel::runningJobs() const
{
    return std::count_if(m_jobs.cbegin(), m_jobs.cend(),
                         [](const RunningJob &running) { return running.activity.has_value(); });
}

void TabModel::showFirstActivity()
{
    // The list is in starting order, so the oldest job with an activity is shown, and the next one
    // takes its place once that activity is cleared.
    for (const RunningJob &running : m_jobs)
        if (running.activity)
            return setActivity(running.activity);
    setActivity(std::nullopt);
}

void TabModel::setStatus(const QString &status)
{
    assign(m_status, status, &TabModel::statusChanged);
}

void TabModel::setErrorMessage(const std::optional<QString> &message)
{
    assign(m_errorMessage, message, &TabModel::errorMessageChanged);
}
