// Drives a synchronization of a local folder with a remote one as the application does, without
// the window, and prints what it cost:
//
//   quorvel-sync-bench [OPTIONS] LOCAL_FOLDER REMOTE_FOLDER
//
//   --direction up|down|both  "Subir los cambios" (the default), "Bajar los cambios", or "En los
//                             dos sentidos"
//   --contents                compare by contents (SHA-256) instead of date and size
//   --delete-extra            "Borrar lo que sobra"
//   --snapshot FILE           the pair's snapshot: read when the file exists, written at the end
//                             (what the comparison found equal, and what the run settled)
//   --dry-run                 compare only
//   --unchanged               compare only, and fail unless the folders compare equal
//
// The server comes from QUORVEL_TEST_SSH_{HOST,PORT,USER,PASSWORD}; QUORVEL_BENCH_CHANNELS gives
// the channels per job (the application's default unless set). Conflicts are left unsettled,
// so they stay out of the run, as rows the user has not looked at yet do.
//
// Output, one line: "sync", the comparison's milliseconds, the rows it found, the entries found
// equal, the run's milliseconds, the files it sent either way, the entries it deleted, their
// bytes, the conflicts it met, RSS in KiB at its peak, CPU milliseconds (logins not counted in
// either time). On stderr, when each step of the comparison began, for profiling.
#include "Models/PartialFolder.h"
#include "Remote/SFTPService.h"
#include "ResidentMemory.h"
#include "Services/Libssh/LibsshClient.h"
#include "Stores/AppModel.h"
#include "Stores/SyncSession.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFutureWatcher>
#include <QTemporaryDir>
#include <QUuid>
#include <cstdio>

namespace {

// The comparison reports its steps on this thread, so the loop runs while it works.
template <typename T> void waitFor(const QFuture<T> &future)
{
    QFutureWatcher<T> watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(future);
    if (!future.isFinished())
        loop.exec();
}

template <typename T> T settle(const QFuture<T> &future)
{
    waitFor(future);
    return future.result();
}

int fail(const QString &message)
{
    std::fprintf(stderr, "quorvel-sync-bench: %s\n", qPrintable(message));
    return 1;
}

int usage()
{
    std::fprintf(stderr, "usage: quorvel-sync-bench [--direction up|down|both] [--contents] "
                         "[--delete-extra] [--snapshot FILE] [--dry-run|--unchanged] "
                         "LOCAL_FOLDER REMOTE_FOLDER\n");
    return 2;
}

SyncSnapshot readSnapshot(const QString &path)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    return SyncSnapshot::fromJson(file.readAll()).value_or(SyncSnapshot{});
}

bool writeSnapshot(const QString &path, const SyncSnapshot &snapshot)
{
    if (path.isEmpty())
        return true;
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(snapshot.toJson()) >= 0;
}

