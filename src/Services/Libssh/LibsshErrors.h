#pragma once

#include "Models/Error.h"

#include <QString>

struct ssh_session_struct;
struct sftp_session_struct;

// The one place where failures of libssh and of the SFTP server become errors with a Spanish
// description. The library's own text is kept where it tells the user more.
namespace LibsshErrors {

Error socketError(int errnoValue, const QString &host, quint16 port);
// `code` is getaddrinfo's answer.
Error resolveError(const QString &host, int code);
Error handshakeError(ssh_session_struct *session, const QString &host, quint16 port);
Error authenticationDenied(const QString &username, const QString &host);
Error authenticationUnsupported(const QString &host);
Error hostKeyChanged(const QString &host, quint16 port, const QString &fingerprint,
                     const QString &knownHostsFile, bool otherType);
Error hostKeyUnreadable(const QString &host, const QString &detail);
// A failed SFTP request on `path`: the server's status when it sent one, else the session's.
Error sftpError(sftp_session_struct *sftp, const QString &path);
// `detail` is libssh's text for the request; it is kept only when the server said more than
// the status's own name.
Error sftpStatus(int status, const QString &path, const QString &detail);
// The server did not start its SFTP subsystem for us.
Error sftpUnavailable();
Error interrupted();

} // namespace LibsshErrors
