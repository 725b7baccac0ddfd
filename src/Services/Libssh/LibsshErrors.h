#pragma once

#include "Models/Error.h"

#include <QString>
#include <QStringList>
#include <chrono>

struct ssh_session_struct;

// The one place where failures of libssh and of the SFTP server become errors with a Spanish
// description. The library's own text is kept where it tells the user more.
namespace LibsshErrors {

Error socketError(int errnoValue, const QString &host, quint16 port);
// `code` is getaddrinfo's answer.
Error resolveError(const QString &host, int code);
Error handshakeError(ssh_session_struct *session, const QString &host, quint16 port);
// `detail` is libssh's text, which carries the server's own words when it said why it ended.
Error handshakeError(int code, const QString &detail, const QString &host, quint16 port);
Error authenticationDenied(const QString &username, const QString &host);
Error authenticationUnsupported(const QString &host);
// Key login.
Error keysUnsupported(const QString &host);
Error noKeys(const QString &host);
// An agent that holds no key, and no key file either.
Error agentEmpty(const QString &host);
Error keysRefused(const QString &username, const QString &host, const QStringList &tried);
Error keyFileMissing(const QString &path);
Error keyFileUnreadable(const QString &path, int errnoValue);
Error keyFileUnsupported(const QString &path);
Error keyFileTooOpen(const QString &path, unsigned int mode);
Error wrongPassphrase(const QString &path);
Error credentialCancelled();
Error agentRefused(const QString &host);
// The agent kept an answer waiting past `limit` (a confirmation or a touch never given).
Error agentTimedOut(const QString &host, std::chrono::seconds limit);
Error tooManyFailures(const QString &host);
Error hostKeyChanged(const QString &host, quint16 port, const QString &fingerprint,
                     const QString &knownHostsFile, bool otherType);
Error hostKeyRevoked(const QString &host, quint16 port, const QString &fingerprint,
                     const QString &knownHostsFile);
// A jump host refused the channel to the next server.
Error forwardRefused(const QString &jumpHost, const QString &host, quint16 port,
                     const QString &detail);
// ProxyCommand: it could not be started, or it ended without a connection (what it wrote to
// its standard error is shown).
Error proxyCommandUnstartable(int errnoValue);
Error proxyCommandFailed(const QString &host, const QString &errorOutput);
Error hostKeyUnreadable(const QString &host, const QString &detail);
// The channel or the socket closed under a request.
Error connectionLost();
// A reply that does not fit its request: the connection is closed after it.
Error malformedReply();
// No byte of a reply came within the deadline: the connection is closed after it.
Error serverSilent();
// `detail` is libssh's text for the request; it is kept only when the server said more than
// the status's own name.
Error sftpStatus(int status, const QString &path, const QString &detail);
// The server did not start its SFTP subsystem for us.
Error sftpUnavailable();
Error interrupted();
// The server would not run a command for this account (no shell, an SFTP-only login).
Error commandRefused();
// A command sent nothing for the whole reply deadline.
Error commandSilent();

} // namespace LibsshErrors
