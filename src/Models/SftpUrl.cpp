#include "SftpUrl.h"

#include "RemoteName.h"

#include <QUrl>

namespace {

Error refused(const QString &text, const QString &why)
{
    return Error(Error::Domain::Ssh, 0,
                 QStringLiteral("No se puede abrir el enlace «%1»: %2").arg(text, why));
}

} // namespace

Outcome<SftpUrl> SftpUrl::parse(const QString &text)
{
    const QString shown = text.trimmed();
    const QUrl url(shown, QUrl::StrictMode);
    if (shown.isEmpty() || !url.isValid())
        return refused(shown, QStringLiteral("no es una dirección válida."));
    if (url.scheme().compare(QStringLiteral("sftp"), Qt::CaseInsensitive) != 0)
        return refused(shown, QStringLiteral("Quorvel solo abre enlaces sftp://."));
    SftpUrl parsed;
    parsed.host = url.host(QUrl::FullyDecoded);
    if (parsed.host.isEmpty())
        return refused(shown, QStringLiteral("no dice a qué servidor conectarse."));
    parsed.port = url.port(22);
    if (parsed.port < 1 || parsed.port > 65535)
        return refused(shown, QStringLiteral("el puerto debe ser un número entre 1 y 65535."));
    // "user;fingerprint=…" carries connection parameters after the name: the name alone
    // counts. Split where the link has a ";" of its own, before "%3B" becomes one, and decoded
    // here rather than by QUrl, which turns noncharacters (U+FFFE, U+FDD0…) into U+FFFD: a
    // user name is any UTF-8 text to SSH, and text() writes those as their bytes.
    const QString encodedUser = url.userName(QUrl::FullyEncoded).section(u';', 0, 0);
    parsed.user = QString::fromUtf8(QByteArray::fromPercentEncoding(encodedUser.toLatin1()));
    // Byte for byte: a name that is not UTF-8 comes back as the name it was.
    parsed.path = RemoteName::fromBytes(
        QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
    return parsed;
}

QString SftpUrl::text() const
{
    // Unreserved characters stay as they are; "/" separates the path's names.
    const QByteArray folderSeparator("/");
    QString hostPart = QString::fromLatin1(QUrl::toPercentEncoding(host, ":"));
    if (host.contains(u':'))
        hostPart = u'[' + hostPart + u']'; // an IPv6 address
    QString link = QStringLiteral("sftp://");
    if (!user.isEmpty())
        link += QString::fromLatin1(QUrl::toPercentEncoding(user)) + u'@';
    link += hostPart + u':' + QString::number(port);
    link += QString::fromLatin1(RemoteName::toBytes(path).toPercentEncoding(folderSeparator));
    return link;
}
