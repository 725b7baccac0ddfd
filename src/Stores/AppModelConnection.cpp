// AppModel: saved servers, the connection and the listing of a folder.
#include "AppModel.h"
#include "KeychainStore.h"
#include "ProfileStore.h"
#include "Services/SFTPService.h"

// Keeps the list of saved servers in step with the profile store and the keychain, and takes the
// connection from a chosen profile to a folder on screen. A successful connect ends in load, which
// lists the start folder and replaces path, items and selection together. Answers from the service
// arrive as continuations on this object, so the state follows the answer and not the call.
void AppModel::save(const ServerProfile &profile, const QString &password)
{
    QList<ServerProfile> profiles = m_profiles;
    const auto existing = std::find_if(profiles.begin(), profiles.end(),
                                       [&](const ServerProfile &p) { return p.id == profile.id; });
    if (existing != profiles.end())
        *existing = profile;
    else
        profiles.append(profile);
    setProfiles(profiles);

    // The list in memory has changed and been announced by now; if the write fails, the password,
    // selection and status below are left alone.
    if (const Outcome<void> stored = m_deps.profileStore.save(m_profiles); !stored)
        return present(stored.error());
    // An empty password keeps the one stored before; blanks are a password like any other.
    if (!password.isEmpty()) {
        // Filed under the profile's id, so a new host or name still finds its password.
        if (const Outcome<void> stored = m_deps.keychainStore.save(password, profile.id); !stored)
            return present(stored.error());
    }
    setSelectedProfileID(profile.id);
    setStatus(QStringLiteral("Servidor guardado"));
}

void AppModel::deleteProfile(const ServerProfile &profile)
{
    m_deps.keychainStore.deletePassword(profile.id);
    QList<ServerProfile> profiles = m_profiles;
    profiles.removeIf([&](const ServerProfile &p) { return p.id == profile.id; });
    setProfiles(profiles);
    // A list that cannot be stored stays changed in memory; the user is not troubled with it.
    (void)m_deps.profileStore.save(m_profiles);
    // The selection must not name a profile that has left the list.
    if (m_selectedProfileID == profile.id)
        setSelectedProfileID(std::nullopt);
}

void AppModel::connect(const ServerProfile &profile, const QString &password)
{
    setConnectionState(ConnectionState::connecting());
    setStatus(QStringLiteral("Conectando con %1…").arg(profile.host));
    m_deps.service.connect(profile, password)
        .then(this, [this, profile](const Outcome<QString> &connected) {
            if (!connected) {
                setConnectionState(ConnectionState::disconnected());
                return present(connected.error());
            }
            setConnectionState(ConnectionState::connected(profile.username + u'@' + profile.host));
            m_connectedProfileID = profile.id;
            // Emptied before the first listing, which is not remembered either, so no step back
            // leads to a folder of an earlier server.
            setHistory({});
            load(connected.value(), false);
        });
}

void AppModel::connectSaved(const ServerProfile &profile)
{
    const std::optional<QString> password = m_deps.keychainStore.password(profile.id);
    // A missing password and an empty one are treated alike: no attempt is made.
    if (!password || password->isEmpty()) {
        // Not a failed command: the status line stays as it is.
        setErrorMessage(QStringLiteral("No hay una contraseña guardada para este servidor. "
                                       "Edita el perfil e introdúcela."));
        return;
    }
    connect(profile, *password);
}

void AppModel::disconnect()
{
    m_deps.service.disconnect().then(this, [this] {
        // Cleared only once the service has finished, so the old listing stays until then.
        setConnectionState(ConnectionState::disconnected());
        m_connectedProfileID.reset();
        setItems({});
        setHistory({});
        setSelection(std::nullopt);
        setStatus(QStringLiteral("Sin conexión"));
    });
}

QFuture<void> AppModel::load(const QString &path, bool remember)
{
    setStatus(QStringLiteral("Leyendo %1…").arg(path));
    return m_deps.service.list(path).then(
        this, [this, path, remember](const Outcome<QList<RemoteItem>> &listed) {
            if (!listed)
                return present(listed.error());
            // Compared now, when the listing arrives: an overlapping listing may have moved on.
            if (remember && path != m_currentPath)
                setHistory(m_history + QStringList{m_currentPath});
            // Set after the history took the old path: going from /a to /a/b with remember adds
            // /a, while listing /a again adds nothing.
            setCurrentPath(path);
            setItems(listed.value());
            setSelection(std::nullopt);
            setStatus(QStringLiteral("%1 elementos").arg(listed.value().size()));
        });
}
