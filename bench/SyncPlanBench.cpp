// What a synchronized pair of 100,000 entries costs without any I/O: its snapshot written and
// read back (bytes and milliseconds), and its comparison on a first run, unchanged since the
// last run, and with 100 files changed on each side.
//
//   quorvel-syncplan-bench [entries]     (default: 100,000; 100 files in each folder)
#include "Models/SyncSnapshot.h"
#include "Transfers/SyncComparer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>

namespace {

constexpr qint64 start = 1798581481;

SyncEntry folder(const QString &path)
{
    SyncEntry made;
    made.path = path;
    made.kind = SyncEntry::Kind::folder;
    return made;
}

// proyecto/modulo-007/componentes/archivo-00042.tsx and so on, as a web project spreads out.
SyncTree treeOf(qsizetype files, qint64 remoteOffset)
{
    SyncTree tree;
    tree.entries.reserve(files + files / 50);
    tree.entries << folder(QStringLiteral("proyecto"));
    for (qsizetype i = 0; i < files; ++i) {
        const QString module =
            QStringLiteral("proyecto/modulo-%1").arg(qlonglong(i / 100), 3, 10, QChar(u'0'));
        if (i % 100 == 0) {
            tree.entries << folder(module);
            tree.entries << folder(module + QStringLiteral("/componentes"));
        }
        SyncEntry file;
        file.path =
            module +
            QStringLiteral("/componentes/archivo-%1.tsx").arg(qlonglong(i), 5, 10, QChar(u'0'));
        file.size = quint64(1000 + i * 37 % 90000);
        file.modificationTime = start + i + remoteOffset;
        file.nanoseconds = remoteOffset == 0 ? (i * 7919) % 1000000000 : 0;
        tree.entries << file;
    }
    return tree;
}

double milliseconds(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

SyncPlan timed(const char *what, const SyncPair &pair, const SyncTree &local,
               const SyncTree &remote, const SyncSnapshot &snapshot)
{
    QElapsedTimer timer;
    timer.start();
    SyncPlan plan = SyncComparer::compare(pair, local, remote, snapshot);
    std::printf("%-42s %8.1f ms  %6lld rows, %6lld equal\n", what, milliseconds(timer),
                static_cast<long long>(plan.actions.size()), static_cast<long long>(plan.equal));
    return plan;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const qsizetype files = argc > 1 ? QString::fromLocal8Bit(argv[1]).toLongLong() : 100000;
    const SyncTree local = treeOf(files, 0);
    // The server's clock an hour ahead: only the snapshot tells that the files are in step.
    const SyncTree remote = treeOf(files, 3600);
    SyncPair pair;
    pair.direction = SyncDirection::both;
    std::printf("%lld entries on each side\n", static_cast<long long>(local.entries.size()));

    const SyncPlan first = timed("first run, no snapshot", pair, local, remote, {});
    SyncSnapshot snapshot = first.snapshot;
    // What a run that settled every row would have recorded.
    for (const SyncAction &action : first.actions)
        if (action.local && action.remote && !action.folder)
            snapshot.entries.insert(
                action.path,
                {false,
                 {*action.local->size, *action.local->modificationTime, action.local->nanoseconds},
                 {*action.remote->size, *action.remote->modificationTime, 0}});
    timed("unchanged since the last run", pair, local, remote, snapshot);
    SyncTree changedLocal = local;
    SyncTree changedRemote = remote;
    for (qsizetype i = 0; i < 100; ++i) {
        const qsizetype at = (i * 997) % changedLocal.entries.size();
        SyncEntry &here = changedLocal.entries[at];
        if (here.kind == SyncEntry::Kind::file)
            here.nanoseconds += 1;
        SyncEntry &there = changedRemote.entries[(at + 500) % changedRemote.entries.size()];
        if (there.kind == SyncEntry::Kind::file)
            *there.size += 1;
    }
    timed("100 changed on each side", pair, changedLocal, changedRemote, snapshot);

    QElapsedTimer timer;
    timer.start();
    const QByteArray json = snapshot.toJson();
    const double written = milliseconds(timer);
    timer.restart();
    const std::optional<SyncSnapshot> back = SyncSnapshot::fromJson(json);
    const double read = milliseconds(timer);
    std::printf("snapshot of %lld entries: %.2f MB, written in %.1f ms, read in %.1f ms%s\n",
                static_cast<long long>(snapshot.entries.size()), double(json.size()) / 1e6, written,
                read, back && *back == snapshot ? "" : " (NOT THE SAME)");
    return back && *back == snapshot ? 0 : 1;
}
