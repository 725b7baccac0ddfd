#include "AppModel.h"

#include "EditError.h"
#include "ProfileStore.h"
#include "RemoteEditStore.h"
#include "Transfers/TransferQueue.h"
#include "Transfers/TransferRecords.h"

#include <QPointer>
#include <QSet>

AppModel::AppModel(Dependencies dependencies, QObject *parent)
    : QObject(parent), m_deps(dependencies)
{
    // Start-up opens no connection, selects no profile and reads no password.
    m_profiles = m_deps.profileStore.load();
    m_selectedProfileID.reset();
    m_connectionState = ConnectionState::disconnected();
    m_currentPath = QStringLiteral("/");
    m_status = QStringLiteral("Sin conexión");
    m_transfers = std::make_unique<TransferQueue>(m_deps.clock, this);
    m_records = std::make_unique<TransferRecords>(TransferRecords::defaultFile());
    // Written once per turn of the event loop, however many jobs changed in it.
    QObject::connect(m_transfers.get(), &TransferQueue::jobsChanged, this, [this] {
        if (std::exchange(m_recordsDue, true))
            return;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_recordsDue = false;
                saveTransferRecords();
            },
            Qt::QueuedConnection);
    });

    // The service came with the dependencies; the edit store follows it. Its upload function
    // holds the model only weakly: the store never keeps the model alive.
    m_edits = std::make_unique<RemoteEditStore>(RemoteEditStore::Dependencies{
        m_deps.settings, m_deps.panels, m_deps.workspace, m_deps.clock, m_deps.editTick});
    m_edits->setUploader([model = QPointer<AppModel>(this)](
                             const QString &localPath, const QString &remotePath,
                             const QUuid &profileID, const std::optional<RemoteStamp> &expected) {
        if (!model)
            return QtFuture::makeReadyFuture(Outcome<RemoteStamp>(EditError::wrongServer()));
        return model->uploadEdited(localPath, remotePath, profileID, expected);
    });
}

AppModel::~AppModel() = default;

bool AppModel::isBusy() const
{
    return m_activity.has_value() || m_connectionState.isConnecting();
}

QList<RemoteItem> AppModel::visibleItems() const
{
    QList<RemoteItem> visible;
    for (const RemoteItem &item : m_items) {
        if (!m_showHiddenFiles && item.name.startsWith(u'.'))
            continue;
        // Case-insensitive, but accents still have to match.
        if (!m_searchText.isEmpty() && !item.name.contains(m_searchText, Qt::CaseInsensitive))
            continue;
        visible.append(item);
    }
    return visible;
}

std::optional<RemoteItem> AppModel::selectedItem() const
{
    if (!m_selection)
        return std::nullopt;
    for (const RemoteItem &item : m_items)
        if (item.path == *m_selection)
            return item;
    return std::nullopt;
}

QList<RemoteItem> AppModel::selectedItems() const
{
    QList<RemoteItem> selected;
    for (const RemoteItem &item : m_items)
        if (m_selectedPaths.contains(item.path))
            selected.append(item);
    return selected;
}

void AppModel::present(const Error &error)
{
    setErrorMessage(error.description());
    setStatus(QStringLiteral("Error"));
}

void AppModel::setProfiles(const QList<ServerProfile> &profiles)
{
    assign(m_profiles, profiles, &AppModel::profilesChanged);
}

void AppModel::setSelectedProfileID(const std::optional<QUuid> &id)
{
    assign(m_selectedProfileID, id, &AppModel::selectedProfileIDChanged);
}

void AppModel::setConnectionState(const ConnectionState &state)
{
    assign(m_connectionState, state, &AppModel::connectionStateChanged);
}

void AppModel::setCurrentPath(const QString &path)
{
    assign(m_currentPath, path, &AppModel::currentPathChanged);
}

void AppModel::setHistory(const QStringList &history)
{
    assign(m_history, history, &AppModel::historyChanged);
}

void AppModel::setItems(const QList<RemoteItem> &items)
{
    assign(m_items, items, &AppModel::itemsChanged);
}

void AppModel::setSelection(const std::optional<QString> &path)
{
    if (!path)
        setSelectedPaths({});
    else if (!m_selectedPaths.contains(*path))
        setSelectedPaths({*path});
    assign(m_selection, path, &AppModel::selectionChanged);
}

void AppModel::setSelectedPaths(const QStringList &paths)
{
    if (paths != m_selectedPaths)
        assign(m_selectedPaths, paths, &AppModel::selectedPathsChanged);
}

void AppModel::setSearchText(const QString &text)
{
    assign(m_searchText, text, &AppModel::searchTextChanged);
    narrowSelectionToVisible();
}

void AppModel::setShowHiddenFiles(bool show)
{
    assign(m_showHiddenFiles, show, &AppModel::showHiddenFilesChanged);
    narrowSelectionToVisible();
}

void AppModel::narrowSelectionToVisible()
{
    // A command acts on the rows the user sees selected: a row the search or "Ocultos" took
    // away leaves the set, as in the desktop's file managers.
    QSet<QString> shown;
    for (const RemoteItem &item : visibleItems())
        shown.insert(item.path);
    QStringList kept;
    for (const QString &path : std::as_const(m_selectedPaths))
        if (shown.contains(path))
            kept.append(path);
    if (kept == m_selectedPaths && (!m_selection || shown.contains(*m_selection)))
        return;
    setSelectedPaths(kept);
    if (m_selection && !shown.contains(*m_selection))
        setSelection(kept.isEmpty() ? std::nullopt : std::optional<QString>(kept.first()));
}

void AppModel::setActivity(const std::optional<TransferActivity> &activity)
{
    assign(m_activity, activity, &AppModel::activityChanged);
    // The queue's row follows the job under way.
    if (!activity || !m_runningTransfer)
        return;
    if (const std::shared_ptr<PartialFile> partial = runningPartial())
        m_runningPartialSeen = *partial;
    m_transfers->setState(*m_runningTransfer, activity->preparing
                                                  ? QueuedTransfer::State::preparing
                                                  : QueuedTransfer::State::transferring);
    m_transfers->setProgress(*m_runningTransfer, activity->completedBytes, activity->totalBytes,
                             activity->filesDone, activity->filesTotal);
}

void AppModel::setStatus(const QString &status)
{
    assign(m_status, status, &AppModel::statusChanged);
}

void AppModel::setErrorMessage(const std::optional<QString> &message)
{
    assign(m_errorMessage, message, &AppModel::errorMessageChanged);
}
