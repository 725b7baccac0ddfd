/*
 * Sends what changes in the local folder of each watched pair to the server without asking. A path
 * reported by the folder watcher waits in `settling`, is looked at on the disk by a worker, moves
 * to `ready`, and is then turned into a plan that a connected tab queues as a sync job. A
 * comparison of the whole pair takes the place of single paths when events may have been missed.
 * finishRun takes in the outcome and starts whatever gathered meanwhile. Worker and tab answers
 * come later, so they carry the pair's ID and look its Watch up again.
 */
#include "KeepUpdated.h"

#include "AppModel.h"
#include "KeepUpdatedPlan.h"
#include "KeepUpdatedTexts.h"
#include "Models/SyncExclusions.h"
#include "Platform/FolderWatcher.h"
#include "Platform/LocalEntries.h"
#include "Services/UploadLeftovers.h"
#include "SettlingChanges.h"
#include "SyncPairStore.h"
#include "TabModel.h"
#include "Transfers/TransferQueue.h"

#include <QSet>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

using namespace std::chrono_literals;

namespace {

// A run that failed is not tried again before this, as edits wait.
constexpr auto retryDelay = 10s;

QStringList pathsOf(const SyncPlan &plan)
{
    QStringList paths;
    for (const SyncAction &row : plan.actions)
        paths << row.path;
    return paths;
}

} // namespace

// One pair while it is on.
struct KeepUpdated::Watch
{
    explicit Watch(std::chrono::milliseconds stable) : settling(stable) {}

    // The copy that looks and plans work from. pairsChanged replaces it when the saved pair
    // changes, so it has to be kept in step with the store.
    SyncPair pair;
    std::unique_ptr<FolderWatcher> watcher;
    SettlingChanges settling;
    QSet<QString> ready;    // settled, waiting for a tab or for the run under way
    bool looking = false;   // a look at the paths whose wait is over is under way
    bool preparing = false; // what goes is being looked at or compared
    // Events were lost, or it was just switched on: a comparison goes before the next changes.
    bool compareDue = true;
    // A comparison that failed is tried again from then; changes go meanwhile.
    TimePoint compareAfter{};
    std::optional<QUuid> row; // the queue's row of the run under way
    // Kept until finishRun, which puts these paths back in `ready` when the run fails.
    SyncPlan sent;            // what that run carries
    // Filled by runEnded and taken by finishRun. Empty at that point means that the run ended
    // without a report.
    std::optional<SyncResult> result;
    QStringList conflicts;
    // Holds back changed paths only; a comparison that is due does not wait for it.
    TimePoint retryAfter{};
};

KeepUpdated::KeepUpdated(AppModel &app, std::chrono::milliseconds stable, QObject *parent)
    : QObject(parent), m_app(app), m_stable(stable)
{
    // One worker: looks answer in the order they were asked.
    m_workers.setMaxThreadCount(1);
    // One timer serves every pair: it fires once, and schedule() sets it again for the nearest
    // time.
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &KeepUpdated::tick);
    connect(&m_app, &AppModel::tabAdded, this, &KeepUpdated::watchTab);
    connect(&m_app.transfers(), &TransferQueue::jobsChanged, this, &KeepUpdated::queueChanged);
    connect(&m_app.syncPairs(), &SyncPairStore::pairsChanged, this, &KeepUpdated::pairsChanged);
}

// Defined here because Watch is complete only in this file, and destroying the map of unique_ptr
// needs the complete type.
KeepUpdated::~KeepUpdated() = default;

// The pointer holds only until the pair's entry is erased by stop or pairsChanged. Code that runs
// later must keep the ID and call this again.
KeepUpdated::Watch *KeepUpdated::find(const QUuid &pairID) const
{
    const auto found = m_watches.find(pairID);
    return found == m_watches.end() ? nullptr : found->second.get();
}

void KeepUpdated::setMessage(const QString &message)
{
    m_message = message;
    emit messageChanged();
}

void KeepUpdated::watchTab(TabModel *tab)
{
    // Queued: the tab names its server only after it told its new state.
    connect(tab, &TabModel::connectionStateChanged, this, &KeepUpdated::trySendAll,
            Qt::QueuedConnection);
    connect(tab, &TabModel::syncEnded, this, &KeepUpdated::runEnded);
}

