// One large file through a link that keeps dropping, as a user's queue moves it: a saved
// server (its password in the secret store, so a lost connection logs in again by itself), a
// job asked for as "Descargar" or a dropped file asks for it, and nothing else: whatever the
// queue does after a cut (reconnect, go on from what it kept, give up) is what happens.
//
//   quorvel-cut-bench download REMOTE_FILE LOCAL_FILE
//   quorvel-cut-bench upload   LOCAL_FILE REMOTE_FOLDER
//
// The server comes from QUORVEL_TEST_SSH_{HOST,PORT,USER,PASSWORD} (see bench/cut, which puts
// bench/cutting-proxy in front of it); "Conexiones por servidor" from QUORVEL_BENCH_CHANNELS
// (4 unless told). Each change of the job's state goes to stderr as the panel would show it.
// Output, one line: direction, final state, seconds, times the job reconnected, bytes.
// Exits non-zero unless the job completed.
#include "Platform/Clock.h"
#include "Remote/SFTPService.h"
#include "Services/Libssh/LibsshClient.h"
#include "Stores/AppModel.h"
#include "Stores/KeychainStore.h"
#include "Stores/ProfileStore.h"
#include "Stores/TabModel.h"
#include "Support/MemorySecretBackend.h"
#include "Support/RecordingWorkspace.h"
#include "Support/ScriptedPanels.h"
#include "Transfers/TransferQueue.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>

namespace {

bool runUntil(const std::function<bool()> &done, qint64 milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments();
    if (args.size() != 4 || (args.at(1) != u"upload" && args.at(1) != u"download")) {
        std::fprintf(stderr, "usage: quorvel-cut-bench upload|download FROM TO\n");
        return 2;
    }
    const bool upload = args.at(1) == u"upload";
    const QString from = args.at(2);
    const QString to = args.at(3);

    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    QSettings settings(home.filePath(QStringLiteral("Quorvel.conf")), QSettings::IniFormat);
    MemorySecretBackend secrets;
    ProfileStore profiles(settings);
    KeychainStore keychain(secrets);
    LibsshClientFactory clients;
    ScriptedPanels panels;
    RecordingWorkspace workspace;
    SystemClock clock;
    AppModel app({profiles, keychain,
                  [&] {
                      return std::make_unique<SFTPService>(
                          clients, home.filePath(QStringLiteral("known_hosts")));
                  },
                  panels, workspace, settings, clock});
    app.setConnectionsPerServer(qEnvironmentVariableIsSet("QUORVEL_BENCH_CHANNELS")
                                    ? qEnvironmentVariableIntValue("QUORVEL_BENCH_CHANNELS")
                                    : 4);
    app.setTransferPanelShown(true); // a failure is told in the job's row, as with the panel
    TabModel &model = *app.tabs().first();

    ServerProfile profile;
    profile.name = QStringLiteral("corte");
    profile.host = qEnvironmentVariable("QUORVEL_TEST_SSH_HOST", QStringLiteral("127.0.0.1"));
    profile.port = qEnvironmentVariableIntValue("QUORVEL_TEST_SSH_PORT");
    profile.username = qEnvironmentVariable("QUORVEL_TEST_SSH_USER");
    profile.initialPath = upload ? to : QFileInfo(from).path();
    model.save(profile, qEnvironmentVariable("QUORVEL_TEST_SSH_PASSWORD"));
    model.connectSaved(profile);
    // Connected once the start folder is listed ("1 elemento", "3 elementos").
    if (!runUntil(
            [&] {
                return model.connectionState().isConnected() &&
                       model.status().contains(QStringLiteral("elemento"));
            },
            60000)) {
        std::fprintf(stderr, "quorvel-cut-bench: %s\n",
                     qPrintable(model.errorMessage().value_or(model.status())));
        return 1;
    }

    QElapsedTimer timer;
    timer.start();
    int reconnections = 0;
    QString shown;
    QObject::connect(&app.transfers(), &TransferQueue::changed, [&](qsizetype index) {
        const QueuedTransfer &row = app.transfers().rows().at(index);
        const QString state = row.stateText();
        if (state == shown)
            return;
        if (row.state == QueuedTransfer::State::reconnecting && !shown.startsWith(u"Reconect"))
            ++reconnections;
        shown = state;
        std::fprintf(stderr, "%8.1f s  %s %8.1f MiB\n", double(timer.elapsed()) / 1000.0,
                     qPrintable(state.leftJustified(32)), double(row.completedBytes) / 1048576.0);
    });
    if (upload) {
        model.upload({QUrl::fromLocalFile(from)});
    } else {
        RemoteItem entry;
        for (const RemoteItem &item : model.items())
            if (item.path() == from)
                entry = item;
        if (entry.name.isEmpty()) {
            std::fprintf(stderr, "quorvel-cut-bench: %s is not listed\n", qPrintable(from));
            return 1;
        }
        panels.downloadAnswers.enqueue(to);
        model.download(entry);
    }
    const auto ended = [&] {
        return !app.transfers().rows().isEmpty() && app.transfers().rows().last().isFinished();
    };
    if (!runUntil(ended, qint64(3600) * 1000)) {
        std::fprintf(stderr, "quorvel-cut-bench: the job did not end within an hour\n");
        return 1;
    }
    const QueuedTransfer &row = app.transfers().rows().last();
    const QString note = row.note.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(row.note);
    std::printf("%s \"%s\" %.1f %d %llu\n", upload ? "upload" : "download",
                qPrintable(row.stateText() + note), double(timer.elapsed()) / 1000.0, reconnections,
                static_cast<unsigned long long>(row.completedBytes));
    model.disconnect();
    runUntil([&] { return !model.connectionState().isConnected(); }, 10000);
    return row.state == QueuedTransfer::State::completed ? 0 : 1;
}
