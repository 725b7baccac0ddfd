#include "SftpUrl.h"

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
    // "user;fingerprint=…" carries connection parameters after the name: the name alone counts.
    parsed.user = url.userName(QUrl::FullyDecoded).section(u';', 0, 0);
    parsed.path = url.path(QUrl::FullyDecoded);
    return parsed;
}
