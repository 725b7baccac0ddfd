// SshConfig: what the lines say for one host, read as OpenSSH's readconf.c reads them.
#include "JumpHost.h"
#include "SshConfig.h"
#include "SshMatch.h"

namespace {

// What ssh holds while it reads: a keyword once set keeps its first value; the lists add up.
struct Options
{
    std::optional<QString> hostName;
    std::optional<qint64> port;
    std::optional<QString> user;
    QStringList identityFiles;
    QStringList certificateFiles;
    std::optional<bool> identitiesOnly;
    std::optional<QString> identityAgent;
    std::optional<QStringList> knownHostsFiles;
    std::optional<QString> hostKeyAlias;
    // Each may be "none"; a ProxyJump also sets ProxyCommand "none", so the first of the two
    // wins.
    std::optional<QString> proxyJump;
    std::optional<QString> proxyCommand;
    std::optional<QString> canonicalize;
    bool wantFinal = false;
    QString problem;
};

template <typename T> void first(std::optional<T> &option, const T &value)
{
    if (!option)
        option = value;
}

void once(QStringList &list, const QString &value)
{
    // The same file named by two blocks is offered once, as written.
    if (!list.contains(value))
        list << value;
}

QString where(const QString &file, int number)
{
    QString shown = file;
    if (shown.startsWith(SshTokens::homeFolder() + u'/'))
        shown = u'~' + shown.mid(SshTokens::homeFolder().size());
    return QStringLiteral("%1, línea %2").arg(shown).arg(number);
}

} // namespace

class SshConfig::Pass
{
public:
    Pass(const SshConfig &config, Options &options, QString host, QString original, bool finalPass)
        : m_config(config), m_options(options), m_host(std::move(host)),
          m_original(std::move(original)), m_final(finalPass)
    {}

    void run(const std::vector<Line> &lines, bool &active, bool neverMatch)
    {
        for (const Line &line : lines) {
            if (line.keyword == u"host") {
                active = false;
                if (neverMatch)
                    continue;
                for (QString pattern : line.arguments) {
                    const bool negated = pattern.startsWith(u'!');
                    if (negated)
                        pattern.remove(0, 1);
                    // Compared as given, case and all.
                    if (SshMatch::matchPattern(m_host, pattern)) {
                        if (negated) {
                            active = false;
                            break;
                        }
                        active = true;
                    }
                }
            } else if (line.keyword == u"match") {
                const SshMatch::Result result = SshMatch::evaluate(line.rest, matchContext());
                if (result.wantsFinal)
                    m_options.wantFinal = true;
                if (!result.problem.isEmpty() && m_options.problem.isEmpty())
                    m_options.problem =
                        where(line.file, line.number) + QStringLiteral(": ") + result.problem;
                active = !neverMatch && result.matches;
            } else if (line.keyword == u"include") {
                // The included lines start under the block that holds the Include, which they
                // cannot turn on when it is off; after them that block goes on.
                const bool outer = active;
                for (const std::vector<Line> &file : line.included) {
                    run(file, active, neverMatch || !outer);
                    active = outer;
                }
            } else if (active) {
                apply(line);
            }
        }
    }

private:
    SshMatch::Context matchContext() const
    {
        SshMatch::Context context;
        // What OpenSSH calls the host at this point: the final pass's resolved name, else
        // HostName so far with %h expanded, else the name as given.
        context.host = m_final ? m_host : m_original;
        if (!m_final && m_options.hostName) {
            SshTokens hostToken;
            hostToken.host = m_original;
            context.host =
                hostToken.expand(*m_options.hostName, u"h", false).value_or(context.host);
        }
        context.originalHost = m_original;
        context.user = m_options.user.value_or(SshTokens::localUser());
        context.finalPass = m_final;
        context.tokens.host = context.host;
        context.tokens.original = m_original;
        context.tokens.keyAlias = m_options.hostKeyAlias.value_or(context.host);
        context.tokens.remoteUser = context.user;
        context.tokens.port = quint16(m_options.port.value_or(22));
        context.execTimeout = m_config.m_commandTimeout;
        return context;
    }

