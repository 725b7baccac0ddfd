/*
 * Builds the errors the SSH and SFTP code hands back: a domain, a numeric code and a Spanish text
 * to show. Nothing here keeps state or acts on the connection; each function only turns its
 * arguments into an Error. Failures of connecting, login, host keys and commands go in the Ssh
 * domain, while SFTP statuses and the state of the SFTP conversation go in the Sftp domain. Server
 * text passes through said, and the paths of SFTP statuses through shownPath, before they join a
 * message.
 */
#include "LibsshErrors.h"

#include "Platform/SystemError.h"
#include "Services/ServerPrompts.h"
#include "SftpMessages.h"

#include <QRegularExpression>
#include <QStringList>
#include <cerrno>
#include <cstring>
#include <libssh/libssh.h>
#include <netdb.h>

namespace LibsshErrors {

namespace {

// Not a version 3 status, but servers that speak later versions send it.
constexpr int fileAlreadyExists = 11;

// The code may be an errno, a resolver result or a libssh constant, depending on the caller, so
// within this domain the number alone does not identify the cause.
Error ssh(int code, const QString &text)
{
    return Error(Error::Domain::Ssh, code, text);
}

// The default port is left out: port 22 gives just the host, port 2222 gives "host:2222".
QString target(const QString &host, quint16 port)
{
    return port == 22 ? host : QStringLiteral("%1:%2").arg(host).arg(port);
}

// What a server wrote (a status's message, why it ended the session or refused a channel)
// goes into the text on its one line and bounded: it could otherwise pass for a text of
// Quorvel's own, colour a terminal, or turn a name round.
QString said(const QString &text)
{
    return ServerPrompts::shown(text, 300, ServerPrompts::Lines::joined);
}

// A path may hold any name a server listed.
QString shownPath(const QString &path)
{
    return ServerPrompts::shown(path, 1000, ServerPrompts::Lines::joined);
}

} // namespace

// Takes the errno of a failed connect and keeps it as the error's code, also where several values
// share one text.
Error socketError(int errnoValue, const QString &host, quint16 port)
{
    const QString where = target(host, port);
    switch (errnoValue) {
    case ECONNREFUSED:
        return ssh(errnoValue, QStringLiteral("%1 ha rechazado la conexión. Comprueba el "
                                              "servidor y el puerto.")
                                   .arg(where));
    case ETIMEDOUT:
        return ssh(errnoValue,
                   QStringLiteral("Se agotó el tiempo de espera al conectar con %1.").arg(where));
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
    case ENETDOWN:
        return ssh(errnoValue,
                   QStringLiteral("No se puede llegar a %1: la red o el servidor no están "
                                  "disponibles.")
                       .arg(where));
    // An interrupted connect is reported as the connection being closed, with the same error that
    // interrupted gives elsewhere, not as a fault of the network.
    case EINTR:
        return interrupted();
    default:
        return ssh(errnoValue, QStringLiteral("No se pudo conectar con %1 (%2).")
                                   .arg(where, SystemError::reason(errnoValue)));
    }
}

// The code is one of getaddrinfo's EAI values, not an errno. A blank host is caught first,
// whatever the code, because the texts below would quote an empty name.
Error resolveError(const QString &host, int code)
{
    if (host.trimmed().isEmpty())
        return ssh(code, QStringLiteral("No se ha indicado el servidor."));
    switch (code) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
    case EAI_FAIL:
        return ssh(code, QStringLiteral("No se encuentra el servidor «%1».").arg(host));
    case EAI_AGAIN:
        return ssh(code, QStringLiteral("No se puede buscar el servidor «%1»: el servicio de "
                                        "nombres no responde. Comprueba la conexión a la red.")
                             .arg(host));
    case EAI_ADDRFAMILY:
        return ssh(code, QStringLiteral("El servidor «%1» no tiene ninguna dirección a la que se "
                                        "pueda llegar desde esta red.")
                             .arg(host));
    default:
        // Rare failures of the resolver itself: its own words are all there is.
        return ssh(code, QStringLiteral("No se puede buscar el servidor «%1» (%2).")
                             .arg(host, QString::fromLocal8Bit(gai_strerror(code))));
    }
}

// Reads the last error libssh stored in the session, so it must come before another call on that
// session replaces it. The text is copied, so the Error does not depend on the session afterwards.
Error handshakeError(ssh_session_struct *session, const QString &host, quint16 port)
{
    return handshakeError(ssh_get_error_code(session), QString::fromUtf8(ssh_get_error(session)),
                          host, port);
}

