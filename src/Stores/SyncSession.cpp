/*
 * Builds a synchronization plan by chaining asynchronous steps over one shared `Comparison`. Both
 * trees are scanned at once, and the second scan to land moves on: straight to the comparer, or,
 * for a pair compared by contents, first through the choice of files to digest and the digests of
 * both sides. The continuations on the GUI thread are the ones that write the optional results, so
 * these need no lock; workers read only what is already settled. Whichever way it goes, one call
 * of `finish` hands over the plan or an error.
 */
#include "SyncSession.h"

#include "Models/Counts.h"
#include "Models/SyncExclusions.h"
#include "Remote/SFTPService.h"
#include "Services/LocalDigest.h"
#include "Services/LocalTreeScan.h"
#include "Services/ServiceError.h"
#include "Services/TransferCancel.h"
#include "Transfers/SyncComparer.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QPromise>
#include <QtConcurrent>
#include <cerrno>

namespace SyncSession {

namespace {

using LocalDigests = QHash<QString, QByteArray>;

// One comparison under way: what both scans found so far and the promise of its plan. The
// steps run on the GUI thread (the application object is their context); the reading of the
// local disk and the comparison itself on workers.
struct Comparison
{
    // A bare reference, which keeps nothing alive: after any wait, ask `serviceGone` before using
    // it.
    SFTPService &service;
    SyncPair pair;
    SyncSnapshot snapshot;
    std::shared_ptr<const TransferCancel> cancel;
    Progress progress;
    QPromise<Outcome<SyncPlan>> promise;
    // Two layers in each of these four: absent means the step has not landed yet, present means it
    // ended with a value or an error. Test both before taking the value.
    std::optional<Outcome<SyncTree>> local;
    std::optional<Outcome<SyncTree>> remote;
    std::optional<Outcome<LocalDigests>> localDigests;
    std::optional<Outcome<LocalDigests>> remoteDigests;
    // Tells a comparison started without an owner from one whose owner has died, since `owner` is
    // null in both.
    bool owned = false;
    QPointer<const QObject> owner;

