#pragma once

#include "Models/Outcome.h"
#include "SshClient.h"

#include <QString>

// A remote folder with everything below it. Links are entries like files: they are counted and
// removed as links, never followed, so a link to a folder elsewhere or a loop of links leads
// nowhere. Names that cannot be joined to their folder are left alone.
namespace RemoteTree {

// How many entries lie below `folder`, in all its subfolders.
Outcome<quint64> count(SshClient &client, const QString &folder);
// Removes `folder` and everything below it, each folder after its contents.
Outcome<void> remove(SshClient &client, const QString &folder);

} // namespace RemoteTree