Error handshakeError(int code, const QString &detail, const QString &host, quint16 port)
{
    // A timeout is recognised by libssh's wording, "Timeout" or "timeout" alike, and gets the same
    // code and text as one in socketError. The session's own code is dropped here.
    if (detail.contains(QLatin1String("imeout"), Qt::CaseInsensitive))
        return ssh(ETIMEDOUT, QStringLiteral("Se agotó el tiempo de espera al conectar con %1.")
                                  .arg(target(host, port)));
    return ssh(code, QStringLiteral("No se pudo establecer la conexión SSH con %1 (%2).")
                         .arg(target(host, port), said(detail)));
}

Error authenticationDenied(const QString &username, const QString &host)
{
    // The host fills %1 and the user %2, the reverse of the parameters. Passing both to one arg
    // call replaces them in a single pass, so a "%2" inside the host is left as it is.
    return ssh(
        SSH_AUTH_DENIED,
        QStringLiteral("%1 ha rechazado el usuario «%2» o la contraseña.").arg(host, username));
}

Error authenticationUnsupported(const QString &host)
{
    return ssh(SSH_AUTH_DENIED,
               QStringLiteral("%1 no admite el inicio de sesión con contraseña.").arg(host));
}

Error keysUnsupported(const QString &host)
{
    return ssh(SSH_AUTH_DENIED,
               QStringLiteral("%1 no admite el inicio de sesión con clave SSH.").arg(host));
}

Error noKeys(const QString &host)
{
    return ssh(SSH_AUTH_DENIED,
               QStringLiteral("No hay agente SSH ni archivo de clave con el que entrar en %1: "
                              "indica un archivo de clave en el perfil o inicia ssh-agent.")
                   .arg(host));
}

Error agentEmpty(const QString &host)
{
    return ssh(SSH_AUTH_DENIED,
               QStringLiteral("El agente SSH no tiene claves y no hay archivo de clave con el que "
                              "entrar en %1: añade una clave al agente con ssh-add o indica un "
                              "archivo de clave en el perfil.")
                   .arg(host));
}

Error keysRefused(const QString &username, const QString &host, const QStringList &tried)
{
    // The names in tried are joined in the order given; the sentence expects at least one.
    return ssh(SSH_AUTH_DENIED,
               QStringLiteral("%1 no ha aceptado para «%2» ninguna de las claves probadas: %3.")
                   .arg(host, username, tried.join(QStringLiteral(", "))));
}

Error keyFileMissing(const QString &path)
{
    return ssh(ENOENT, QStringLiteral("No se encuentra el archivo de clave «%1».").arg(path));
}

Error keyFileUnreadable(const QString &path, int errnoValue)
{
    return ssh(errnoValue, QStringLiteral("No se puede leer el archivo de clave «%1»: %2.")
                               .arg(path, SystemError::reason(errnoValue)));
}

Error keyFileUnsupported(const QString &path)
{
    return ssh(SSH_ERROR, QStringLiteral("«%1» no es una clave privada que Quorvel pueda usar: "
                                         "formato o tipo de clave no admitido.")
                              .arg(path));
}

// Only the nine permission bits are shown, in octal and padded to four digits: a mode of 0100644
// is masked to 0644, printed as "644" and shown as "0644". The path goes in twice, the second time
// inside the chmod command.
Error keyFileTooOpen(const QString &path, unsigned int mode)
{
    return ssh(EACCES,
               QStringLiteral("Otros usuarios pueden leer el archivo de clave «%1» (permisos %2) "
                              "y SSH no lo usa así. Quítaselos con «chmod 600 %1».")
                   .arg(path, QString::number(mode & 0777, 8).rightJustified(4, u'0')));
}

Error wrongPassphrase(const QString &path)
{
    return ssh(SSH_AUTH_DENIED,
               QStringLiteral("La frase de paso de «%1» no es correcta.").arg(path));
}

// Shares its code with a refused login, so a caller cannot tell the two apart by the code alone.
Error credentialCancelled()
{
    return ssh(SSH_AUTH_DENIED, QStringLiteral("Conexión cancelada."));
}

Error agentRefused(const QString &host)
{
    return ssh(SSH_AUTH_ERROR,
               QStringLiteral("El agente SSH no ha firmado el inicio de sesión en %1: puede que "
                              "esté bloqueado o que lo haya rechazado.")
                   .arg(host));
}

