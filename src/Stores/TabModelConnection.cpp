// TabModel: saved servers, the connection and the listing of a folder.
#include "AppModel.h"
#include "KeychainStore.h"
#include "Models/Counts.h"
#include "Platform/CredentialPrompts.h"
#include "Platform/FilePanels.h"
#include "ProfileStore.h"
#include "Services/ProfileConnection.h"
#include "Remote/SFTPService.h"
#include "Services/SshConfig.h"
#include "SyncPairStore.h"
#include "TabModel.h"
#include "Services/UploadLeftovers.h"

#include <QPointer>
#include <QPromise>
#include <QtConcurrent>

void TabModel::save(const ServerProfile &profile, const QString &password)
{
    QList<ServerProfile> profiles = m_app.profiles();
    const auto existing = std::find_if(profiles.begin(), profiles.end(),
                                       [&](const ServerProfile &p) { return p.id == profile.id; });
    if (existing != profiles.end())
        *existing = profile;
    else
        profiles.append(profile);
    m_app.setProfiles(profiles);

    if (const Outcome<void> stored = m_deps.profileStore.save(m_app.profiles()); !stored)
        return present(stored.error());
    // An empty password keeps the one stored before; blanks are a password like any other.
    if (!password.isEmpty()) {
        if (const Outcome<void> stored = m_deps.keychainStore.save(password, profile.id); !stored)
            return present(stored.error());
    }
    setSelectedProfileID(profile.id);
    setStatus(QStringLiteral("Servidor guardado"));
}

void TabModel::deleteProfile(const ServerProfile &profile)
{
    m_deps.keychainStore.deletePassword(profile.id);
    QList<ServerProfile> profiles = m_app.profiles();
    profiles.removeIf([&](const ServerProfile &p) { return p.id == profile.id; });
    m_app.setProfiles(profiles);
    m_app.syncPairs().removeProfile(profile.id);
    // A list that cannot be stored stays changed in memory; the user is not troubled with it.
    (void)m_deps.profileStore.save(m_app.profiles());
    if (m_selectedProfileID == profile.id)
        setSelectedProfileID(std::nullopt);
}

void TabModel::connect(const ServerProfile &profile, const QString &password)
{
    abandonReconnect();
    ++m_connectionSerial;
    // A question of an earlier login must not stay open beside this one's.
    dismissPrompts();
    setShownProfile(profile);
    setConnectionState(ConnectionState::connecting());
    setStatus(QStringLiteral("Conectando con %1…").arg(profile.host));
    const bool keys = profile.authentication == ServerProfile::Authentication::key;
    m_deps.service
        .connect(profile, password, credentialAsker(),
                 keys ? passphraseKeeper() : PassphraseKeeper())
        .then(this, [this, profile,
                     serial = m_connectionSerial](const Outcome<QString> &connected) {
            // The login has ended: a question it left open answers nothing any more. (A newer
            // login's questions are its own.)
            if (serial == m_connectionSerial)
                dismissPrompts();
            if (!connected) {
                if (serial == m_connectionSerial && !m_reconnect)
                    setShownProfile(std::nullopt);
                setConnectionState(ConnectionState::disconnected());
                if (m_reconnect && serial == m_connectionSerial)
                    return reconnectFailed(connected.error());
                return present(connected.error());
            }
            setConnectionLost(false);
            setConnectionState(ConnectionState::connected(profile.username + u'@' + profile.host));
            m_connectedProfileID = profile.id;
            m_connectedProfile = profile;
            m_connectedServer =
                UploadLeftovers::serverKey(profile.username, profile.host, quint16(profile.port));
            setHistory({});
            if (m_reconnect && serial == m_connectionSerial)
                return reconnected();
            load(connected.value(), false);
            // Jobs left waiting for this server go on.
            startNextTransfer();
        });
}

