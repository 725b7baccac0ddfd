#include "SshConfig.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <pwd.h>
#include <unistd.h>

namespace {

// A line's words: split at blanks or one "=", double quotes keep blanks inside a word.
QStringList words(const QString &line)
{
    QStringList result;
    QString current;
    bool quoted = false;
    bool any = false;
    for (const QChar c : line) {
        if (c == u'"') {
            quoted = !quoted;
            any = true;
            continue;
        }
        if (!quoted && (c.isSpace() || (c == u'=' && result.isEmpty()))) {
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
    const QRegularExpression expression(
        QRegularExpression::anchoredPattern(
            QRegularExpression::escape(pattern)
                .replace(QStringLiteral("\\*"), QStringLiteral(".*"))
                .replace(QStringLiteral("\\?"), QStringLiteral("."))),
        QRegularExpression::CaseInsensitiveOption);
    return expression.match(text).hasMatch();
}

QString localUser()
{
    if (const passwd *entry = ::getpwuid(::getuid()))
        return QString::fromLocal8Bit(entry->pw_name);
    return qEnvironmentVariable("USER");
}

} // namespace

SshConfig SshConfig::parse(const QByteArray &text)
{
    SshConfig config;
    config.m_blocks.append(Block{});
    for (const QByteArray &raw : text.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        QStringList parts = words(line);
        if (parts.isEmpty())
            continue;
        const QString keyword = parts.takeFirst().toLower();
        if (keyword == u"host") {
            config.m_blocks.append(Block{parts, false, {}});
        } else if (keyword == u"match") {
            config.m_blocks.append(Block{{}, true, {}});
        } else if (!parts.isEmpty()) {
            config.m_blocks.last().options.append({keyword, parts.join(u' ')});
        }
    }
    return config;
}

SshConfig SshConfig::read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A configuration is small; anything huge is not one.
    return parse(file.read(1024 * 1024));
}

QString SshConfig::defaultPath()
{
    return QDir::homePath() + QStringLiteral("/.ssh/config");
}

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
            else if (keyword == u"identityfile") {
                entry.identityFiles << value;
                if (!block.patterns.isEmpty())
                    entry.ownIdentityFiles << value;
            }
        }
    }
    return entry;
}

QList<SshConfig::Entry> SshConfig::concreteHosts() const
{
    QList<Entry> entries;
    QStringList seen;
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