// Does nothing for a pair already watched or unknown to the store. The saved flag is written only
// once the watcher runs, so a failed start leaves the pair saved as it was.
void KeepUpdated::switchOn(const QUuid &pairID)
{
    if (find(pairID))
        return;
    std::optional<SyncPair> pair = m_app.syncPairs().find(pairID);
    if (!pair)
        return;
    if (pair->direction != SyncDirection::upload)
        return setMessage(QStringLiteral("Mantener actualizado solo es posible al subir los "
                                         "cambios: %1")
                              .arg(pair->title()));
    auto watch = std::make_unique<Watch>(m_stable);
    watch->pair = *pair;
    watch->watcher = std::make_unique<FolderWatcher>(pair->localFolder);
    // An excluded folder is never entered: "node_modules/" alone may hold more folders than
    // the system lets one watch.
    watch->watcher->setSkipped(
        [exclusions = SyncExclusions(pair->exclusions)](const QString &folder) {
            return exclusions.excludes(folder, true);
        });
    // The watch is not in the map yet, so returning here destroys it together with its watcher.
    if (!watch->watcher->start())
        return setMessage(watch->watcher->errorString());
    connect(watch->watcher.get(), &FolderWatcher::changed, this,
            [this, pairID](const QStringList &paths) { folderChanged(pairID, paths); });
    connect(watch->watcher.get(), &FolderWatcher::overflowed, this, [this, pairID] {
        if (Watch *watching = find(pairID)) {
            // With a run under way trySend returns at once; the flag stays set, and finishRun's
            // trySend then starts the comparison.
            watching->compareDue = true;
            trySend(*watching);
        }
    });
    connect(watch->watcher.get(), &FolderWatcher::failed, this, [this, pairID] {
        if (Watch *watching = find(pairID))
            stop(pairID, QStringLiteral("Mantener actualizado se ha desactivado: %1")
                             .arg(watching->watcher->errorString()));
    });
    Watch &added = *m_watches.emplace(pairID, std::move(watch)).first->second;
    setMessage(QStringLiteral("Manteniendo actualizado el servidor: %1").arg(pair->title()));
    if (!pair->keepUpdated) {
        pair->keepUpdated = true;
        m_app.syncPairs().save(*pair);
    }
    emit stateChanged();
    // `compareDue` starts out true, so this begins the first comparison even with nothing in
    // `ready`. Without a connected tab it stays due until trySendAll is called.
    trySend(added);
}

// Also takes a pair that is saved as on but not watched, such as one leftOn lists, so that it is
// no longer listed.
void KeepUpdated::switchOff(const QUuid &pairID)
{
    const std::optional<SyncPair> pair = m_app.syncPairs().find(pairID);
    if (!find(pairID) && !(pair && pair->keepUpdated))
        return;
    stop(pairID, pair ? QStringLiteral("Mantener actualizado desactivado: %1").arg(pair->title())
                      : QString());
}

// The watch must be erased before the pair is saved: pairsChanged sets the flag again on any
// watched pair that is saved without it, which would undo switching off.
void KeepUpdated::stop(const QUuid &pairID, const QString &message)
{
    // A run under way is a job of the queue like any other: it ends there, or is cancelled.
    m_watches.erase(pairID);
    if (std::optional<SyncPair> pair = m_app.syncPairs().find(pairID); pair && pair->keepUpdated) {
        pair->keepUpdated = false;
        m_app.syncPairs().save(*pair);
    }
    if (!message.isEmpty())
        setMessage(message);
    emit stateChanged();
    // The erased watch may have been the one the timer was set for.
    schedule();
}

bool KeepUpdated::isOn(const QUuid &pairID) const
{
    return find(pairID) != nullptr;
}

// The flag is saved with the pair while m_watches lives only as long as this object, so a flagged
// pair without a watch is one nobody has switched on again.
QList<SyncPair> KeepUpdated::leftOn() const
{
    QList<SyncPair> pairs;
    for (const SyncPair &pair : m_app.syncPairs().pairs())
        if (pair.keepUpdated && !isOn(pair.id))
            pairs << pair;
    return pairs;
}