void TabModel::connectSaved(const ServerProfile &profile)
{
    // A key profile needs no stored password: the agent or its key file logs in.
    if (profile.authentication == ServerProfile::Authentication::key)
        return connect(profile, QString());
    const std::optional<QString> password = m_deps.keychainStore.password(profile.id);
    if (!password || password->isEmpty()) {
        // Not a failed command: the status line stays as it is.
        setErrorMessage(QStringLiteral("No hay una contraseña guardada para este servidor. "
                                       "Edita el perfil e introdúcela."));
        return;
    }
    connect(profile, *password);
}

void TabModel::openUrl(const SftpUrl &url)
{
    // Another server would take the files a dialog is choosing.
    if (m_transferAccepted)
        return setErrorMessage(QStringLiteral(
            "Termina o cancela la transferencia en curso antes de abrir otro servidor."));
    const auto sameServer = [&](const ServerProfile &profile) {
        return profile.host.compare(url.host, Qt::CaseInsensitive) == 0 &&
               profile.port == url.port && (url.user.isEmpty() || profile.username == url.user);
    };
    const auto found = std::find_if(m_app.profiles().cbegin(), m_app.profiles().cend(), sameServer);
    if (found != m_app.profiles().cend()) {
        ServerProfile profile = *found;
        // For this connection only: the saved profile keeps its own start folder.
        if (!url.path.isEmpty())
            profile.initialPath = url.path;
        setSelectedProfileID(profile.id);
        return connectSaved(profile);
    }
    ServerProfile draft;
    draft.name = url.host;
    draft.host = url.host;
    draft.port = url.port;
    draft.username = url.user;
    if (!url.path.isEmpty())
        draft.initialPath = url.path;
    setSelectedProfileID(std::nullopt);
    m_draft = draft;
    emit draftChanged();
}

QFuture<QString> TabModel::configuredRoute(const ServerProfile &profile) const
{
    const SshConfig &config = m_app.sshConfig();
    if (!config.runsCommands())
        return QtFuture::makeReadyFuture(ProfileConnection::route(profile, config));
    // A Match exec command may take its time: the form is typed into meanwhile.
    return QtConcurrent::run(
        [config, profile] { return ProfileConnection::route(profile, config); });
}

void TabModel::importSshConfig()
{
    const SshConfig &config = m_app.sshConfig();
    if (!config.runsCommands())
        return addImported(config.concreteHosts());
    setStatus(QStringLiteral("Leyendo ~/.ssh/config…"));
    QtConcurrent::run([config] {
        return config.concreteHosts();
    }).then(this, [this](const QList<SshConfig::Entry> &entries) { addImported(entries); });
}

void TabModel::addImported(const QList<SshConfig::Entry> &entries)
{
    QList<ServerProfile> profiles = m_app.profiles();
    int added = 0;
    for (const SshConfig::Entry &entry : entries) {
        // OpenSSH refuses such a configuration whatever host it reads it for.
        if (!entry.problem.isEmpty())
            return present(Error(Error::Domain::Ssh, 0, entry.problem));
        // Another saved server with the same address may log in with other keys: only a
        // server known by this name is this one.
        const bool saved = std::any_of(profiles.cbegin(), profiles.cend(),
                                       [&](const auto &p) { return p.host == entry.alias; });
        if (saved)
            continue;
        // The profile keeps the name the configuration knows the host by, as `ssh nube` does:
        // its HostName, keys and agent are read from the configuration at each connection,
        // so the keys of every matching block count and a later change is followed.
        ServerProfile profile;
        profile.name = entry.alias;
        profile.host = entry.alias;
        profile.port = entry.port > 0 ? entry.port : 22;
        profile.username = entry.user.isEmpty() ? SshConfig::localUser() : entry.user;
        profile.authentication = ServerProfile::Authentication::key;
        profiles.append(profile);
        ++added;
    }
    if (added > 0) {
        m_app.setProfiles(profiles);
        if (const Outcome<void> stored = m_deps.profileStore.save(m_app.profiles()); !stored)
            return present(stored.error());
    }
    setStatus(added == 0 ? QStringLiteral("No hay servidores nuevos en ~/.ssh/config.")
              : added == 1
                  ? QStringLiteral("Se ha añadido 1 servidor de ~/.ssh/config.")
                  : QStringLiteral("Se han añadido %1 servidores de ~/.ssh/config.").arg(added));
}

