#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// A note beside each working copy's folder ("{ID}.edit" next to "{ID}/") of what the server
// holds: the digest of the content last downloaded or uploaded. It outlives the process, so a
// copy whose last save never reached the server, because Quorvel was closed or killed first,
// is found again at the next start.
namespace EditRecord {

// Where the working copies of edited files live: ~/.local/share/Quorvel/RemoteEdits.
QString root();

// Written when an edit opens and after every upload; a failure to write is not an edit's
// failure and is ignored.
void write(const QString &workingCopy, const QString &remotePath, const QByteArray &uploaded);

// The working copies below `root` whose content differs from their note's, leaving out those
// the user has already been shown. Reads every copy: call it on a worker.
QStringList unsent(const QString &root);

// The user has seen these: they are not reported again.
void markShown(const QStringList &workingCopies);

} // namespace EditRecord