// Each arg call fills the lowest marker left, so the seconds must come before the host.
Error agentTimedOut(const QString &host, std::chrono::seconds limit)
{
    return ssh(SSH_AUTH_ERROR,
               QStringLiteral("El agente SSH no ha respondido en %1 segundos al entrar en %2: si "
                              "pide una confirmación o que toques la llave, hazlo al volver a "
                              "conectar.")
                   .arg(limit.count())
                   .arg(host));
}

Error tooManyFailures(const QString &host)
{
    return ssh(SSH_AUTH_ERROR,
               QStringLiteral("%1 ha cerrado la conexión tras demasiados intentos fallidos. "
                              "Indica en el perfil el archivo de clave que debe usarse.")
                   .arg(host));
}

// Both kinds of mismatch carry the same code, and so does hostKeyRevoked; only the text tells them
// apart. The host appears twice, as the one that failed and as the line to remove from the file.
Error hostKeyChanged(const QString &host, quint16 port, const QString &fingerprint,
                     const QString &knownHostsFile, bool otherType)
{
    const QString what = otherType
                             ? QStringLiteral("ofrece una clave de otro tipo que la registrada")
                             : QStringLiteral("ofrece una clave distinta de la registrada");
    return ssh(SSH_KNOWN_HOSTS_CHANGED,
               QStringLiteral("La identidad de %1 no coincide: el servidor %2 (%3). Puede que "
                              "alguien esté suplantando al servidor. Si sabes que la clave ha "
                              "cambiado, borra la línea de %1 en %4 y vuelve a conectar.")
                   .arg(target(host, port), what, fingerprint, knownHostsFile));
}

// The detail is the refusal as received, hence said; %2 is the destination behind the jump host,
// with its port unless it is 22.
Error forwardRefused(const QString &jumpHost, const QString &host, quint16 port,
                     const QString &detail)
{
    return ssh(SSH_ERROR,
               QStringLiteral("El servidor intermedio %1 no ha abierto el camino hasta %2: %3")
                   .arg(jumpHost, target(host, port), said(detail)));
}

Error proxyCommandUnstartable(int errnoValue)
{
    return Error(Error::Domain::Ssh, errnoValue,
                 QStringLiteral("No se ha podido iniciar la orden ProxyCommand de ~/.ssh/config: "
                                "%1.")
                     .arg(SystemError::reason(errnoValue)));
}

// No errno describes this failure, so the code is 0 and the command's error output gives the
// cause, joined on one line and cut to said's limit.
Error proxyCommandFailed(const QString &host, const QString &errorOutput)
{
    return Error(Error::Domain::Ssh, 0,
                 QStringLiteral("La orden ProxyCommand de ~/.ssh/config no ha llevado hasta %1. "
                                "Ha dicho: %2")
                     .arg(host, said(errorOutput)));
}

Error hostKeyRevoked(const QString &host, quint16 port, const QString &fingerprint,
                     const QString &knownHostsFile)
{
    return ssh(SSH_KNOWN_HOSTS_CHANGED,
               QStringLiteral("La clave que ofrece %1 (%2) está revocada en %3: no se conecta "
                              "con ella. Avisa al administrador del servidor.")
                   .arg(target(host, port), fingerprint, knownHostsFile));
}

Error hostKeyUnreadable(const QString &host, const QString &detail)
{
    return ssh(SSH_KNOWN_HOSTS_ERROR,
               QStringLiteral("No se pudo comprobar la clave de %1 (%2).").arg(host, said(detail)));
}

