#pragma once

#include "Models/RemoteItem.h"
#include "SshClient.h"

#include <QList>

// Turns a server's folder entries into the listing the window shows.
namespace RemoteListing {

// Drops "." and "..", and names that are empty or hold "/": such a name cannot be joined to
// the folder without pointing at another entry. Keeps hidden entries.
QList<RemoteItem> items(const QString &folder, const QList<DirEntry> &entries);
// A folder when the permissions say so; without permissions, when the long name starts
// with "d". A symbolic link is a file, whatever it points to.
bool isDirectory(const DirEntry &entry);
// Folders first, then names in the locale's order for file names: case-insensitive, digits
// by their numeric value. Stable for names that compare equal.
void sort(QList<RemoteItem> &items);

} // namespace RemoteListing
