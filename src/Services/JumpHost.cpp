/*
 * Turns the text of a jump host list into users, hosts and ports. parseList splits at the commas
 * and hands each part to parse, which peels off the scheme, the user and the port and leaves the
 * host; parsePort reads the port. One bad part rejects the whole list.
 */
#include "JumpHost.h"

#include <netdb.h>

std::optional<int> JumpHost::parsePort(const QString &text)
{
    bool number = false;
    const qlonglong value = text.toLongLong(&number);
    // A number out of range, such as 70000, is refused here and not looked up as a service.
    if (number && !text.startsWith(u'+') && !text.startsWith(u' '))
        return value >= 1 && value <= 65535 ? std::optional(int(value)) : std::nullopt;
    if (text.isEmpty())
        return std::nullopt;
    if (const servent *service = ::getservbyname(text.toLocal8Bit().constData(), "tcp"))
        return int(ntohs(quint16(service->s_port)));
    return std::nullopt;
}

std::optional<JumpHost> JumpHost::parse(const QString &given)
{
    QString text = given.trimmed();
    if (text.startsWith(QStringLiteral("ssh://")))
        text = text.mid(6);
    JumpHost hop;
    // The last @ divides, so "a@b@host" gives the user "a@b".
    if (const qsizetype at = text.lastIndexOf(u'@'); at >= 0) {
        hop.user = text.left(at);
        text = text.mid(at + 1);
        if (hop.user.isEmpty())
            return std::nullopt;
    }
    QString port;
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        if (close < 0)
            return std::nullopt;
        // For "[::1]:2222" close is 4: the port text is ":2222" and the host "::1".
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
    if (!port.isEmpty()) {
        const std::optional<int> number = parsePort(port);
        if (!number)
            return std::nullopt;
        hop.port = *number;
    }
    if (hop.host.isEmpty() || hop.host.contains(u' ') || hop.user.contains(u' '))
        return std::nullopt;
    return hop;
}

std::optional<QList<JumpHost>> JumpHost::parseList(const QString &text, QString *wrong)
{
    QList<JumpHost> hops;
    // Empty parts are skipped: "a,,b" gives two hops, and an empty text gives an empty list, not a
    // failure.
    for (const QString &part : text.split(u',', Qt::SkipEmptyParts)) {
        const std::optional<JumpHost> hop = parse(part);
        if (!hop) {
            if (wrong)
                *wrong = part.trimmed();
            return std::nullopt;
        }
        hops << *hop;
    }
    return hops;
}