void KeepUpdated::findLeftOn()
{
    if (!leftOn().isEmpty())
        emit leftOnFound();
}

QStringList KeepUpdated::conflicts(const QUuid &pairID) const
{
    const Watch *watch = find(pairID);
    return watch ? watch->conflicts : QStringList();
}

void KeepUpdated::pairsChanged()
{
    // The IDs are copied first because stop and switchOn add to and remove from m_watches, which
    // the loop could not go over meanwhile. Each ID is looked up again, as an earlier turn may
    // have removed it.
    QList<QUuid> ids;
    for (const auto &[id, watch] : m_watches)
        ids << id;
    for (const QUuid &id : std::as_const(ids)) {
        Watch *watch = find(id);
        if (!watch)
            continue;
        const std::optional<SyncPair> pair = m_app.syncPairs().find(id);
        if (!pair) {
            stop(id, {});
            continue;
        }
        if (pair->direction != SyncDirection::upload) {
            stop(id, QStringLiteral("Mantener actualizado desactivado: %1").arg(pair->title()));
            continue;
        }
        if (!pair->keepUpdated) {
            // Saved from a copy that predates switching on: only switchOff turns it off.
            SyncPair kept = *pair;
            kept.keepUpdated = true;
            watch->pair = kept;
            m_app.syncPairs().save(kept);
            continue;
        }
        // The old watch has to go first, since switchOn returns at once for a pair that has one.
        // The new one starts with empty sets and a comparison due.
        if (pair->localFolder != watch->pair.localFolder ||
            pair->exclusions != watch->pair.exclusions) {
            // Another folder, or other folders left out: watched anew from a comparison.
            m_watches.erase(id);
            switchOn(id);
            continue;
        }
        watch->pair = *pair;
    }
}

void KeepUpdated::folderChanged(const QUuid &pairID, const QStringList &paths)
{
    Watch *watch = find(pairID);
    if (!watch)
        return;
    const SyncExclusions exclusions(watch->pair.exclusions);
    const TimePoint now = m_app.dependencies().clock.now();
    for (const QString &path : paths) {
        // What an excluded folder holds is not the pair's; the entry's own kind is known only
        // once it is looked at.
        bool excluded = false;
        // Tries each folder above the path, outermost first, and stops at the first excluded one:
        // for "a/b/c.txt" it asks about "a", then "a/b", and never about the file itself.
        for (qsizetype slash = path.indexOf(u'/'); slash >= 0 && !excluded;
             slash = path.indexOf(u'/', slash + 1))
            excluded = exclusions.excludes(path.left(slash), true);
        if (excluded)
            continue;
        // A path that had settled and changes again before it went must wait anew, or a file still
        // being written could be sent.
        watch->ready.remove(path);
        watch->settling.changed(path, now);
    }
    schedule();
}

// Sets the timer for the earliest moment at which any pair has something to do, or stops it. Must
// be called after anything that changes a wait. A watch with a look under way is passed over, as
// the look's answer calls this again.
void KeepUpdated::schedule()
{
    std::optional<TimePoint> next;
    const auto sooner = [&](TimePoint due) {
        if (!next || due < *next)
            next = due;
    };
    for (const auto &[id, watch] : m_watches) {
        if (!watch->looking)
            if (const std::optional<TimePoint> due = watch->settling.nextDue())
                sooner(*due);
        // A failed run's changes, or a failed comparison, once their wait is over.
        const TimePoint now = m_app.dependencies().clock.now();
        // Only waits still ahead count. One already over, with no tab connected, would otherwise
        // fire the timer again and again with no delay; the tab's connection brings those paths on
        // instead.
        if (!watch->ready.isEmpty() && !watch->row && !watch->preparing && watch->retryAfter > now)
            sooner(watch->retryAfter);
        if (watch->compareDue && !watch->row && !watch->preparing && watch->compareAfter > now)
            sooner(watch->compareAfter);
    }
    if (!next) {
        m_timer.stop();
        return;
    }
    // Rounded up so that the timer does not fire just before the time: 300.2 ms left becomes 301,
    // where 300 would find nothing due yet. A time already past gives a negative wait, raised to
    // 0.
    const auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(*next - m_app.dependencies().clock.now());
    m_timer.start(std::max(wait, 0ms));
}