    void tell(const QString &step) const
    {
        if (progress)
            progress(step);
    }
    // Without a `cancel` the comparison runs to its end.
    bool cancelled() const { return cancel && cancel->isCancelled(); }
    // The service went with its tab: it must not be touched.
    bool serviceGone() const { return owned && !owner; }
    // Once per comparison: the future ends here, with its only result.
    void finish(Outcome<SyncPlan> outcome)
    {
        promise.addResult(std::move(outcome));
        promise.finish();
    }
};

using Shared = std::shared_ptr<Comparison>;

QObject *guiThread()
{
    return QCoreApplication::instance();
}

Outcome<SyncTree> scanLocal(const QString &folder, const SyncExclusions &exclusions,
                            const TransferCancel *cancel)
{
    // Said plainly: a folder that went (a disk not mounted, a folder renamed) must not read as
    // a folder whose every entry the user deleted.
    const QFileInfo top(folder);
    if (!top.exists())
        return Error(Error::Domain::File, ENOENT,
                     QStringLiteral("La carpeta local «%1» no existe.").arg(folder));
    // `isDir` is also false for a missing path, so the order of the two tests decides which
    // message the user gets.
    if (!top.isDir())
        return Error(Error::Domain::File, ENOTDIR,
                     QStringLiteral("«%1» no es una carpeta.").arg(folder));
    Outcome<SyncTree> tree = LocalTreeScan::scan(folder, exclusions, cancel);
    // Entries are listed by their path below the folder, so the empty path is the folder itself.
    // Unreadable entries further down stay in the tree's list and are no error here.
    if (tree && tree.value().unreadable.contains(QString()))
        return Error(Error::Domain::File, EACCES,
                     QStringLiteral("No se puede leer la carpeta local «%1».").arg(folder));
    return tree;
}

// The remote folder, likewise: gone or unreadable is an error, never an empty tree.
Outcome<SyncTree> checkedRemote(Outcome<SyncTree> tree, const QString &folder)
{
    if (!tree) {
        // Only the text changes. Domain and code are kept, so whoever classifies the error by them
        // still can; other failures pass through as they came.
        if (ServiceError::isNoSuchEntry(tree.error()))
            return Error(tree.error().domain(), tree.error().code(),
                         QStringLiteral("La carpeta «%1» no existe en el servidor.").arg(folder));
        return tree;
    }
    if (tree.value().unreadable.contains(QString()))
        return Error(Error::Domain::Sftp, 0,
                     QStringLiteral("No se puede leer la carpeta «%1» del servidor.").arg(folder));
    return tree;
}

// The keys stay relative to `folder`, as the comparer wants them. One file that cannot be read
// fails the whole set: no partial digests come out. The cancel is tested between files and also
// handed to the digest of each one.
Outcome<LocalDigests> digestLocal(const QString &folder, const QStringList &paths,
                                  const TransferCancel *cancel)
{
    LocalDigests digests;
    digests.reserve(paths.size());
    for (const QString &path : paths) {
        if (cancel && cancel->isCancelled())
            return ServiceError::cancelled();
        Outcome<QByteArray> digest = LocalDigest::sha256(folder + u'/' + path, cancel);
        if (!digest)
            return digest.error();
        digests.insert(path, digest.value());
    }
    return digests;
}

// Callers must have checked that both trees hold values, and that the digests are either both
// absent or both good: the values are taken here without another test.
void compareTrees(const Shared &state)
{
    SyncComparer::Digests digests;
    if (state->localDigests) {
        const LocalDigests &here = state->localDigests->value();
        const LocalDigests &there = state->remoteDigests->value();
        digests.reserve(here.size());
        // A path the server gave no digest for is paired with an empty one. With a.txt and b.txt
        // read here and only a.txt there, b.txt gets its local digest and an empty remote one.
        for (auto it = here.cbegin(); it != here.cend(); ++it)
            digests.insert(it.key(), {it.value(), there.value(it.key())});
    }
    // The captured `state` keeps both trees alive while the worker reads them, even if the caller
    // has dropped everything else.
    QtConcurrent::run([state, digests] {
        return SyncComparer::compare(state->pair, state->local->value(), state->remote->value(),
                                     state->snapshot, digests);
    }).then(guiThread(), [state](const SyncPlan &plan) {
        // The comparer is not given the cancel, so one that came while it ran is noticed only now
        // and the plan is dropped.
        if (state->cancelled())
            state->finish(ServiceError::cancelled());
        else
            state->finish(plan);
    });
}

// Both digests in: the comparison, or the first failure.
void digestsDone(const Shared &state)
{
    // Called once by each side; the first call leaves here and the second goes on, so the outcome
    // is given once.
    if (!state->localDigests || !state->remoteDigests)
        return;
    if (state->cancelled())
        return state->finish(ServiceError::cancelled());
    // Pointers, so that the maps are not copied. The server's error wins when both sides failed.
    for (const auto *digests : {&*state->remoteDigests, &*state->localDigests})
        if (!*digests)
            return state->finish(digests->error());
    compareTrees(state);
}

void digest(const Shared &state, const QStringList &paths)
{
    // Both digests stay absent, which `compareTrees` takes as no contents to compare.
    if (paths.isEmpty())
        return compareTrees(state);
    state->tell(QStringLiteral("Comparando el contenido de %1…")
                    .arg(Counts::of(quint64(paths.size()), QStringLiteral("archivo"),
                                    QStringLiteral("archivos"))));
    QStringList remotePaths;
    remotePaths.reserve(paths.size());
    // Without its last slash, so that joining adds exactly one: "/srv/web/" and "a/b.txt" give
    // "/srv/web/a/b.txt". The root "/" becomes empty and gives "/a/b.txt".
    const QString top = state->pair.remoteFolder.endsWith(u'/')
                            ? state->pair.remoteFolder.chopped(1)
                            : state->pair.remoteFolder;
    for (const QString &path : paths)
        remotePaths << top + u'/' + path;
    // The tab may have closed during the scans. Tested before either side starts reading, so no
    // other step is left that could finish the promise again.
    if (state->serviceGone())
        return state->finish(ServiceError::notConnected());
    state->service.digests(remotePaths, state->cancel)
        .then(guiThread(), [state, top](const Outcome<QHash<QString, QByteArray>> &found) {
            // By the pair's relative paths again, as the comparer knows them.
            if (!found) {
                state->remoteDigests = Outcome<LocalDigests>(found.error());
            } else {
                LocalDigests relative;
                relative.reserve(found.value().size());
                // Undoes the join above: "/srv/web" has 8 characters, so dropping 9 from
                // "/srv/web/a/b.txt" leaves "a/b.txt". For the root, `top` is empty and only the
                // slash goes.
                for (auto it = found.value().cbegin(); it != found.value().cend(); ++it)
                    relative.insert(it.key().mid(top.size() + 1), it.value());
                state->remoteDigests = Outcome<LocalDigests>(relative);
            }
            digestsDone(state);
        });
    QtConcurrent::run([state, paths] {
        return digestLocal(state->pair.localFolder, paths, state->cancel.get());
    }).then(guiThread(), [state](const Outcome<LocalDigests> &found) {
        state->localDigests = found;
        digestsDone(state);
    });
}

// One scan in: wait for the other, then what each side holds is known.
void scanned(const Shared &state)
{
    // Only when the disk came in first; if the server did, the text about the local folder is
    // still true.
    if (state->local && !state->remote)
        state->tell(QStringLiteral("Leyendo el servidor…"));
    if (!state->local || !state->remote)
        return;
    if (state->cancelled())
        return state->finish(ServiceError::cancelled());
    // The server's failure first: a lost connection says more than what the disk found.
    for (const auto *tree : {&*state->remote, &*state->local})
        if (!*tree)
            return state->finish(tree->error());
    if (state->pair.comparison != SyncComparison::contents)
        return compareTrees(state);
    // A cancel during this step is noticed later, when the digests are in or after the comparison.
    QtConcurrent::run([state] {
        return SyncComparer::needsContents(state->pair, state->local->value(),
                                           state->remote->value(), state->snapshot);
    }).then(guiThread(), [state](const QStringList &paths) { digest(state, paths); });
}

} // namespace

QFuture<Outcome<SyncPlan>> compare(SFTPService &service, const SyncPair &pair,
                                   const SyncSnapshot &snapshot,
                                   std::shared_ptr<const TransferCancel> cancel, Progress progress,
                                   const QObject *owner)
{
    auto state = std::make_shared<Comparison>(Comparison{service,
                                                         pair,
                                                         snapshot,
                                                         std::move(cancel),
                                                         std::move(progress),
                                                         {},
                                                         {},
                                                         {},
                                                         {},
                                                         {},
                                                         owner != nullptr,
                                                         owner});
    QFuture<Outcome<SyncPlan>> future = state->promise.future();
    // Started before any step is launched, as a step may finish it.
    state->promise.start();
    // Runs inside this call, so `progress` must be ready before `compare` returns its future.
    state->tell(QStringLiteral("Leyendo la carpeta local…"));
    // One set of rules for both scans: an entry left out on one side only would look missing
    // there.
    const SyncExclusions exclusions(pair.exclusions);
    service.scanTree(pair.remoteFolder, exclusions, state->cancel)
        .then(guiThread(), [state](const Outcome<SyncTree> &tree) {
            state->remote = checkedRemote(tree, state->pair.remoteFolder);
            scanned(state);
        });
    QtConcurrent::run([state, exclusions] {
        return scanLocal(state->pair.localFolder, exclusions, state->cancel.get());
    }).then(guiThread(), [state](const Outcome<SyncTree> &tree) {
        state->local = tree;
        scanned(state);
    });
    return future;
}

} // namespace SyncSession
