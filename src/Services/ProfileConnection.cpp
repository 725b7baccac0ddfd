/*
 * Turns a saved profile and the configuration entry for its host into the parameters of one
 * connection, and into a short text on how the configuration alters the way there. `parameters`
 * checks the port, lets `reaching` settle address and known_hosts files, adds keys through
 * `useKeys`, then fills in either the jump hosts or the proxy command. Each jump entry is split by
 * `parseHop` and built by `hopParameters` from the same two helpers. `useKeys` takes host, user
 * and port from the parameters it completes, so `reaching` has to come first. No state is kept
 * between calls.
 */
#include "ProfileConnection.h"

#include "KnownHosts.h"

#include <QDir>
#include <algorithm>

namespace {

// What a jump entry says by itself. An empty user or a port of 0 is settled later by
// `hopParameters`.
struct Hop
{
    QString user;
    QString host;
    qint64 port = 0; // 0: not given
};

// One ProxyJump entry: "[user@]host[:port]", also as "ssh://[user@]host[:port]"; an IPv6
// address in brackets.
std::optional<Hop> parseHop(QString text)
{
    text = text.trimmed();
    if (text.startsWith(QStringLiteral("ssh://")))
        text = text.mid(6);
    Hop hop;
    // The last "@" divides, so a user name may hold one: "ana@corp@bastion:2222" gives the user
    // "ana@corp" and leaves "bastion:2222".
    if (const qsizetype at = text.lastIndexOf(u'@'); at >= 0) {
        hop.user = text.left(at);
        text = text.mid(at + 1);
    }
    QString port;
    // Brackets keep the colons of an IPv6 address apart from the one before the port. Without them
    // the first colon divides: "fe80::1" would leave ":1" as the port, which is no number, and the
    // entry is refused.
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        if (close < 0)
            return std::nullopt;
        // For "[::1]:2222" this takes ":2222" as the port and "::1" as the host; only a colon may
        // follow the bracket.
        port = text.mid(close + 1);
        text = text.mid(1, close - 1);
        if (!port.isEmpty() && !port.startsWith(u':'))
            return std::nullopt;
        port = port.mid(1);
    } else if (const qsizetype colon = text.indexOf(u':'); colon >= 0) {
        port = text.mid(colon + 1);
        text = text.left(colon);
    }
    hop.host = text;
    // "bastion:" has an empty port and counts as having none, while a written 0 is refused, so 0
    // can go on meaning "not given". The 64-bit number lets 70000 reach the range check instead of
    // wrapping.
    if (!port.isEmpty()) {
        bool ok = false;
        hop.port = port.toLongLong(&ok);
        if (!ok || hop.port < 1 || hop.port > 65535)
            return std::nullopt;
    }
    if (hop.host.isEmpty() || hop.host.contains(u' ') || hop.user.contains(u' '))
        return std::nullopt;
    return hop;
}

// The files OpenSSH reads for a host: the user's (as the configuration names them, else the
// usual ones) and the system's.
QStringList knownHostsFiles(const SshConfig::Entry &entry, const QString &host,
                            const QString &user, quint16 port)
{
    QStringList files;
    // Three cases: no setting gives the usual files, "none" gives no user files, and anything else
    // is a list separated by spaces. The system's files are added in all three.
    if (entry.userKnownHostsFile.isEmpty())
        files = KnownHosts::defaultUserFiles();
    else if (entry.userKnownHostsFile.compare(u"none", Qt::CaseInsensitive) != 0)
        for (const QString &file : entry.userKnownHostsFile.split(u' ', Qt::SkipEmptyParts))
            files << SshConfig::expand(file, host, user, port);
    return files + KnownHosts::systemFiles();
}

// The keys of a key login: the named file alone, else what the configuration says (the
// agent, IdentitiesOnly, every IdentityFile in the file's order, read again at each
// connection), else the usual files in ~/.ssh.
void useKeys(ConnectParameters &parameters, const SshConfig::Entry &entry, const QString &keyFile)
{
    // The host is the one `reaching` resolved, not the name in the profile. The references stay
    // good because only other fields are written below.
    const QString &host = parameters.host;
    const QString &user = parameters.username;
    const quint16 port = parameters.port;
    parameters.useKeys = true;
    for (const QString &file : entry.certificateFiles)
        parameters.certificateFiles << SshConfig::expand(file, host, user, port);
    // Returning here leaves the agent, IdentitiesOnly and identity file fields as they were
    // constructed. The certificates added above still apply.
    if (!keyFile.isEmpty()) {
        parameters.keyFile = SshConfig::expand(keyFile, host, user, port);
        return;
    }
    parameters.identitiesOnly = entry.identitiesOnly;
    if (const QString &agent = entry.identityAgent;
        agent.isEmpty() || agent == u"SSH_AUTH_SOCK") {
        // The usual agent.
    } else if (agent.compare(u"none", Qt::CaseInsensitive) == 0) {
        parameters.agentSocket = QString();
    } else if (agent.startsWith(u'$')) {
        // The name after "$" is looked up in the environment; a variable that is not set gives an
        // empty text, as "none" does.
        parameters.agentSocket = qEnvironmentVariable(agent.mid(1).toLocal8Bit().constData());
    } else {
        parameters.agentSocket = SshConfig::expand(agent, host, user, port);
    }
    for (const QString &file : entry.identityFiles)
        parameters.identityFiles << SshConfig::expand(file, host, user, port);
    // Only when the configuration names no key. The files are listed without looking whether they
    // exist.
    if (parameters.identityFiles.isEmpty())
        for (const char *name : {"id_ed25519", "id_ecdsa", "id_rsa"})
            parameters.identityFiles
                << QDir::homePath() + QStringLiteral("/.ssh/") + QString::fromLatin1(name);
}

