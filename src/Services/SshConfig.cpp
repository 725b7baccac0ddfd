/*
 * Turns OpenSSH configuration text into an ordered list of blocks and answers lookups from it.
 * parse starts with a block that applies to every host, then take adds blocks and options line by
 * line, calling include, which calls take again for each file it opens. Lookups walk the blocks in
 * that order, so file order decides which value wins. Next to the blocks, m_seen holds the paths
 * looked at with their modification times, which changedOnDisk compares with the disk. The two
 * expand functions work on values as they were written and keep no state.
 */
#include "SshConfig.h"

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <pwd.h>
#include <unistd.h>

namespace {

// OpenSSH follows Include this deep, no deeper: a file that includes itself ends there.
constexpr int includeDepth = 16;

// A line as OpenSSH splits it: the keyword ends at a blank or an "=", and one "=" with blanks
// around it may stand between keyword and value ("HostName = 10.0.0.7"). The arguments are
// split at blanks; double quotes keep blanks inside one.
QStringList words(const QString &line)
{
    QStringList result;
    qsizetype i = 0;
    while (i < line.size() && !line.at(i).isSpace() && line.at(i) != u'=')
        ++i;
    result << line.left(i);
    while (i < line.size() && line.at(i).isSpace())
        ++i;
    // A single "=" is skipped, so "Port=22" and "Port = 22" both give "Port" and "22", while a
    // second "=" would become part of the value.
    if (i < line.size() && line.at(i) == u'=')
        ++i;
    QString current;
    bool quoted = false;
    // Tells an argument that has begun from a gap between blanks: a pair of quotes with nothing
    // inside still counts as an empty argument, whereas several blanks in a row add nothing.
    bool any = false;
    for (const QChar c : line.mid(i)) {
        if (c == u'"') {
            quoted = !quoted;
            any = true;
            continue;
        }
        if (!quoted && c.isSpace()) {
            if (any)
                result << current;
            current.clear();
            any = false;
            continue;
        }
        current += c;
        any = true;
    }
    if (any)
        result << current;
    return result;
}

// OpenSSH's patterns: "*" any run of characters, "?" one character.
bool globMatches(const QString &pattern, const QString &text)
{
    // Escaping comes first so that dots and the like stay literal, and then the escaped wildcards
    // are turned back into expressions: "10.0.?.*" becomes "10\.0\...\..*" without its literal
    // dots losing their backslash. The anchors make the pattern cover the whole text, so "web"
    // does not match "web1".
    const QRegularExpression expression(
        QRegularExpression::anchoredPattern(
            QRegularExpression::escape(pattern)
                .replace(QStringLiteral("\\*"), QStringLiteral(".*"))
                .replace(QStringLiteral("\\?"), QStringLiteral("."))),
        QRegularExpression::CaseInsensitiveOption);
    return expression.match(text).hasMatch();
}

} // namespace

QString SshConfig::localUser()
{
    // The account database is asked first; the environment variable serves when it has no entry
    // for this user id.
    if (const passwd *entry = ::getpwuid(::getuid()))
        return QString::fromLocal8Bit(entry->pw_name);
    return qEnvironmentVariable("USER");
}

SshConfig SshConfig::parse(const QByteArray &text)
{
    SshConfig config;
    // Options written before the first Host land in this block. Its empty pattern list makes
    // matches accept it for any host, and its presence means m_blocks.last() in take has a block
    // to refer to.
    config.m_blocks.append(Block{});
    config.take(text, 0);
    return config;
}

// Appends to the last block, which may have been opened by another file: that is how an included
// file's options join the Host around its Include, and how a Host inside it stays in force after
// the Include returns.
void SshConfig::take(const QByteArray &text, int depth)
{
    for (const QByteArray &raw : text.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        QStringList parts = words(line);
        // A line that begins with "=" has an empty keyword and is dropped here.
        if (parts.isEmpty() || parts.first().isEmpty())
            continue;
        const QString keyword = parts.takeFirst().toLower();
        if (keyword == u"host") {
            m_blocks.append(Block{parts, false, {}});
        } else if (keyword == u"match") {
            // The block is kept although it never applies: it collects the options below it, which
            // would otherwise be added to the Host before it.
            m_blocks.append(Block{{}, true, {}});
        } else if (keyword == u"include") {
            // The included lines count where the Include stands, inside the block around it;
            // a Host line in them starts a block of its own, as in OpenSSH.
            include(parts, depth + 1);
        } else if (keyword == u"proxycommand") {
            // A command line: kept as written, quotes and all, for the shell.
            static const QRegularExpression keywordAndEquals(
                QStringLiteral("^\\S+?(\\s*=\\s*|\\s+)"));
            // Cuts off the keyword and its separator by length, taken from the trimmed line: for
            // "ProxyCommand = ssh -W %h:%p gw" the match is "ProxyCommand = ", 15 characters, and
            // the rest is stored.
            const QString command = line.mid(keywordAndEquals.match(line).capturedLength());
            if (!command.isEmpty())
                m_blocks.last().options.append({keyword, command});
        } else if (!parts.isEmpty()) {
            // Several arguments become one value with single blanks between them, their quotes
            // already removed by words.
            m_blocks.last().options.append({keyword, parts.join(u' ')});
        }
    }
}