quint64 bytesOf(const SyncWork &work)
{
    quint64 bytes = 0;
    for (const SyncAction &action : work.actions) {
        const std::optional<SyncEntry> &source =
            action.kind == SyncAction::Kind::upload     ? action.local
            : action.kind == SyncAction::Kind::download ? action.remote
                                                        : std::nullopt;
        if (source && source->size)
            bytes += *source->size;
    }
    return bytes;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QStringList args = application.arguments().mid(1);
    SyncPair pair;
    pair.id = QUuid::createUuid();
    QString snapshotPath;
    bool compareOnly = false;
    bool unchanged = false;
    while (!args.isEmpty() && args.first().startsWith(u"--")) {
        const QString option = args.takeFirst();
        if (option == u"--direction" && !args.isEmpty()) {
            const QString direction = args.takeFirst();
            if (direction == u"up")
                pair.direction = SyncDirection::upload;
            else if (direction == u"down")
                pair.direction = SyncDirection::download;
            else if (direction == u"both")
                pair.direction = SyncDirection::both;
            else
                return usage();
        } else if (option == u"--contents") {
            pair.comparison = SyncComparison::contents;
        } else if (option == u"--delete-extra") {
            pair.deleteExtra = true;
        } else if (option == u"--snapshot" && !args.isEmpty()) {
            snapshotPath = args.takeFirst();
        } else if (option == u"--dry-run") {
            compareOnly = true;
        } else if (option == u"--unchanged") {
            compareOnly = unchanged = true;
        } else {
            return usage();
        }
    }
    if (args.size() != 2)
        return usage();
    pair.localFolder = args.at(0);
    pair.remoteFolder = args.at(1);

    QTemporaryDir knownHosts;
    LibsshClientFactory factory;
    SFTPService service(factory, knownHosts.filePath(QStringLiteral("known_hosts")));
    ServerProfile profile;
    profile.host = qEnvironmentVariable("QUORVEL_TEST_SSH_HOST", QStringLiteral("127.0.0.1"));
    profile.port = quint16(qEnvironmentVariableIntValue("QUORVEL_TEST_SSH_PORT"));
    profile.username = qEnvironmentVariable("QUORVEL_TEST_SSH_USER");
    pair.profileID = profile.id;
    const Outcome<QString> connected =
        settle(service.connect(profile, qEnvironmentVariable("QUORVEL_TEST_SSH_PASSWORD")));
    if (!connected)
        return fail(connected.error().description());
    service.setChannelsPerJob(qEnvironmentVariableIsSet("QUORVEL_BENCH_CHANNELS")
                                  ? qEnvironmentVariableIntValue("QUORVEL_BENCH_CHANNELS")
                                  : AppModel::connectionsDefault);
    const SyncSnapshot before = readSnapshot(snapshotPath);

    const long long cpuBefore = cpuMilliseconds();
    QElapsedTimer timer;
    timer.start();
    const Outcome<SyncPlan> compared =
        settle(SyncSession::compare(service, pair, before, {}, [&timer](const QString &step) {
            std::fprintf(stderr, "%7lld ms  %s\n", static_cast<long long>(timer.elapsed()),
                         qPrintable(step));
        }));
    const qint64 comparing = timer.elapsed();
    if (!compared)
        return fail(compared.error().description());
    const SyncPlan &plan = compared.value();
    if (unchanged && !plan.actions.isEmpty())
        return fail(QStringLiteral("%1 filas en carpetas que no cambiaron, la primera %2")
                        .arg(plan.actions.size())
                        .arg(plan.actions.first().path));

    // As the queue's job carries out the rows a user lets go from the preview untouched.
    const SyncWork work = SyncWork::fromPlan(plan);
    SyncSnapshot after = plan.snapshot;
    SyncResult result;
    qint64 running = 0;
    if (!compareOnly && !work.actions.isEmpty()) {
        timer.restart();
        const Outcome<SyncResult> done =
            settle(service.synchronize(work, {}, {}, std::make_shared<PartialFolder>()));
        running = timer.elapsed();
        if (!done)
            return fail(done.error().description());
        result = done.value();
        result.applyTo(after);
        for (const QString &failure : result.failures)
            std::fprintf(stderr, "no se borró %s\n", qPrintable(failure));
    }
    const long long cpu = cpuMilliseconds() - cpuBefore;
    if (!writeSnapshot(snapshotPath, after))
        return fail(QStringLiteral("No se pudo guardar %1").arg(snapshotPath));
    std::printf("sync %lld %lld %lld %lld %lld %lld %llu %lld %ld %lld\n",
                static_cast<long long>(comparing), static_cast<long long>(plan.actions.size()),
                static_cast<long long>(plan.equal), static_cast<long long>(running),
                static_cast<long long>(result.uploaded + result.downloaded),
                static_cast<long long>(result.deletedRemote + result.deletedLocal),
                static_cast<unsigned long long>(compareOnly ? 0 : bytesOf(work)),
                static_cast<long long>(result.conflicts.size()), peakRssKiB(), cpu);
    waitFor(service.disconnect());
    return 0;
}