// The server that `given` names for the configuration, its port and user, and the known_hosts
// files that speak of it.
ConnectParameters reaching(const QString &given, quint16 port, const QString &user,
                           const SshConfig::Entry &entry)
{
    ConnectParameters parameters;
    parameters.port = port;
    parameters.username = user;
    // HostName is expanded with the name as given, since the real host is what is being worked
    // out; the known_hosts paths are then expanded with the result.
    parameters.host = entry.hostName.isEmpty()
                          ? given
                          : SshConfig::expand(entry.hostName, given, user, port);
    parameters.openSshKnownHostsFiles = knownHostsFiles(entry, parameters.host, user, port);
    return parameters;
}

// A jump host logs in as OpenSSH would: its own configuration, its keys and the agent, the
// local user's name unless one is given.
ConnectParameters hopParameters(const Hop &hop, const SshConfig &config)
{
    const SshConfig::Entry entry = config.forHost(hop.host);
    // The entry's own port goes before the configuration's, and 22 comes last: "bastion:2200"
    // stays at 2200 even if the configuration says 2222. `parseHop` has already bounded a given
    // port, so narrowing it loses nothing.
    ConnectParameters parameters = reaching(
        hop.host, quint16(hop.port ? hop.port : entry.port ? entry.port : 22),
        !hop.user.isEmpty() ? hop.user : !entry.user.isEmpty() ? entry.user : SshConfig::localUser(),
        entry);
    // The empty key file makes `useKeys` go on to the configuration's agent and keys instead of
    // stopping at one named file.
    useKeys(parameters, entry, {});
    parameters.passwordAfterKeys = true;
    return parameters;
}

// For faults found while building, before anything is connected: there is no status to report, so
// the code is 0 and the text says it all.
Error invalid(const QString &text)
{
    return Error(Error::Domain::Ssh, 0, text);
}

} // namespace

namespace ProfileConnection {

Outcome<ConnectParameters> parameters(const ServerProfile &profile, const QString &password,
                                      const SshConfig &config)
{
    // Checked before the port is narrowed to 16 bits, where 65537 would turn into 1.
    if (profile.port <= 0 || profile.port > 65535)
        return invalid(QStringLiteral("El puerto %1 no es válido: debe estar entre 1 y 65535.")
                           .arg(profile.port));
    const SshConfig::Entry entry = config.forHost(profile.host);
    ConnectParameters parameters =
        reaching(profile.host, quint16(profile.port), profile.username, entry);
    parameters.password = password;
    if (profile.authentication == ServerProfile::Authentication::key)
        useKeys(parameters, entry, profile.keyFile);

    // Jump hosts from either source also rule out ProxyCommand, which is looked at only when this
    // text is empty.
    const QString jumps = profile.jumpHost.isEmpty() ? entry.proxyJump : profile.jumpHost;
    if (!jumps.isEmpty()) {
        // Hops are kept in the order written. One bad entry refuses the whole connection, because
        // leaving it out would take a route nobody asked for.
        for (const QString &text : jumps.split(u',', Qt::SkipEmptyParts)) {
            const std::optional<Hop> hop = parseHop(text);
            if (!hop)
                return invalid(QStringLiteral("«%1» no es un servidor intermedio válido: "
                                              "escríbelo como usuario@servidor:puerto.")
                                   .arg(text.trimmed()));
            parameters.jumps.push_back(hopParameters(*hop, config));
        }
    } else if (!entry.proxyCommand.isEmpty()) {
        // The command is given both the resolved host and the name as saved. When it cannot be
        // expanded the attempt ends with an error and does not fall back to a direct connection.
        const std::optional<QString> command =
            SshConfig::expandCommand(entry.proxyCommand, parameters.host, profile.host,
                                     profile.username, parameters.port);
        if (!command)
            return invalid(QStringLiteral("El servidor o el usuario de «%1» tiene caracteres "
                                          "que la orden ProxyCommand de ~/.ssh/config podría "
                                          "tomar por otra cosa: no se ejecuta.")
                               .arg(profile.username + u'@' + profile.host));
        parameters.proxyCommand = *command;
    }
    return parameters;
}

QString route(const ServerProfile &profile, const SshConfig &config)
{
    const SshConfig::Entry entry = config.forHost(profile.host);
    // Stays empty when HostName is missing or repeats the profile's host. There is no error to
    // return here, so a port out of range is clamped: 70000 is expanded as 65535.
    QString text = entry.hostName.isEmpty() || entry.hostName == profile.host
                       ? QString()
                       : SshConfig::expand(entry.hostName, profile.host, profile.username,
                                           quint16(std::clamp<qint64>(profile.port, 1, 65535)));
    const QString jumps = profile.jumpHost.isEmpty() ? entry.proxyJump : profile.jumpHost;
    QStringList hops;
    for (const QString &hop : jumps.split(u',', Qt::SkipEmptyParts))
        hops << hop.trimmed();
    const QString through =
        !hops.isEmpty()                   ? QStringLiteral("a través de %1").arg(hops.join(QStringLiteral(" y ")))
        : !entry.proxyCommand.isEmpty() ? QStringLiteral("mediante ProxyCommand")
                                          : QString();
    // Only what the configuration says: a jump host of the profile's own is in the form.
    if (!profile.jumpHost.isEmpty() && text.isEmpty())
        return {};
    // With ProxyJump "bastion" and no HostName, the host "web" gives "web a través de bastion".
    // When the profile has its own jump host, only the HostName part is returned.
    if (!through.isEmpty() && profile.jumpHost.isEmpty())
        text = text.isEmpty() ? profile.host + u' ' + through : text + u' ' + through;
    return text;
}

} // namespace ProfileConnection