// The text is built in up to three parts: a sentence for the status, the path in brackets if there
// is one, and the server's words if they add something. Failure on "/a" with the detail "Disk
// full" ends in "(/a) Disk full"; with the detail "Failure." it ends at the path. The status is
// kept as the code even when it is unknown.
Error sftpStatus(int status, const QString &path, const QString &detail)
{
    QString text;
    switch (status) {
    case Sftp::Eof:
        text = QStringLiteral("Fin del archivo inesperado.");
        break;
    case Sftp::NoSuchFile:
        text = QStringLiteral("No existe el archivo o la carpeta.");
        break;
    case Sftp::PermissionDenied:
        text = QStringLiteral("Permiso denegado.");
        break;
    case Sftp::Failure:
        text = QStringLiteral("El servidor no pudo completar la operación.");
        break;
    case Sftp::BadMessage:
        text = QStringLiteral("El servidor ha enviado un mensaje no válido.");
        break;
    case Sftp::NoConnection:
    case Sftp::ConnectionLost:
        text = QStringLiteral("Se ha perdido la conexión con el servidor.");
        break;
    case Sftp::OpUnsupported:
        text = QStringLiteral("El servidor no admite esta operación.");
        break;
    case fileAlreadyExists:
        text = QStringLiteral("Ya existe un archivo o una carpeta con ese nombre.");
        break;
    default:
        text = QStringLiteral("Error de SFTP (%1).").arg(status);
        break;
    }
    // Requests made on an open handle pass no path, and then no empty brackets are shown.
    if (!path.isEmpty())
        text += QStringLiteral(" (%1)").arg(shownPath(path));
    // The server's own words help only where the status says little by itself, and only when
    // they are more than the status's English name ("Failure"), which the text above says.
    QString words = said(detail);
    // Goes before the comparison below: with this prefix in front, "SFTP server: Failure" would
    // not match the plain name and would be repeated to the user.
    words.remove(QRegularExpression(QStringLiteral("^SFTP server:\\s*")));
    static const QStringList statusNames{
        QStringLiteral("Success"),
        QStringLiteral("End of file"),
        QStringLiteral("No such file"),
        QStringLiteral("Permission denied"),
        QStringLiteral("Failure"),
        QStringLiteral("Bad message"),
        QStringLiteral("No connection"),
        QStringLiteral("Connection lost"),
        QStringLiteral("Operation unsupported"),
        QStringLiteral("Unknown error"),
    };
    // One final full stop is ignored and so is case, so "failure." counts as the bare name. The
    // whole text must match: "Failure: quota exceeded" says more and is kept.
    const bool saysMore =
        !words.isEmpty() &&
        !statusNames.contains(words.chopped(words.endsWith(u'.') ? 1 : 0), Qt::CaseInsensitive);
    // Statuses such as PermissionDenied never show the server's words, however long. Those above
    // OpUnsupported, fileAlreadyExists among them, do.
    if (saysMore && (status == Sftp::Failure || status == Sftp::BadMessage ||
                     status > int(Sftp::OpUnsupported)))
        text += QStringLiteral(" %1").arg(words);
    return Error(Error::Domain::Sftp, status, text);
}

// Same code and sentence as sftpStatus gives for ConnectionLost, so a loss noticed on this side
// looks like one the server reported. Commands return it too, though they run outside SFTP.
Error connectionLost()
{
    return Error(Error::Domain::Sftp, Sftp::ConnectionLost,
                 QStringLiteral("Se ha perdido la conexión con el servidor."));
}

// The text says the connection has been closed, but this only builds the message: whoever returns
// it has to do the closing.
Error malformedReply()
{
    return Error(Error::Domain::Sftp, Sftp::BadMessage,
                 QStringLiteral("El servidor ha enviado una respuesta no válida. Se ha cerrado la "
                                "conexión."));
}

// Uses the NoConnection code with a text of its own, so silence can be told from ConnectionLost by
// its code.
Error serverSilent()
{
    return Error(Error::Domain::Sftp, Sftp::NoConnection,
                 QStringLiteral("El servidor no responde."));
}

// Carries the general Failure code, which a single failed operation can have as well; only the
// text says that SFTP as a whole is missing.
Error sftpUnavailable()
{
    return Error(Error::Domain::Sftp, Sftp::Failure,
                 QStringLiteral("El servidor no ha abierto el servicio SFTP. Comprueba que el "
                                "servidor SSH tiene SFTP activado."));
}

// Stands for a wait cut short on this side. Callers such as runCommand check for an interruption
// first and prefer this over the libssh failure that it causes.
Error interrupted()
{
    return Error(Error::Domain::Ssh, EINTR,
                 QStringLiteral("Se ha cerrado la conexión con el servidor."));
}

// runCommand gives this both when the channel cannot be opened and when the exec request fails, so
// it does not say which step was refused.
Error commandRefused()
{
    return Error(Error::Domain::Ssh, ENOEXEC,
                 QStringLiteral("El servidor no ejecuta órdenes para esta cuenta."));
}

// ETIME, not the ETIMEDOUT of a failed connection, so the codes keep the two apart. runCommand
// returns it when neither stream has brought data for the whole reply deadline; a slow command
// that keeps writing does not reach it.
Error commandSilent()
{
    return Error(Error::Domain::Ssh, ETIME,
                 QStringLiteral("La orden no ha respondido a tiempo en el servidor."));
}

} // namespace LibsshErrors