void TabModel::disconnect()
{
    interruptTransfers();
    abandonReconnect();
    ++m_connectionSerial;
    dismissPrompts();
    m_deps.service.disconnect().then(this, [this] {
        setConnectionLost(false);
        setShownProfile(std::nullopt);
        setConnectionState(ConnectionState::disconnected());
        m_connectedProfileID.reset();
        m_connectedServer.clear();
        setItems({});
        setHistory({});
        setSelection(std::nullopt);
        setStatus(QStringLiteral("Sin conexión"));
    });
}

QFuture<void> TabModel::load(const QString &path, bool remember)
{
    setStatus(QStringLiteral("Leyendo %1…").arg(path));
    return m_deps.service.list(path).then(
        this, [this, path, remember](const Outcome<QList<RemoteItem>> &listed) {
            if (!listed)
                return present(listed.error());
            // Compared now, when the listing arrives: an overlapping listing may have moved on.
            if (remember && path != m_currentPath)
                setHistory(m_history + QStringList{m_currentPath});
            setCurrentPath(path);
            setItems(listed.value());
            setSelection(std::nullopt);
            setStatus(Counts::of(quint64(listed.value().size()), QStringLiteral("elemento"),
                                 QStringLiteral("elementos")));
        });
}

void TabModel::dismissPrompts()
{
    if (m_deps.prompts)
        m_deps.prompts->dismiss(this);
}

CredentialAsker TabModel::credentialAsker()
{
    return [model = QPointer<TabModel>(this)](const CredentialRequest &request) {
        auto promise = std::make_shared<QPromise<std::optional<CredentialAnswer>>>();
        promise->start();
        QFuture<std::optional<CredentialAnswer>> answer = promise->future();
        const auto reply = [promise](std::optional<CredentialAnswer> given) {
            promise->addResult(std::move(given));
            promise->finish();
        };
        // Called on the connection's thread; the question is put on the window's.
        const bool posted = QMetaObject::invokeMethod(
            model.data(),
            [model, request, reply] {
                if (!model)
                    return reply(std::nullopt);
                if (model->m_reconnect && request.kind != CredentialRequest::Kind::hostKey)
                    model->m_reconnect->asked = true;
                // A remembered passphrase is tried before anybody is asked.
                if (request.kind == CredentialRequest::Kind::passphrase && request.attempt == 0)
                    if (const std::optional<QString> kept =
                            model->m_deps.keychainStore.passphrase(request.keyFile))
                        return reply(CredentialAnswer::fromStore(*kept));
                if (!model->m_deps.prompts) {
                    // Nobody to ask: a new server is recorded as it is met.
                    if (request.kind == CredentialRequest::Kind::hostKey)
                        return reply(CredentialAnswer());
                    return reply(std::nullopt);
                }
                model->m_deps.prompts->ask(request, reply, model.data());
            },
            Qt::QueuedConnection);
        if (!posted)
            reply(std::nullopt);
        return answer;
    };
}

PassphraseKeeper TabModel::passphraseKeeper()
{
    return [model = QPointer<TabModel>(this)](const QString &keyFile, const QString &passphrase) {
        QMetaObject::invokeMethod(
            model.data(),
            [model, keyFile, passphrase] {
                // Not keeping it is no reason to fail a login that worked.
                if (model)
                    (void)model->m_deps.keychainStore.savePassphrase(passphrase, keyFile);
            },
            Qt::QueuedConnection);
    };
}
