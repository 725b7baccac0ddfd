#pragma once

#include "Models/Outcome.h"
#include "Services/SshClient.h"

#include <QSet>
#include <QString>

// Moves entries into another folder of the same server by renaming them there. A namesake in
// the target folder is replaced only when asked: a file by `SshClient::replace`, a folder by
// merging into it, entry by entry, the emptied folder then removed. A file never takes the
// place of a folder, nor a folder that of a file. The first failure stops it; what moved
// stays moved. Runs on the connection's I/O thread.
namespace RemoteMove {

// `replacing` holds the paths (as they are now) of the entries that may take their namesakes'
// places in `into`.
Outcome<void> run(SshClient &client, const QStringList &paths, const QString &into,
                  const QSet<QString> &replacing);

// Why a folder may not go into `into`: it is that folder or holds it. Absent when it may.
std::optional<Error> intoItself(const QString &folder, const QString &into, bool copy);
// A namesake of the other kind, which no answer replaces.
Error otherKind(const QString &name, bool targetIsFolder);

} // namespace RemoteMove
