#include "ProfileConnection.h"

#include "JumpHost.h"
#include "KnownHosts.h"

#include <algorithm>

namespace {

// A chain longer than this is a loop in the configuration (a bastion reached through itself).
constexpr int deepestChain = 8;

// For faults found while building, before anything is connected: there is no status to report, so
// the code is 0 and the text says it all.
Error invalid(const QString &text)
{
    return Error(Error::Domain::Ssh, 0, text);
}

// The files OpenSSH reads for a host: the user's (as the configuration names them, else the
// usual ones) and the system's.
QStringList knownHostsFiles(const SshConfig::Entry &entry)
{
    QStringList files;
    if (entry.userKnownHostsFiles != QStringList{QStringLiteral("none")})
        files = entry.userKnownHostsFiles;
    return files + KnownHosts::systemFiles();
}

// The keys of a key login: the named file alone, else what the configuration says (the
// agent, IdentitiesOnly, every IdentityFile in the file's order, read again at each
// connection, OpenSSH's usual files when it names none).
Outcome<void> useKeys(ConnectParameters &parameters, const SshConfig::Entry &entry,
                      const QString &keyFile)
{
    QString problem;
    const auto expanded = [&](const QString &path) {
        return entry.tokens.expandPath(path, &problem);
    };
    parameters.useKeys = true;
    for (const QString &file : entry.certificateFiles) {
        const std::optional<QString> path = expanded(file);
        if (!path)
            return invalid(QStringLiteral("CertificateFile «%1»: %2").arg(file, problem));
        parameters.certificateFiles << *path;
    }
    if (!keyFile.isEmpty()) {
        parameters.keyFile =
            SshConfig::expand(keyFile, parameters.host, parameters.username, parameters.port);
        return {};
    }
    parameters.identitiesOnly = entry.identitiesOnly;
    if (const QString &agent = entry.identityAgent; agent.isEmpty() || agent == u"SSH_AUTH_SOCK") {
        // The usual agent.
    } else if (agent.compare(u"none", Qt::CaseInsensitive) == 0) {
        parameters.agentSocket = QString();
    } else if (agent.startsWith(u'$')) {
        parameters.agentSocket = qEnvironmentVariable(agent.mid(1).toLocal8Bit().constData());
    } else {
        parameters.agentSocket = agent;
    }
    for (const QString &file : entry.identityFiles) {
        const std::optional<QString> path = expanded(file);
        if (!path)
            return invalid(QStringLiteral("IdentityFile «%1»: %2").arg(file, problem));
        parameters.identityFiles << *path;
    }
    return {};
}

Outcome<ConnectParameters> server(const QString &name, const SshConfig::Given &given,
                                  const SshConfig &config, int depth);

// How a server is reached: through its ProxyJump chain, whose last server is reached with the
// ones before it as its own chain (OpenSSH runs `ssh -J rest -W host:port last`) and whose
// first as the configuration says for it; else through its ProxyCommand.
Outcome<void> reachThrough(ConnectParameters &parameters, const SshConfig::Entry &entry,
                           const QString &jumps, const SshConfig &config, int depth)
{
    if (!jumps.isEmpty()) {
        if (depth >= deepestChain)
            return invalid(QStringLiteral("~/.ssh/config hace llegar a «%1» por demasiados "
                                          "servidores intermedios: uno se alcanza a través de "
                                          "sí mismo.")
                               .arg(entry.alias));
        QString wrong;
        const std::optional<QList<JumpHost>> hops = JumpHost::parseList(jumps, &wrong);
        if (!hops || hops->isEmpty())
            return invalid(QStringLiteral("«%1» no es un servidor intermedio válido: "
                                          "escríbelo como usuario@servidor:puerto.")
                               .arg(wrong.isEmpty() ? jumps.trimmed() : wrong));
        const JumpHost &last = hops->constLast();
        SshConfig::Given hop;
        hop.port = last.port;
        hop.user = last.user;
        if (hops->size() > 1)
            hop.proxyJump = jumps.left(jumps.lastIndexOf(u','));
        Outcome<ConnectParameters> reached = server(last.host, hop, config, depth + 1);
        if (!reached)
            return reached.error();
        parameters.jumps.push_back(std::move(reached).value());
        return {};
    }
    if (!entry.proxyCommand.isEmpty()) {
        const std::optional<QString> command = SshConfig::expandCommand(
            entry.proxyCommand, parameters.host, entry.alias, parameters.username, parameters.port);
        if (!command)
            return invalid(QStringLiteral("El servidor o el usuario de «%1» tiene caracteres "
                                          "que la orden ProxyCommand de ~/.ssh/config podría "
                                          "tomar por otra cosa: no se ejecuta.")
                               .arg(parameters.username + u'@' + entry.alias));
        parameters.proxyCommand = *command;
    }
    return {};
}

// The server a name stands for in the configuration: its HostName (lower case, as OpenSSH
// dials it and looks it up in known_hosts), port and user, and the known_hosts files.
ConnectParameters reaching(const SshConfig::Entry &entry)
{
    ConnectParameters parameters;
    parameters.host = entry.hostName;
    parameters.port = entry.tokens.port;
    parameters.username = entry.tokens.remoteUser;
    parameters.openSshKnownHostsFiles = knownHostsFiles(entry);
    return parameters;
}

// A jump host logs in as OpenSSH would: its own configuration, its keys and the agent, the
// local user's name unless one is given, reached as its own configuration says.
Outcome<ConnectParameters> server(const QString &name, const SshConfig::Given &given,
                                  const SshConfig &config, int depth)
{
    const SshConfig::Entry entry = config.forHost(name, given);
    if (!entry.problem.isEmpty())
        return invalid(entry.problem);
    ConnectParameters parameters = reaching(entry);
    if (const Outcome<void> keys = useKeys(parameters, entry, {}); !keys)
        return keys.error();
    parameters.passwordAfterKeys = true;
    if (const Outcome<void> routed =
            reachThrough(parameters, entry, entry.proxyJump, config, depth);
        !routed)
        return routed.error();
    return parameters;
}

} // namespace

