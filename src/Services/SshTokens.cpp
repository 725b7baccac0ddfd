/*
 * Turns a value from the ssh configuration into its final text for one connection. expandPath
 * resolves a leading tilde and passes the result to expand, which walks it once and fills in
 * tokens from the fields, the static lookups of the local machine and connectionHash. The first
 * part it has to refuse ends the walk without a value. Nothing is cached: each call reads the
 * system and the fields as they are then.
 */
#include "SshTokens.h"

#include <QCryptographicHash>
#include <QDir>
#include <limits.h>
#include <pwd.h>
#include <unistd.h>

QString SshTokens::localUser()
{
    // The account database comes first, so changing USER does not alter %u; the variable serves
    // only when the uid has no entry.
    if (const passwd *entry = ::getpwuid(::getuid()))
        return QString::fromLocal8Bit(entry->pw_name);
    return qEnvironmentVariable("USER");
}

QString SshTokens::localHost()
{
    // The array is zeroed and gethostname is given one byte less than its size, so the name ends
    // in a zero even if it was cut.
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return QString::fromLocal8Bit(name);
}

QString SshTokens::homeFolder()
{
    return QDir::homePath();
}

QString SshTokens::tildeExpanded(const QString &path)
{
    if (!path.startsWith(u'~'))
        return path;
    const qsizetype slash = path.indexOf(u'/');
    // In "~ana/keys" the slash is at 4 and the name is "ana"; in "~/keys" and "~" it is empty, and
    // the user's own home is taken.
    const QString name = path.mid(1, slash < 0 ? -1 : slash - 1);
    QString home = homeFolder();
    if (!name.isEmpty()) {
        const passwd *entry = ::getpwnam(name.toLocal8Bit().constData());
        if (!entry)
            return path;
        home = QString::fromLocal8Bit(entry->pw_dir);
    }
    return slash < 0 ? home : home + path.mid(slash);
}

QString SshTokens::connectionHash() const
{
    const QByteArray text = (localHost() + host + QString::number(port) + remoteUser).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha1).toHex());
}

std::optional<QString> SshTokens::expand(const QString &text, QStringView allowed, bool variables,
                                         QString *problem) const
{
    const auto refuse = [&](const QString &why) -> std::optional<QString> {
        if (problem)
            *problem = why;
        return std::nullopt;
    };
    QString result;
    // Inserted values are not scanned again, so a percent sign inside a variable's value stays as
    // it is.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (variables && c == u'$' && i + 1 < text.size() && text.at(i + 1) == u'{') {
            const qsizetype close = text.indexOf(u'}', i + 2);
            if (close < 0)
                return refuse(QStringLiteral("«%1» no cierra su variable con «}».").arg(text));
            const QString name = text.mid(i + 2, close - i - 2);
            const QByteArray key = name.toLocal8Bit();
            if (name.isEmpty() || !qEnvironmentVariableIsSet(key.constData()))
                return refuse(
                    QStringLiteral("la variable de entorno ${%1} no tiene valor.").arg(name));
            result += qEnvironmentVariable(key.constData());
            // In "${HOME}/k" the brace closes at 6; the loop's own step then goes on at the slash.
            i = close;
            continue;
        }
        if (c != u'%') {
            result += c;
            continue;
        }
        if (i + 1 == text.size())
            return refuse(QStringLiteral("«%1» termina en «%».").arg(text));
        const QChar token = text.at(++i);
        if (token == u'%') {
            result += u'%';
            continue;
        }
        // Checked before the switch, so a token known below is still refused where the keyword
        // does not take it.
        if (!allowed.contains(token))
            return refuse(
                QStringLiteral("«%%1» no es un símbolo que se pueda usar aquí.").arg(token));
        switch (token.unicode()) {
        case 'C':
            result += connectionHash();
            break;
        case 'd':
            result += homeFolder();
            break;
        case 'h':
            result += host;
            break;
        case 'i':
            result += QString::number(::getuid());
            break;
        case 'k':
            result += keyAlias;
            break;
        case 'L':
            // "web.example.org" gives "web"; a name without a dot stays whole.
            result += localHost().section(u'.', 0, 0);
            break;
        case 'l':
            result += localHost();
            break;
        case 'n':
            result += original;
            break;
        case 'p':
            result += QString::number(port);
            break;
        case 'r':
            result += remoteUser;
            break;
        case 'u':
            result += localUser();
            break;
        default:
            return refuse(QStringLiteral("«%%1» no es un símbolo conocido.").arg(token));
        }
    }
    return result;
}

std::optional<QString> SshTokens::expandPath(const QString &path, QString *problem) const
{
    // The tilde goes first, so one that a token or variable puts at the start stays literal.
    return expand(tildeExpanded(path), pathTokens, true, problem);
}
