/*
 * Wires the long-lived objects together, shows the main window and runs the event loop.
 * Construction builds the settings, stores and model; the window waits for run(), which first sets
 * up the translation and the icon theme. Links take one path, whether given at the start or handed
 * over later: open() parses them and passes those that read well to the model.
 */
#include "QuorvelApp.h"

#include "App/SingleInstance.h"
#include "Models/SftpUrl.h"
#include "Platform/Clock.h"
#include "Platform/DesktopWorkspace.h"
#include "Platform/LibsecretBackend.h"
#include "Platform/QtCredentialPrompts.h"
#include "Platform/QtFilePanels.h"
#include "Remote/SFTPService.h"
#include "Services/Libssh/LibsshClient.h"
#include "Stores/AppModel.h"
#include "Stores/KeepUpdated.h"
#include "Stores/KeychainStore.h"
#include "Stores/ProfileStore.h"
#include "Stores/TabModel.h"
#include "Views/Icons.h"
#include "Views/MainWindow.h"
#include "Views/ServerTabs.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QSettings>
#include <QTranslator>

// Members are built from top to bottom and destroyed in reverse, so their order matters: the model
// is given objects declared above it, and the window, built from the model and keychainStore,
// comes last so that it goes first.
struct QuorvelApp::Parts
{
    // ~/.config/Quorvel/Quorvel.conf
    QSettings settings{QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quorvel"),
                       QStringLiteral("Quorvel")};
    LibsecretBackend secrets;
    ProfileStore profileStore{settings};
    KeychainStore keychainStore{secrets};
    LibsshClientFactory sshClients;
    QtFilePanels panels;
    QtCredentialPrompts prompts;
    DesktopWorkspace workspace;
    SystemClock clock;
    AppModel model{{profileStore, keychainStore,
                    [this] {
                        // Makes a separate service on each call. It reaches sshClients through
                        // `this`, so Parts has to stay at one address, as it does behind m_parts.
                        return std::make_unique<SFTPService>(sshClients,
                                                             SFTPService::defaultKnownHostsFile());
                    },
                    panels, workspace, settings, clock, std::chrono::milliseconds(700), &prompts}};
    QTranslator qtTranslator;
    std::unique_ptr<MainWindow> window;
};

QuorvelApp::QuorvelApp() : m_parts(std::make_unique<Parts>()) {}

// Defaulted here because destroying m_parts needs the full definition of Parts, which the header
// only declares.
QuorvelApp::~QuorvelApp() = default;

int QuorvelApp::run(QApplication &application, SingleInstance &instance, const QString &link)
{
    // Standard dialogs and buttons speak Spanish like the rest of the window.
    if (m_parts->qtTranslator.load(QLocale(QLocale::Spanish), QStringLiteral("qtbase"),
                                   QStringLiteral("_"),
                                   QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        application.installTranslator(&m_parts->qtTranslator);

    // Outside a desktop session Qt knows no icon theme; Adwaita has the icons Quorvel names.
    QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
    application.setWindowIcon(Icons::application());
    application.setDesktopFileName(QStringLiteral("org.quorvel.Quorvel"));

    m_parts->window = std::make_unique<MainWindow>(m_parts->model, m_parts->keychainStore);
    m_parts->panels.setParentWindow(m_parts->window.get());
    m_parts->prompts.setParentWindow(m_parts->window.get());
    m_parts->window->show();
    QObject::connect(&instance, &SingleInstance::openRequested, m_parts->window.get(),
                     [this](const QString &handed) {
                         MainWindow &window = *m_parts->window;
                         // Clears only the minimized bit, so a window that was maximized comes
                         // back maximized.
                         window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
                         window.show();
                         window.raise();
                         window.activateWindow();
                         open(handed);
                     });
    open(link);
    // Edits that a closed or stopped Quorvel left unsent are told once the window is up.
    m_parts->model.findUnsentEdits();
    m_parts->model.findUnfinishedTransfers();
    m_parts->model.keepUpdated().findLeftOn();
    return application.exec();
}

void QuorvelApp::open(const QString &link)
{
    // Without a link there is nothing to open; the window has been shown or raised already.
    if (link.isEmpty())
        return;
    const Outcome<SftpUrl> url = SftpUrl::parse(link);
    // A link that does not parse becomes an error on the current tab and does not reach the model.
    if (!url)
        return m_parts->window->tabs()->current().setErrorMessage(url.error().description());
    m_parts->model.openUrl(url.value());
}