void SshConfig::include(const QStringList &patterns, int depth)
{
    // The file given to parse has depth 0 and what it includes has depth 1, so files down to depth
    // 16 are read and an Include inside those is ignored.
    if (depth > includeDepth)
        return;
    const QString sshFolder = QDir::homePath() + QStringLiteral("/.ssh");
    for (QString pattern : patterns) {
        if (pattern == u"~" || pattern.startsWith(QStringLiteral("~/")))
            pattern = QDir::homePath() + pattern.mid(1);
        else if (!pattern.startsWith(u'/'))
            pattern = sshFolder + u'/' + pattern;
        const qsizetype slash = pattern.lastIndexOf(u'/');
        const QString folder = pattern.left(slash);
        const QString name = pattern.mid(slash + 1);
        // Globs in the file's name, matched in name order as glob(3) gives them.
        QStringList files;
        if (name.contains(u'*') || name.contains(u'?') || name.contains(u'[')) {
            // A new file that fits the glob is not in m_seen yet; the folder's own modification
            // time is what reveals it.
            remember(folder);
            for (const QString &found :
                 QDir(folder).entryList({name}, QDir::Files | QDir::Hidden, QDir::Name))
                files << folder + u'/' + found;
        } else {
            files << pattern;
        }
        for (const QString &path : std::as_const(files)) {
            // Recorded before the file is opened, so a path that is missing or unreadable is
            // watched too, and a change made while reading shows up later as a difference.
            remember(path);
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                take(file.read(1024 * 1024), depth);
        }
    }
}

SshConfig SshConfig::read(const QString &path)
{
    QFile file(path);
    SshConfig config;
    // A configuration is small; anything huge is not one.
    if (file.open(QIODevice::ReadOnly))
        config = parse(file.read(1024 * 1024));
    // Has to follow the parsing, since the assignment above replaces the whole object, m_seen
    // included. When the file can't be opened, the result has no blocks but still notices when the
    // file appears.
    config.remember(path);
    return config;
}

void SshConfig::remember(const QString &path)
{
    const QFileInfo info(path);
    // A null time stands for a missing path; changedOnDisk builds its value in the same way, so
    // creation and removal both count as a change.
    m_seen.append({path, info.exists() ? info.lastModified() : QDateTime()});
}

bool SshConfig::changedOnDisk() const
{
    return std::any_of(m_seen.cbegin(), m_seen.cend(), [](const auto &seen) {
        const QFileInfo info(seen.first);
        return (info.exists() ? info.lastModified() : QDateTime()) != seen.second;
    });
}

QString SshConfig::defaultPath()
{
    return QDir::homePath() + QStringLiteral("/.ssh/config");
}

// A matching negation rejects the host at once, wherever it stands in the list, and negations
// alone never accept one. With "*.lan !db.lan", web.lan matches and db.lan does not; with just
// "!db.lan", neither does.
bool SshConfig::matches(const Block &block, const QString &host)
{
    if (block.match)
        return false;
    if (block.patterns.isEmpty())
        return true;
    bool positive = false;
    for (const QString &pattern : block.patterns) {
        if (pattern.startsWith(u'!')) {
            if (globMatches(pattern.mid(1), host))
                return false;
        } else if (globMatches(pattern, host)) {
            positive = true;
        }
    }
    return positive;
}

