// How well the speed limit holds: one file moved through the application's model (its queue,
// its progress reports and the limit that paces them) against a real SSH server, measured over
// a span after the first bytes, then cancelled.
//
//   quorvel-speed-limit-bench upload   LOCAL_FILE REMOTE_FOLDER [KB/s] [seconds]
//   quorvel-speed-limit-bench download REMOTE_FILE LOCAL_FILE   [KB/s] [seconds]
//
// 5,000 KB/s (1 KB = 1,000 bytes) over 30 s unless given. The server comes from
// QUORVEL_TEST_SSH_{HOST,PORT,USER,PASSWORD}. Prints the direction, the limit, the rate
// achieved and the error in %.
#include "Platform/Clock.h"
#include "Services/Libssh/LibsshClient.h"
#include "Remote/SFTPService.h"
#include "Stores/AppModel.h"
#include "Stores/KeychainStore.h"
#include "Stores/ProfileStore.h"
#include "Stores/TabModel.h"
#include "Support/MemorySecretBackend.h"
#include "Support/RecordingWorkspace.h"
#include "Support/ScriptedPanels.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

namespace {

// Runs the event loop until `done` holds or `milliseconds` have passed.
bool runUntil(const std::function<bool()> &done, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments();
    if (args.size() < 4 || (args.at(1) != u"upload" && args.at(1) != u"download")) {
        std::fprintf(stderr, "usage: quorvel-speed-limit-bench upload|download FROM TO "
                             "[KB/s] [seconds]\n");
        return 2;
    }
    const bool upload = args.at(1) == u"upload";
    const int limit = args.size() > 4 ? args.at(4).toInt() : 5000;
    const int seconds = args.size() > 5 ? args.at(5).toInt() : 30;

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
    app.setSpeedLimit(upload ? Direction::upload : Direction::download, limit);
    TabModel &model = *app.tabs().first();

    ServerProfile profile;
    profile.host = qEnvironmentVariable("QUORVEL_TEST_SSH_HOST", QStringLiteral("127.0.0.1"));
    profile.port = qEnvironmentVariableIntValue("QUORVEL_TEST_SSH_PORT");
    profile.username = qEnvironmentVariable("QUORVEL_TEST_SSH_USER");
    const QString from = args.at(2);
    const QString to = args.at(3);
    profile.initialPath = upload ? to : QFileInfo(from).path();
    model.connect(profile, qEnvironmentVariable("QUORVEL_TEST_SSH_PASSWORD"));
    // Connected once the start folder is listed ("3 elementos").
    if (!runUntil(
            [&] {
                return model.connectionState().isConnected() &&
                       model.status().endsWith(QStringLiteral("elementos"));
            },
            30000)) {
        std::fprintf(stderr, "quorvel-speed-limit-bench: %s\n",
                     qPrintable(model.errorMessage().value_or(model.status())));
        return 1;
    }
    if (upload) {
        model.upload({QUrl::fromLocalFile(from)});
    } else {
        RemoteItem entry;
        for (const RemoteItem &item : model.items())
            if (item.path() == from)
                entry = item;
        panels.downloadAnswers.enqueue(to);
        model.download(entry);
    }
    const auto moved = [&] { return model.activity() ? model.activity()->completedBytes : 0; };
    // Measured from the first bytes on, so the login and the open do not count.
    if (!runUntil([&] { return moved() > 0; }, 30000)) {
        std::fprintf(stderr, "quorvel-speed-limit-bench: the transfer did not begin\n");
        return 1;
    }
    const quint64 first = moved();
    QElapsedTimer span;
    span.start();
    runUntil([&] { return !model.activity() || span.elapsed() >= qint64(seconds) * 1000; },
             seconds * 1000 + 1000);
    const double elapsed = double(span.nsecsElapsed()) / 1e9;
    const quint64 last = moved();
    if (!model.activity()) {
        std::fprintf(stderr, "quorvel-speed-limit-bench: the file ended before the span: "
                             "give a larger one\n");
        return 1;
    }
    model.cancelTransfer();
    runUntil([&] { return !model.activity(); }, 10000);
    const double rate = double(last - first) / elapsed / 1000.0;
    std::printf("%-8s limit %7d KB/s  achieved %9.1f KB/s over %5.1f s  error %+6.2f %%\n",
                upload ? "upload" : "download", limit, rate, elapsed,
                (rate - double(limit)) / double(limit) * 100.0);
    return 0;
}
