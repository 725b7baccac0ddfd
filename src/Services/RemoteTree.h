#pragma once

#include "Models/Outcome.h"
#include "Services/SshClient.h"

#include <QString>
#include <functional>

// A remote folder with everything below it. Links are entries like files: they are counted and
// removed as links, never followed, so a link to a folder elsewhere or a loop of links leads
// nowhere. Names that cannot be joined to their folder are left alone.
namespace RemoteTree {

// What an entry is, as the server describes it without following links.
enum class Kind { folder, file, link, other };
Kind kindOf(const DirEntry &entry);

// Called for every entry below the top folder, a folder before what it holds. `joinable` is
// false for a name that would point elsewhere once joined to its folder ("/" or NUL in it):
// `path` is then only for showing. A folder is entered when the call answers true.
using Visit = std::function<Outcome<bool>(const QString &path, const DirEntry &entry, Kind kind,
                                          bool joinable)>;
Outcome<void> walk(SshClient &client, const QString &top, const Visit &visit);

// How many entries lie below `folder`, in all its subfolders.
Outcome<quint64> count(SshClient &client, const QString &folder);
// Removes `folder` and everything below it, each folder after its contents.
Outcome<void> remove(SshClient &client, const QString &folder);

} // namespace RemoteTree
