// Drives SFTPService's copy of remote entries against SSH servers and prints what it cost:
//
//   quorvel-copy-bench REMOTE_FILE REMOTE_FOLDER
//
// The file is copied into the folder: on the server of QUORVEL_TEST_SSH_{HOST,PORT,USER,
// PASSWORD}, or, with QUORVEL_BENCH_TARGET_PORT, into that folder of another server reached
// with the same user and password (each on a connection and an I/O thread of its own).
// Output, one line as quorvel-bench prints it: "copy", milliseconds (the listing pass and the
// copy, not the logins), bytes, RSS in KiB when idle and at its peak, CPU milliseconds.
#include "Remote/SFTPService.h"
#include "ResidentMemory.h"
#include "Services/Libssh/LibsshClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>

namespace {

int fail(const Error &error)
{
    std::fprintf(stderr, "quorvel-copy-bench: %s\n", qPrintable(error.description()));
    return 1;
}

ServerProfile profileAt(quint16 port)
{
    ServerProfile profile;
    profile.host = qEnvironmentVariable("QUORVEL_TEST_SSH_HOST", QStringLiteral("127.0.0.1"));
    profile.port = port;
    profile.username = qEnvironmentVariable("QUORVEL_TEST_SSH_USER");
    return profile;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr,
                     "usage: quorvel-copy-bench REMOTE_FILE|REMOTE_FOLDER/ REMOTE_FOLDER\n");
        return 2;
    }
    QTemporaryDir knownHosts;
    const QString hosts = knownHosts.filePath(QStringLiteral("known_hosts"));
    LibsshClientFactory factory;
    SFTPService source(factory, hosts);
    SFTPService other(factory, hosts);
    const QString password = qEnvironmentVariable("QUORVEL_TEST_SSH_PASSWORD");
    const Outcome<QString> connected =
        source
            .connect(profileAt(quint16(qEnvironmentVariableIntValue("QUORVEL_TEST_SSH_PORT"))),
                     password)
            .result();
    if (!connected)
        return fail(connected.error());
    SFTPService *target = nullptr;
    if (const int port = qEnvironmentVariableIntValue("QUORVEL_BENCH_TARGET_PORT")) {
        const Outcome<QString> reached = other.connect(profileAt(quint16(port)), password).result();
        if (!reached)
            return fail(reached.error());
        target = &other;
    }
    if (qEnvironmentVariableIsSet("QUORVEL_BENCH_CHANNELS")) {
        source.setChannelsPerJob(qEnvironmentVariableIntValue("QUORVEL_BENCH_CHANNELS"));
        other.setChannelsPerJob(qEnvironmentVariableIntValue("QUORVEL_BENCH_CHANNELS"));
    }

    const long idle = residentKiB();
    const long long cpuBefore = cpuMilliseconds();
    QElapsedTimer timer;
    timer.start();
    // A source ending in "/" is a folder, copied with all it holds.
    const bool folder = args.at(1).endsWith(u'/') && args.at(1).size() > 1;
    const QString file = folder ? args.at(1).chopped(1) : args.at(1);
    const Outcome<CopyPlan> plan =
        source
            .planCopy({{RemoteItem(QFileInfo(file).fileName(), file, folder), {}}}, args.at(2),
                      target)
            .result();
    if (!plan)
        return fail(plan.error());
    // As the transfer queue runs a copy: ready to go on after a cut.
    const Outcome<void> done =
        source.copy(plan.value(), {}, {}, std::make_shared<PartialFolder>(), target).result();
    if (!done)
        return fail(done.error());
    const qint64 elapsed = timer.elapsed();
    const long long cpu = cpuMilliseconds() - cpuBefore;
    std::printf("copy %lld %llu %ld %ld %lld\n", static_cast<long long>(elapsed),
                static_cast<unsigned long long>(plan.value().totalBytes), idle, peakRssKiB(), cpu);
    other.disconnect().waitForFinished();
    source.disconnect().waitForFinished();
    return 0;
}
