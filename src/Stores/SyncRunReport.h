#pragma once

#include "Models/SyncWork.h"

#include <QString>

// What the window says of a run of a synchronization once it ended.
namespace SyncRunReport {

// "Sincronizado: 12 subidos, 3 bajados, 2 borrados".
QString status(const SyncResult &result);
// What the user must know about: targets someone changed meanwhile and left alone ("2 archivos
// cambiaron en el servidor mientras tanto y no se tocaron: a.txt, b.txt"), sources that changed
// while they went, deletions refused. Empty when there is nothing to tell.
QString told(const SyncResult &result, const SyncWork &work);

} // namespace SyncRunReport