void KeepUpdated::tick()
{
    QList<QUuid> ids;
    for (const auto &[id, watch] : m_watches)
        ids << id;
    for (const QUuid &id : std::as_const(ids)) {
        if (Watch *watch = find(id)) {
            // This look answers later and sends what it settles itself. The trySend after it is
            // for paths and comparisons whose retry wait has just ended.
            look(*watch);
            trySend(*watch);
        }
    }
    schedule();
}

// Hands the worker copies of the folder and the paths, never the Watch, which may be erased while
// the disk is read. The answer runs on this object's thread.
void KeepUpdated::look(Watch &watch)
{
    if (watch.looking)
        return;
    const TimePoint now = m_app.dependencies().clock.now();
    const QStringList due = watch.settling.due(now);
    if (due.isEmpty())
        return;
    watch.looking = true;
    QtConcurrent::run(&m_workers, [top = watch.pair.localFolder, due] {
        return LocalEntries::look(top, due);
    }).then(this, [this, pairID = watch.pair.id, now](const LocalEntries::Found &found) {
        Watch *watching = find(pairID);
        if (!watching)
            return;
        // Cleared before schedule(), which passes over a watch that is still looking.
        watching->looking = false;
        bool settled = false;
        for (auto it = found.cbegin(); it != found.cend(); ++it)
            if (watching->settling.looked(it.key(), it.value(), now)) {
                watching->ready.insert(it.key());
                settled = true;
            }
        if (settled)
            trySend(*watching);
        schedule();
    });
}

// Matches by user name, host and port rather than by which profile a tab was opened from. Null
// when the pair's profile is gone or no such tab is connected.
TabModel *KeepUpdated::tabFor(const SyncPair &pair) const
{
    for (const ServerProfile &profile : m_app.profiles())
        if (profile.id == pair.profileID)
            return m_app.tabConnectedTo(
                UploadLeftovers::serverKey(profile.username, profile.host, quint16(profile.port)));
    return nullptr;
}

QString KeepUpdated::serverName(const SyncPair &pair) const
{
    for (const ServerProfile &profile : m_app.profiles())
        if (profile.id == pair.profileID)
            return profile.username + u'@' + profile.host;
    return {};
}

void KeepUpdated::trySendAll()
{
    QList<QUuid> ids;
    for (const auto &[id, watch] : m_watches)
        ids << id;
    for (const QUuid &id : std::as_const(ids))
        if (Watch *watch = find(id))
            trySend(*watch);
}

