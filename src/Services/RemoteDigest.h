#pragma once

#include "Models/Outcome.h"

#include <QByteArray>
#include <QHash>
#include <QStringList>

class SshClient;
class TransferCancel;

// SHA-256 of remote files. The server computes it where the account may run `sha256sum` (each
// path one argument of the command, never read by a shell as anything else) or where the
// server offers a hash extension; otherwise the file is read here. Runs on the connection's
// I/O thread.
namespace RemoteDigest {

// The digest (32 bytes) of each path; a file that cannot be read fails the whole call.
Outcome<QHash<QString, QByteArray>> sha256(SshClient &client, const QStringList &paths,
                                           const TransferCancel *cancel = nullptr);

} // namespace RemoteDigest
