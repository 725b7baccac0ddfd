// Drives the real SFTPService against an SSH server and prints what one operation cost:
//
//   quorvel-bench upload   LOCAL_FILE REMOTE_FOLDER
//   quorvel-bench download REMOTE_FILE LOCAL_FILE
//   quorvel-bench list     REMOTE_FOLDER
//   quorvel-bench upload-tree   LOCAL_FOLDER REMOTE_FOLDER   (the folder goes inside)
//   quorvel-bench download-tree REMOTE_FOLDER LOCAL_FOLDER   (likewise)
//
// The server comes from QUORVEL_TEST_SSH_{HOST,PORT,USER,PASSWORD} (see scripts/test-sshd).
// Output, one line: operation, milliseconds, bytes or entries, RSS in KiB when idle
// (connected, before the operation) and at its peak, and the CPU time in milliseconds the
// operation took (user and system, every thread of the process).
#include "Models/PartialFolder.h"
#include "Remote/SFTPService.h"
#include "ResidentMemory.h"
#include "Services/Libssh/LibsshClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>

namespace {

template <typename T> T wait(QFuture<T> future)
{
    future.waitForFinished();
    return future.result();
}

int fail(const Error &error)
{
    std::fprintf(stderr, "quorvel-bench: %s\n", qPrintable(error.description()));
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments();
    if (args.size() < 3) {
        std::fprintf(
            stderr,
            "usage: quorvel-bench upload|download|download-each|upload-tree|download-tree|list "
            "ARGS…\n");
        return 2;
    }
    QTemporaryDir knownHosts;
    LibsshClientFactory factory;
    SFTPService service(factory, knownHosts.filePath(QStringLiteral("known_hosts")));
    ServerProfile profile;
    profile.host = qEnvironmentVariable("QUORVEL_TEST_SSH_HOST", QStringLiteral("127.0.0.1"));
    profile.port = qEnvironmentVariableIntValue("QUORVEL_TEST_SSH_PORT");
    profile.username = qEnvironmentVariable("QUORVEL_TEST_SSH_USER");
    // Through jump hosts when asked ("user@host:port", see bench/jump).
    profile.jumpHost = qEnvironmentVariable("QUORVEL_BENCH_JUMP");
    const Outcome<QString> connected =
        wait(service.connect(profile, qEnvironmentVariable("QUORVEL_TEST_SSH_PASSWORD")));
    if (!connected)
        return fail(connected.error());

    // As the application does by default: targets take their sources' modification times.
    const bool keepTimes =
        qEnvironmentVariable("QUORVEL_BENCH_KEEP_TIMES", QStringLiteral("1")) != u"0";
    // SFTP channels per transfer, as "Conexiones por servidor" sets them (1 unless told).
    if (qEnvironmentVariableIsSet("QUORVEL_BENCH_CHANNELS"))
        service.setChannelsPerJob(qEnvironmentVariableIntValue("QUORVEL_BENCH_CHANNELS"));
    const long idle = residentKiB();
    const QString operation = args.at(1);
    const long long cpuBefore = cpuMilliseconds();
    QElapsedTimer timer;
    timer.start();
    quint64 amount = 0;
    if (operation == u"upload" && args.size() == 4) {
        const Outcome<void> done = wait(service.upload(args.at(2), args.at(3), {}, {}, keepTimes));
        if (!done)
            return fail(done.error());
        amount = static_cast<quint64>(QFileInfo(args.at(2)).size());
    } else if (operation == u"download" && args.size() == 4) {
        // The size as the listing gives it to the application, so that a large file goes in
        // segments; the look-up is timed too.
        const Outcome<RemoteStamp> looked = wait(service.stat(args.at(2)));
        if (!looked)
            return fail(looked.error());
        const Outcome<void> done = wait(
            service.download(args.at(2), looked.value().size, args.at(3), {}, {}, {}, keepTimes));
        if (!done)
            return fail(done.error());
        amount = static_cast<quint64>(QFileInfo(args.at(3)).size());
    } else if (operation == u"download-each" && args.size() >= 4) {
        // As the transfer queue runs jobs: one whole download after the other, on one
        // connection (quorvel-bench download-each LOCAL-FOLDER REMOTE-FILE…).
        for (const QString &remote : args.mid(3)) {
            const QString local = args.at(2) + u'/' + QFileInfo(remote).fileName();
            const Outcome<void> done =
                wait(service.download(remote, {}, local, {}, {}, {}, keepTimes));
            if (!done)
                return fail(done.error());
            amount += static_cast<quint64>(QFileInfo(local).size());
        }
    } else if (operation == u"upload-tree" && args.size() == 4) {
        const Outcome<TreePlan> plan = wait(service.planUpload({args.at(2)}, args.at(3)));
        if (!plan)
            return fail(plan.error());
        TreePlan timed = plan.value();
        timed.keepTimes = keepTimes;
        // As the transfer queue sends a folder: ready to go on after a cut.
        const Outcome<void> done =
            wait(service.transfer(timed, {}, {}, std::make_shared<PartialFolder>()));
        if (!done)
            return fail(done.error());
        amount = plan.value().totalBytes;
    } else if (operation == u"download-tree" && args.size() == 4) {
        const QString folder = args.at(2);
        const Outcome<TreePlan> plan = wait(service.planDownload(
            {RemoteItem{QFileInfo(folder).fileName(), folder, true, {}, {}}}, args.at(3)));
        if (!plan)
            return fail(plan.error());
        TreePlan timed = plan.value();
        timed.keepTimes = keepTimes;
        const Outcome<void> done =
            wait(service.transfer(timed, {}, {}, std::make_shared<PartialFolder>()));
        if (!done)
            return fail(done.error());
        amount = plan.value().totalBytes;
    } else if (operation == u"list" && args.size() == 3) {
        const Outcome<QList<RemoteItem>> listed = wait(service.list(args.at(2)));
        if (!listed)
            return fail(listed.error());
        amount = static_cast<quint64>(listed.value().size());
    } else {
        std::fprintf(
            stderr,
            "usage: quorvel-bench upload|download|download-each|upload-tree|download-tree|list "
            "ARGS…\n");
        return 2;
    }
    const qint64 elapsed = timer.elapsed();
    const long long cpu = cpuMilliseconds() - cpuBefore;
    std::printf("%s %lld %llu %ld %ld %lld\n", qPrintable(operation),
                static_cast<long long>(elapsed), static_cast<unsigned long long>(amount), idle,
                peakRssKiB(), cpu);
    service.disconnect().waitForFinished();
    return 0;
}
