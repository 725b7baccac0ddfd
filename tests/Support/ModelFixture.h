#pragma once

#include "ManualClock.h"
#include "MemorySecretBackend.h"
#include "MemorySftpServer.h"
#include "RecordingWorkspace.h"
#include "Remote/SFTPService.h"
#include "ScriptedPanels.h"
#include "Stores/AppModel.h"
#include "Stores/KeychainStore.h"
#include "Stores/ProfileStore.h"
#include "Stores/TabModel.h"

#include <QSettings>
#include <QStandardPaths>
#include <QStringList>

// The application's model, and its first tab, wired to in-memory doubles: settings in the test's
// own XDG folder, secrets in memory, the in-memory SFTP server, scripted dialogs and a recorded
// file browser.
struct ModelFixture
{
    QSettings settings{QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quorvel"),
                       QStringLiteral("Quorvel")};
    MemorySecretBackend secrets;
    ProfileStore profileStore{settings};
    KeychainStore keychain{secrets};
    MemorySftpServer server;
    MemorySshClientFactory clients{server};
    ScriptedPanels panels;
    RecordingWorkspace workspace;
    ManualClock clock;
    std::unique_ptr<AppModel> app;
    TabModel *model = nullptr; // the first tab

    ModelFixture()
    {
        settings.clear();
        // The in-memory server's faults count requests in the order they come: a job on one
        // channel keeps that order. Tests of several channels ask for them.
        settings.setValue(QStringLiteral("transfers/connectionsPerServer"), 1);
    }
    // A new service for a tab, on the in-memory server.
    std::unique_ptr<SFTPService> newService()
    {
        return std::make_unique<SFTPService>(
            clients, QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                         QStringLiteral("/Quorvel/known_hosts"));
    }
    TabModel &start()
    {
        AppModel::Dependencies dependencies{
            profileStore, keychain, [this] { return newService(); }, panels, workspace,
            settings,     clock,    std::chrono::hours(24)};
        // A lost connection is tried again at once, not seconds later.
        dependencies.reconnectDelays = {std::chrono::milliseconds(20),
                                        std::chrono::milliseconds(20),
                                        std::chrono::milliseconds(20)};
        app = std::make_unique<AppModel>(dependencies);
        model = app->tabs().first();
        return *model;
    }
    // Connects the model to the in-memory server and waits for the start folder's listing.
    bool connect(const QString &initialPath = QStringLiteral("/"));
};

// A local file of `folder` with these contents, as a drop or a dialog hands it over.
QUrl writeLocalFile(const QString &folder, const QString &name, const QByteArray &contents);
// The entry of the model's listing named `name`.
RemoteItem listedItem(const TabModel &model, const QString &name);

// Waits until no connection attempt, listing or transfer is under way.
bool waitUntilSettled(const TabModel &model, int milliseconds = 10000);

// Writes down the model's notifications, with the value each carried, in order.
class NotificationLog
{
public:
    explicit NotificationLog(TabModel &model);
    QStringList entries;
    // The entries for these properties only, e.g. {"status", "connectionState"}.
    QStringList only(const QStringList &properties) const;
};
