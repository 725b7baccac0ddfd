#pragma once

#include "Platform/Clock.h"
#include "Platform/LibsecretBackend.h"
#include "Services/Libssh/LibsshClient.h"
#include "Remote/SFTPService.h"
#include "Stores/AppModel.h"
#include "Stores/KeychainStore.h"
#include "Stores/ProfileStore.h"
#include "Stores/TabModel.h"

#include <QSettings>

// The model with its real parts, as Quorvel starts it: settings in the (test's own) XDG config
// folder, passwords in the Secret Service, libssh. Dialogs and the desktop are the caller's.
struct RealModel
{
    QSettings settings{QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quorvel"),
                       QStringLiteral("Quorvel")};
    LibsecretBackend secrets;
    ProfileStore profileStore{settings};
    KeychainStore keychain{secrets};
    LibsshClientFactory clients;
    SystemClock clock;
    AppModel app;
    TabModel &model; // the first tab

    // `keepUpdatedStable`: how long a file kept up to date waits; tests shorten it.
    RealModel(FilePanels &panels, Workspace &workspace, CredentialPrompts *prompts = nullptr,
              std::chrono::milliseconds keepUpdatedStable = std::chrono::milliseconds(1200))
        : app({profileStore,
               keychain,
               [this] {
                   return std::make_unique<SFTPService>(clients,
                                                        SFTPService::defaultKnownHostsFile());
               },
               panels,
               workspace,
               settings,
               clock,
               std::chrono::milliseconds(700),
               prompts,
               {std::chrono::seconds(2), std::chrono::seconds(5), std::chrono::seconds(15)},
               keepUpdatedStable}),
          model(*app.tabs().first())
    {}
};
