// How long a file saved in a folder kept up to date takes to be on the server's disk, through
// the whole model with its real parts and the stable wait of 1.2 s:
//
//   quorvel-keep-updated-bench KNOWN_HOSTS REMOTE_FOLDER [ROUNDS]
//
// The server is QUORVEL_TEST_SSH_{HOST,PORT,USER,PASSWORD} (a proxy's port puts it far away);
// REMOTE_FOLDER is the same folder on the server's disk, read directly (the bench runs beside
// the suite's server). Each round writes the file anew and waits until the server's copy holds
// the new bytes; it prints one line per round and then "saved-to-server", the median, the
// fastest and the slowest in milliseconds.
#include "Platform/Clock.h"
#include "Remote/SFTPService.h"
#include "Services/Libssh/LibsshClient.h"
#include "Stores/AppModel.h"
#include "Stores/KeepUpdated.h"
#include "Stores/KeychainStore.h"
#include "Stores/ProfileStore.h"
#include "Stores/SyncPairStore.h"
#include "Stores/TabModel.h"
#include "Support/MemorySecretBackend.h"
#include "Support/RecordingWorkspace.h"
#include "Support/ScriptedPanels.h"
#include "Transfers/TransferQueue.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

// Turns the event loop until `done` holds, looking every few milliseconds; false after
// `milliseconds`.
bool waitFor(const std::function<bool()> &done, int milliseconds)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > milliseconds)
            return false;
        QEventLoop loop;
        QTimer::singleShot(2, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

int fail(const char *what)
{
    std::fprintf(stderr, "quorvel-keep-updated-bench: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: quorvel-keep-updated-bench KNOWN_HOSTS REMOTE_FOLDER "
                             "[ROUNDS]\n");
        return 2;
    }
    const QString knownHosts = args.at(1);
    const QString remote = args.at(2);
    const int rounds = args.size() > 3 ? args.at(3).toInt() : 10;

    QTemporaryDir config;
    QSettings settings(config.filePath(QStringLiteral("quorvel.ini")), QSettings::IniFormat);
    MemorySecretBackend secrets;
    ProfileStore profileStore(settings);
    KeychainStore keychain(secrets);
    LibsshClientFactory clients;
    ScriptedPanels panels;
    RecordingWorkspace workspace;
    SystemClock clock;
    AppModel app({profileStore, keychain,
                  [&] { return std::make_unique<SFTPService>(clients, knownHosts); }, panels,
                  workspace, settings, clock});
    TabModel &tab = *app.tabs().first();

    ServerProfile profile;
    profile.id = QUuid::createUuid();
    profile.name = QStringLiteral("Banco");
    profile.host = qEnvironmentVariable("QUORVEL_TEST_SSH_HOST", QStringLiteral("127.0.0.1"));
    profile.port = qEnvironmentVariableIntValue("QUORVEL_TEST_SSH_PORT");
    profile.username = qEnvironmentVariable("QUORVEL_TEST_SSH_USER");
    profile.initialPath = remote;
    app.setProfiles({profile});
    tab.connect(profile, qEnvironmentVariable("QUORVEL_TEST_SSH_PASSWORD"));
    if (!waitFor([&] { return tab.connectionState().isConnected(); }, 60000))
        return fail("no connection");

    QTemporaryDir local;
    const QString file = local.filePath(QStringLiteral("index.html"));
    if (!write(file, "inicio"))
        return fail("cannot write the local file");
    SyncPair pair;
    pair.id = QUuid::createUuid();
    pair.profileID = profile.id;
    pair.localFolder = local.path();
    pair.remoteFolder = remote;
    app.syncPairs().save(pair);
    const auto idle = [&] {
        for (const QueuedTransfer &row : app.transfers().rows())
            if (!row.isFinished())
                return false;
        return true;
    };
    app.keepUpdated().switchOn(pair.id);
    if (!app.keepUpdated().isOn(pair.id))
        return fail(qPrintable(app.keepUpdated().message()));
    if (!waitFor([&] { return contents(remote + QStringLiteral("/index.html")) == "inicio"; },
                 60000) ||
        !waitFor(idle, 60000))
        return fail("the folder did not reach the server when switched on");

    QList<qint64> times;
    for (int round = 1; round <= rounds; ++round) {
        const QByteArray bytes = QByteArrayLiteral("guardado ") + QByteArray::number(round);
        QElapsedTimer saved;
        saved.start();
        if (!write(file, bytes))
            return fail("cannot write the local file");
        if (!waitFor([&] { return contents(remote + QStringLiteral("/index.html")) == bytes; },
                     60000))
            return fail("the saved file did not reach the server");
        times << saved.elapsed();
        std::printf("round %d %lld ms\n", round, static_cast<long long>(times.last()));
        std::fflush(stdout);
        if (!waitFor(idle, 60000))
            return fail("the run did not end");
    }
    std::sort(times.begin(), times.end());
    std::printf("saved-to-server %lld %lld %lld\n", static_cast<long long>(times.at(rounds / 2)),
                static_cast<long long>(times.first()), static_cast<long long>(times.last()));
    return 0;
}