    void apply(const Line &line)
    {
        const QString &keyword = line.keyword;
        const QString value = line.arguments.value(0);
        if (keyword == u"hostname") {
            first(m_options.hostName, value);
        } else if (keyword == u"port") {
            if (const std::optional<int> port = JumpHost::parsePort(value))
                first(m_options.port, qint64(*port));
        } else if (keyword == u"user") {
            first(m_options.user, value);
        } else if (keyword == u"identityfile") {
            once(m_options.identityFiles, value);
        } else if (keyword == u"certificatefile") {
            once(m_options.certificateFiles, value);
        } else if (keyword == u"identitiesonly") {
            first(m_options.identitiesOnly, value.compare(u"yes", Qt::CaseInsensitive) == 0 ||
                                                value.compare(u"true", Qt::CaseInsensitive) == 0);
        } else if (keyword == u"identityagent") {
            first(m_options.identityAgent, value);
        } else if (keyword == u"userknownhostsfile") {
            first(m_options.knownHostsFiles, line.arguments);
        } else if (keyword == u"hostkeyalias") {
            first(m_options.hostKeyAlias, value.toLower());
        } else if (keyword == u"canonicalizehostname") {
            first(m_options.canonicalize, value.toLower());
        } else if (keyword == u"proxyjump") {
            if (m_options.proxyJump || m_options.proxyCommand)
                return;
            // OpenSSH cuts a ProxyJump at its first "#", wherever it stands.
            const QString jumps = line.rest.section(u'#', 0, 0).trimmed();
            m_options.proxyJump = jumps;
            if (jumps.compare(u"none", Qt::CaseInsensitive) != 0)
                m_options.proxyCommand = QStringLiteral("none");
        } else if (keyword == u"proxycommand") {
            // A command line for the shell, kept as written, quotes, "#" and all.
            if (!m_options.proxyJump && !line.rest.isEmpty())
                first(m_options.proxyCommand, line.rest);
        }
    }

    const SshConfig &m_config;
    Options &m_options;
    const QString m_host;     // what Host lines are compared with
    const QString m_original; // the name as given
    const bool m_final;
};

SshConfig::Entry SshConfig::forHost(const QString &host) const
{
    return forHost(host, Given());
}

SshConfig::Entry SshConfig::forHost(const QString &host, const Given &given) const
{
    Options options;
    if (given.port > 0)
        options.port = given.port;
    if (!given.user.isEmpty())
        options.user = given.user;
    if (given.proxyJump) {
        options.proxyJump = *given.proxyJump;
        options.proxyCommand = QStringLiteral("none");
    }
    bool active = true;
    Pass(*this, options, host, host, false).run(m_lines, active, false);

    Entry entry;
    entry.alias = host;
    QString problem = m_problems.value(0);
    // HostName takes %h (and %%) only; the name is then lower case, as OpenSSH dials it.
    QString resolved = host;
    if (options.hostName) {
        SshTokens hostToken;
        hostToken.host = host;
        QString why;
        if (const std::optional<QString> name =
                hostToken.expand(*options.hostName, u"h", false, &why))
            resolved = *name;
        else if (problem.isEmpty())
            problem = QStringLiteral("HostName de «%1»: %2").arg(host, why);
    }
    resolved = resolved.toLower();
    if (options.canonicalize && *options.canonicalize != u"no" && *options.canonicalize != u"false")
        options.wantFinal = true;
    if (options.wantFinal) {
        // Read again for the resolved name: Host lines now see it, and Match final and
        // canonical hold.
        options.hostName = resolved;
        active = true;
        Pass(*this, options, resolved, host, true).run(m_lines, active, false);
    }
    if (problem.isEmpty())
        problem = options.problem;

    entry.hostName = resolved;
    entry.port = options.port.value_or(0);
    entry.user = options.user.value_or(QString());
    entry.tokens.host = resolved;
    entry.tokens.original = host;
    entry.tokens.keyAlias = options.hostKeyAlias.value_or(host);
    entry.tokens.remoteUser = options.user.value_or(SshTokens::localUser());
    entry.tokens.port = quint16(options.port.value_or(22));

    entry.identityFiles = options.identityFiles;
    if (entry.identityFiles.isEmpty())
        // What ssh tries when nothing is named, in its order.
        for (const char *name : {"id_rsa", "id_ecdsa", "id_ecdsa_sk", "id_ed25519", "id_ed25519_sk",
                                 "id_xmss", "id_dsa"})
            entry.identityFiles << QStringLiteral("~/.ssh/") + QString::fromLatin1(name);
    entry.certificateFiles = options.certificateFiles;
    entry.identitiesOnly = options.identitiesOnly.value_or(false);
    const auto expandPath = [&](const QString &path) {
        QString why;
        const std::optional<QString> expanded = entry.tokens.expandPath(path, &why);
        if (!expanded && problem.isEmpty())
            problem = QStringLiteral("«%1» de ~/.ssh/config: %2").arg(path, why);
        return expanded.value_or(path);
    };
    if (options.identityAgent)
        entry.identityAgent = expandPath(*options.identityAgent);
    for (const QString &file : options.knownHostsFiles.value_or(QStringList{
             QStringLiteral("~/.ssh/known_hosts"), QStringLiteral("~/.ssh/known_hosts2")}))
        entry.userKnownHostsFiles << expandPath(file);
    if (options.proxyJump && options.proxyJump->compare(u"none", Qt::CaseInsensitive) != 0)
        entry.proxyJump = *options.proxyJump;
    if (options.proxyCommand && options.proxyCommand->compare(u"none", Qt::CaseInsensitive) != 0)
        entry.proxyCommand = *options.proxyCommand;
    entry.problem = problem;
    return entry;
}
