#pragma once

#include "Models/RemoteItem.h"
#include "SshClient.h"

#include <QList>

// Turns a server's folder entries into the listing the window shows.
namespace RemoteListing {

// The folder's entries as the window lists them, each made an item as the server's answers
// come, so that a large folder is never held twice; the items share the folder's path.
// Drops "." and "..", and names that are empty or hold "/": such a name cannot be joined to
// the folder without pointing at another entry. Keeps hidden entries.
Outcome<QList<RemoteItem>> read(SshClient &client, const QString &folder);
// The same for entries already read.
QList<RemoteItem> items(const QString &folder, const QList<DirEntry> &entries);
// A folder when the permissions' type says so; otherwise when the long name starts with "d"
// (servers that send no type, or another one, still write the long name as ls does). For a
// link, what its long name says until followLinks learns its target.
bool isDirectory(const DirEntry &entry);
// A symbolic link, by its permissions' type bits, else by a long name that starts with "l".
bool isLink(const DirEntry &entry);
// Asks the server what each link of the listing points to: a link to a folder becomes a
// folder (it opens as one), a link to anything else a file, and every link learns its
// target. The requests go out together; a link the server cannot follow stays what its long
// name said.
void followLinks(SshClient &client, QList<RemoteItem> &items);
// The owner's and the group's names in a long name of the "ls -l" kind
// ("-rw-r--r--  1 ana  web  1234 Jan  1 00:00 name"); nothing when it is not of that kind.
std::optional<std::pair<QString, QString>> ownerAndGroup(const QString &longName);
// Folders first, then names in the locale's order for file names: case-insensitive, digits
// by their numeric value. Stable for names that compare equal.
void sort(QList<RemoteItem> &items);

} // namespace RemoteListing