namespace ProfileConnection {

Outcome<ConnectParameters> parameters(const ServerProfile &profile, const QString &password,
                                      const SshConfig &config)
{
    if (profile.port <= 0 || profile.port > 65535)
        return invalid(QStringLiteral("El puerto %1 no es válido: debe estar entre 1 y 65535.")
                           .arg(profile.port));
    // The profile's port and user stand, as ssh's -p and -l do; its jump host as -J.
    SshConfig::Given given;
    given.port = profile.port;
    given.user = profile.username;
    if (!profile.jumpHost.isEmpty())
        given.proxyJump = profile.jumpHost;
    const SshConfig::Entry entry = config.forHost(profile.host, given);
    if (!entry.problem.isEmpty())
        return invalid(entry.problem);
    ConnectParameters parameters = reaching(entry);
    parameters.username = profile.username;
    parameters.password = password;
    if (profile.authentication == ServerProfile::Authentication::key)
        if (const Outcome<void> keys = useKeys(parameters, entry, profile.keyFile); !keys)
            return keys.error();
    if (const Outcome<void> routed = reachThrough(parameters, entry, entry.proxyJump, config, 0);
        !routed)
        return routed.error();
    return parameters;
}

QString route(const ServerProfile &profile, const SshConfig &config)
{
    SshConfig::Given given;
    given.port = std::clamp<qint64>(profile.port, 1, 65535);
    given.user = profile.username;
    if (!profile.jumpHost.isEmpty())
        given.proxyJump = profile.jumpHost;
    const SshConfig::Entry entry = config.forHost(profile.host, given);
    if (!entry.problem.isEmpty())
        return entry.problem;
    // The name in another case is the same server.
    QString text =
        entry.hostName.compare(profile.host, Qt::CaseInsensitive) == 0 ? QString() : entry.hostName;
    QStringList hops;
    for (const QString &hop : entry.proxyJump.split(u',', Qt::SkipEmptyParts))
        hops << hop.trimmed();
    const QString through =
        !hops.isEmpty() ? QStringLiteral("a través de %1").arg(hops.join(QStringLiteral(" y ")))
        : !entry.proxyCommand.isEmpty() ? QStringLiteral("mediante ProxyCommand")
                                        : QString();
    // Only what the configuration says: a jump host of the profile's own is in the form.
    if (!profile.jumpHost.isEmpty() && text.isEmpty())
        return {};
    if (!through.isEmpty() && profile.jumpHost.isEmpty())
        text = text.isEmpty() ? profile.host + u' ' + through : text + u' ' + through;
    return text;
}

} // namespace ProfileConnection