void KeepUpdated::trySend(Watch &watch)
{
    // One run of a pair at a time: each saves the pair's snapshot with what it did, and a
    // second beside it would save over the first's.
    const TimePoint now = m_app.dependencies().clock.now();
    // While a failed comparison waits, this is false and changes go by themselves. If one fails at
    // 0 s, a file ready at 3 s can go alone, and the comparison is tried again from 10 s.
    const bool compare = watch.compareDue && now >= watch.compareAfter;
    if (watch.preparing || watch.row || (!compare && watch.ready.isEmpty()))
        return;
    if (!compare && now < watch.retryAfter)
        return schedule();
    TabModel *tab = tabFor(watch.pair);
    QStringList paths;
    // A failed run or comparison puts its paths back in `ready` even if they changed again
    // meanwhile; those still settling are left for later.
    for (const QString &path : std::as_const(watch.ready))
        if (!watch.settling.contains(path))
            paths << path;
    paths.sort();
    // Nothing has been taken from `ready` and `compareDue` is untouched, so all of it is still
    // there when trySendAll comes with a connection.
    if (!tab) {
        if (!paths.isEmpty())
            setMessage(QStringLiteral("Esperando la conexión con %1 para subir %2")
                           .arg(serverName(watch.pair), KeepUpdatedTexts::what(paths)));
        return;
    }
    const QUuid pairID = watch.pair.id;
    watch.preparing = true;
    if (compare) {
        // The comparison finds what they changed as well.
        watch.compareDue = false;
        // Set aside rather than dropped, so that a failure can put them back. Paths that settle
        // during the comparison gather in the emptied set.
        const QSet<QString> covered = std::exchange(watch.ready, {});
        SyncPair upload = watch.pair;
        upload.direction = SyncDirection::upload;
        tab->compareSync(upload).then(
            this, [this, pairID, covered](const Outcome<SyncPlan> &compared) {
                Watch *watching = find(pairID);
                if (!watching)
                    return;
                watching->preparing = false;
                if (!compared) {
                    watching->compareDue = true;
                    watching->ready += covered;
                    // `retryAfter` is not set, so the paths put back may go as plain changes
                    // before the comparison is tried again.
                    watching->compareAfter = m_app.dependencies().clock.now() + retryDelay;
                    setMessage(QStringLiteral("Pendiente de subir: %1 · %2")
                                   .arg(watching->pair.title(), compared.error().description()));
                    return schedule();
                }
                QStringList leftAlone;
                const SyncPlan plan = KeepUpdatedPlan::unattended(compared.value(), leftAlone);
                const QStringList before = watching->conflicts;
                addConflicts(*watching, leftAlone);
                if (watching->conflicts != before)
                    emit stateChanged();
                send(*watching, plan, pathsOf(plan));
            });
        return;
    }
    // Taken out before the look, so that a path that changes and settles again during it is added
    // anew and goes with the next run.
    for (const QString &path : std::as_const(paths))
        watch.ready.remove(path);
    // The folders are looked at too, since ofChanges sends "a/b.txt" only if "a" is still a folder
    // on the disk.
    QtConcurrent::run(&m_workers, [top = watch.pair.localFolder, paths] {
        return LocalEntries::look(top, KeepUpdatedPlan::withFolders(paths));
    }).then(this, [this, pairID, paths](const LocalEntries::Found &found) {
        Watch *watching = find(pairID);
        if (!watching)
            return;
        watching->preparing = false;
        const SyncPlan plan = KeepUpdatedPlan::ofChanges(
            watching->pair, m_app.syncPairs().snapshot(pairID), paths, found);
        send(*watching, plan, paths);
    });
}

void KeepUpdated::send(Watch &watch, const SyncPlan &plan, const QStringList &paths)
{
    // Nothing needs sending, for instance when the files match the snapshot. What settled during
    // the look or the comparison gets its turn.
    if (plan.actions.isEmpty()) {
        trySend(watch);
        return schedule();
    }
    // Asked for again, as the tab may have disconnected while the worker or the comparison was
    // busy.
    TabModel *tab = tabFor(watch.pair);
    if (tab)
        tab->applySync(plan);
    // The row the tab just queued for the pair, the newest of them.
    const QList<QueuedTransfer> &rows = m_app.transfers().rows();
    const auto row = std::find_if(rows.crbegin(), rows.crend(), [&](const QueuedTransfer &queued) {
        return queued.request.sync && queued.request.syncPairID == watch.pair.id &&
               !queued.isFinished();
    });
    if (!tab || row == rows.crend()) {
        // Gone meanwhile, or nothing was queued: they go with the next chance.
        for (const QString &path : paths)
            watch.ready.insert(path);
        // Only with a tab: it queued nothing, and trying again at once would likely end the same.
        // Without one there is no wait, so the paths can go as soon as a tab connects.
        if (tab)
            watch.retryAfter = m_app.dependencies().clock.now() + retryDelay;
        return schedule();
    }
    watch.row = row->id;
    watch.sent = plan;
    watch.result.reset();
    const QStringList sent = pathsOf(plan);
    setMessage(QStringLiteral("Subiendo al servidor: %1…").arg(KeepUpdatedTexts::what(sent)));
}

