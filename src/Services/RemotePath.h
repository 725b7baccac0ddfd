#pragma once

#include <QString>

// Remote paths are texts with "/" as separator. These rules work on the text alone; the local
// file system is never consulted and "~" means nothing special.
namespace RemotePath {

// Collapses runs of "/", drops "." components, resolves ".." in absolute paths (".." below the
// root disappears) and removes a trailing "/" except from "/" itself.
QString normalise(const QString &path);
// The absolute path of `name` inside `folder`, normalised once absolute: ".." never climbs
// above the root, whether the folder was relative or not.
QString join(const QString &folder, const QString &name);
// The folder a profile starts in: trimmed, made absolute, normalised; "/" when nothing is left.
QString startFolder(const QString &initialPath);
// The folder that holds `path`: "/" for a single relative name.
QString parentOf(const QString &path);
// True when `name` names an entry inside a folder and nothing else: not ".", not "..", no "/"
// and no NUL (which would cut the name short on the wire). Emptiness is the caller's matter.
bool isEntryName(const QString &name);

} // namespace RemotePath