SshConfig::Entry SshConfig::forHost(const QString &host) const
{
    Entry entry;
    entry.alias = host;
    // These flags record that a keyword was met, which the entry itself can't show:
    // "IdentitiesOnly no" leaves the same false as no line at all, yet a later "yes" must not
    // override it.
    bool seenIdentitiesOnly = false;
    bool seenProxy = false;
    // Patterns are compared with the name asked for, even after a HostName has been found.
    for (const Block &block : m_blocks) {
        if (!matches(block, host))
            continue;
        for (const auto &[keyword, value] : block.options) {
            if (keyword == u"hostname" && entry.hostName.isEmpty())
                entry.hostName = value;
            else if (keyword == u"port" && entry.port == 0)
                entry.port = value.toLongLong();
            else if (keyword == u"user" && entry.user.isEmpty())
                entry.user = value;
            else if (keyword == u"identityfile")
                entry.identityFiles << value;
            else if (keyword == u"identitiesonly" && !seenIdentitiesOnly) {
                seenIdentitiesOnly = true;
                entry.identitiesOnly = value.compare(u"yes", Qt::CaseInsensitive) == 0;
            } else if (keyword == u"identityagent" && entry.identityAgent.isEmpty())
                entry.identityAgent = value;
            else if (keyword == u"userknownhostsfile" && entry.userKnownHostsFile.isEmpty())
                entry.userKnownHostsFile = value;
            else if (keyword == u"certificatefile")
                entry.certificateFiles << value;
            else if ((keyword == u"proxyjump" || keyword == u"proxycommand") && !seenProxy) {
                // Whichever of the two comes first wins, as in OpenSSH.
                seenProxy = true;
                // "none" leaves both proxy fields empty, but with seenProxy already set a proxy
                // from a later block, such as "Host *", is not picked up.
                if (value.compare(u"none", Qt::CaseInsensitive) == 0)
                    continue;
                (keyword == u"proxyjump" ? entry.proxyJump : entry.proxyCommand) = value;
            }
        }
    }
    return entry;
}

std::optional<QString> SshConfig::expandCommand(const QString &command, const QString &host,
                                               const QString &given, const QString &remoteUser,
                                               quint16 port)
{
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9._@:\\[\\]+~-]*$"));
    QString result;
    for (qsizetype i = 0; i < command.size(); ++i) {
        // A "%" at the very end has no token after it and is copied as it is.
        if (command.at(i) != u'%' || i + 1 == command.size()) {
            result += command.at(i);
            continue;
        }
        // Moves past the token letter, so the inserted value is not scanned for tokens itself.
        // "ssh -W %h:%p gw" with db.lan and 22 gives "ssh -W db.lan:22 gw"; an unknown "%x" stays
        // "%x".
        const QChar token = command.at(++i);
        QString value;
        if (token == u'h')
            value = host;
        else if (token == u'n')
            value = given;
        else if (token == u'r')
            value = remoteUser;
        else if (token == u'p')
            value = QString::number(port);
        else if (token == u'%')
            value = QStringLiteral("%");
        else
            value = u'%' + QString(token);
        // Only names the command uses are checked: a host of "a;b" refuses a command with %h, but
        // not one that lacks it. The port comes from a number and needs no check.
        if ((token == u'h' || token == u'n' || token == u'r') && !safe.match(value).hasMatch())
            return std::nullopt;
        result += value;
    }
    return result;
}

QList<SshConfig::Entry> SshConfig::concreteHosts() const
{
    QList<Entry> entries;
    QStringList seen;
    // "Host web db" gives two entries. Each is resolved by forHost over all blocks, so it also
    // carries values from "Host *", and a name repeated in a later block is listed once.
    for (const Block &block : m_blocks)
        for (const QString &pattern : block.patterns) {
            if (pattern.contains(u'*') || pattern.contains(u'?') || pattern.startsWith(u'!') ||
                seen.contains(pattern))
                continue;
            seen << pattern;
            entries << forHost(pattern);
        }
    return entries;
}

QString SshConfig::expand(const QString &path, const QString &host, const QString &remoteUser,
                          quint16 port)
{
    QString result;
    QString text = path;
    // Only the user's own home is handled; "~name/key" keeps its "~".
    if (text == u"~" || text.startsWith(QStringLiteral("~/")))
        text = QDir::homePath() + text.mid(1);
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) != u'%' || i + 1 == text.size()) {
            result += text.at(i);
            continue;
        }
        const QChar token = text.at(++i);
        if (token == u'h')
            result += host;
        else if (token == u'u')
            result += localUser();
        else if (token == u'r')
            result += remoteUser;
        else if (token == u'p')
            result += QString::number(port);
        else if (token == u'd')
            result += QDir::homePath();
        else if (token == u'%')
            result += u'%';
        else
            result += u'%' + token;
    }
    return result;
}
