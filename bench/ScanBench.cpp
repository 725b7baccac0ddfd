// What a synchronization's listings cost: the remote tree read through the real SFTPService
// (many folders at once), the local tree, and the server's digests of the remote files.
//
//   quorvel-scan-bench REMOTE_FOLDER LOCAL_FOLDER
//
// The server comes from QUORVEL_TEST_SSH_{HOST,PORT,USER,PASSWORD}. Prints seconds, connection
// not included, and how many entries each side held.
#include "Models/SyncExclusions.h"
#include "Remote/SFTPService.h"
#include "Services/Libssh/LibsshClient.h"
#include "Services/LocalTreeScan.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>

namespace {

template <typename T> T wait(QFuture<T> future)
{
    while (!future.isFinished())
        QThread::msleep(1);
    return future.result();
}

int fail(const Error &error)
{
    std::fprintf(stderr, "%s\n", qPrintable(error.description()));
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: quorvel-scan-bench REMOTE_FOLDER LOCAL_FOLDER\n");
        return 2;
    }
    QTemporaryDir knownHosts;
    LibsshClientFactory factory;
    SFTPService service(factory, knownHosts.filePath(QStringLiteral("known_hosts")));
    ServerProfile profile;
    profile.host = qEnvironmentVariable("QUORVEL_TEST_SSH_HOST", QStringLiteral("127.0.0.1"));
    profile.port = quint16(qEnvironmentVariableIntValue("QUORVEL_TEST_SSH_PORT"));
    profile.username = qEnvironmentVariable("QUORVEL_TEST_SSH_USER");
    const Outcome<QString> connected =
        wait(service.connect(profile, qEnvironmentVariable("QUORVEL_TEST_SSH_PASSWORD")));
    if (!connected)
        return fail(connected.error());

    QElapsedTimer timer;
    timer.start();
    const Outcome<SyncTree> remote = wait(service.scanTree(args.at(1), SyncExclusions()));
    const double remoteSeconds = double(timer.nsecsElapsed()) / 1e9;
    if (!remote)
        return fail(remote.error());
    timer.restart();
    const Outcome<SyncTree> local = LocalTreeScan::scan(args.at(2), SyncExclusions());
    const double localSeconds = double(timer.nsecsElapsed()) / 1e9;
    if (!local)
        return fail(local.error());

    // The digests of the first 100 files, as a comparison by contents asks for those that
    // differ.
    QStringList files;
    for (const SyncEntry &entry : remote.value().entries)
        if (entry.kind == SyncEntry::Kind::file && files.size() < 100)
            files << SFTPService::join(args.at(1), entry.path);
    timer.restart();
    const auto digests = wait(service.digests(files));
    const double digestSeconds = double(timer.nsecsElapsed()) / 1e9;
    if (!digests)
        return fail(digests.error());

    std::printf("remote-scan %.3f %lld\nlocal-scan %.3f %lld\ndigests %.3f %lld\n", remoteSeconds,
                qlonglong(remote.value().entries.size()), localSeconds,
                qlonglong(local.value().entries.size()), digestSeconds,
                qlonglong(digests.value().size()));
    return 0;
}
