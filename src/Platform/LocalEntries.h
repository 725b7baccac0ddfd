#pragma once

#include "Models/SyncEntry.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>

// What the disk tells of a few paths below a local folder, as a listing of the folder would
// (links described, never followed): absent for a path that is not there. Blocking: run it on
// a worker thread.
namespace LocalEntries {

using Found = QHash<QString, std::optional<SyncEntry>>;

Found look(const QString &top, const QStringList &paths);

} // namespace LocalEntries