void KeepUpdated::queueChanged()
{
    for (const auto &[id, watch] : m_watches) {
        if (!watch->row)
            continue;
        // A row no longer in the queue counts as ended as well. Several signals may queue
        // finishRun for the same row; its check of the row lets only the first one through.
        const QueuedTransfer *row = m_app.transfers().find(*watch->row);
        if (row && !row->isFinished())
            continue;
        // Once the tab that ran it has told what it did, in the same turn or the next.
        QMetaObject::invokeMethod(
            this, [this, pairID = id, rowID = *watch->row] { finishRun(pairID, rowID); },
            Qt::QueuedConnection);
    }
}

void KeepUpdated::runEnded(const QUuid &row, const QUuid &pairID, const SyncResult &result)
{
    // Reports of other syncs of the pair, such as one started by hand, do not match the row and
    // are ignored.
    if (Watch *watch = find(pairID); watch && watch->row == row)
        watch->result = result;
}

// Ends the run exactly once: `row`, `sent` and `result` are emptied before anything else starts,
// so the trySend at the end finds the pair free.
void KeepUpdated::finishRun(const QUuid &pairID, const QUuid &rowID)
{
    Watch *watch = find(pairID);
    if (!watch || watch->row != rowID)
        return;
    const QueuedTransfer *row = m_app.transfers().find(rowID);
    // A row that has vanished tells nothing of its outcome, so it is treated as failed and its
    // paths are tried again.
    const QueuedTransfer::State state = row ? row->state : QueuedTransfer::State::failed;
    const QString error = row ? row->error : QString();
    watch->row.reset();
    const SyncPlan plan = std::exchange(watch->sent, {});
    std::optional<SyncResult> result = std::exchange(watch->result, std::nullopt);
    if (state == QueuedTransfer::State::completed && !result) {
        // Ended whole without a word of what it did: all of it went.
        result.emplace();
        for (const SyncAction &action : plan.actions) {
            if (action.kind == SyncAction::Kind::deleteRemote)
                result->removed << action.path;
            else
                result->settled.insert(action.path, {});
        }
    }
    const TimePoint now = m_app.dependencies().clock.now();

    if (state == QueuedTransfer::State::completed && result) {
        const QStringList before = watch->conflicts;
        // A path that went or was removed is no longer in conflict. With "a.txt" and "b.txt"
        // listed and "a.txt" settled, "b.txt" stays, and the run's own conflicts are added after.
        watch->conflicts.removeIf([&](const QString &path) {
            return result->settled.contains(path) || result->removed.contains(path);
        });
        addConflicts(*watch, result->conflicts);
        // Changed while it went: it goes again once it settles.
        for (const QString &path : result->changedWhileRunning)
            watch->settling.changed(path, now);
        // With conflicts, the message addConflicts just set must stay in view.
        if (result->conflicts.isEmpty())
            if (const QString text = KeepUpdatedTexts::updatedText(plan, *result); !text.isEmpty())
                setMessage(text);
        if (watch->conflicts != before)
            emit stateChanged();
    } else if (state == QueuedTransfer::State::cancelled) {
        // The paths are not put back in `ready`: they go again only after another change or with a
        // comparison.
        setMessage(
            QStringLiteral("Cancelada la subida de %1").arg(KeepUpdatedTexts::what(pathsOf(plan))));
    } else {
        // The whole plan goes back, even what may have been sent; ofChanges leaves out files that
        // match what the snapshot records.
        for (const QString &path : pathsOf(plan))
            watch->ready.insert(path);
        watch->retryAfter = now + retryDelay;
        setMessage(QStringLiteral("Pendiente de subir: %1 · %2")
                       .arg(KeepUpdatedTexts::what(pathsOf(plan)),
                            error.isEmpty() ? QStringLiteral("la subida no terminó") : error));
    }
    trySend(*watch);
    schedule();
}

// Adds without duplicates and keeps the list sorted, so callers can compare it with a copy taken
// before and emit stateChanged only on a difference. The message names this call's paths,
// including those already listed.
void KeepUpdated::addConflicts(Watch &watch, const QStringList &paths)
{
    if (paths.isEmpty())
        return;
    for (const QString &path : paths)
        if (!watch.conflicts.contains(path))
            watch.conflicts << path;
    watch.conflicts.sort();
    setMessage(KeepUpdatedTexts::conflictText(paths));
}
