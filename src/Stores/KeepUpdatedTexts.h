#pragma once

#include "Models/SyncPlan.h"
#include "Models/SyncWork.h"

#include <QString>
#include <QStringList>

// What the status line of "Mantener actualizado" says of a run.
namespace KeepUpdatedTexts {

// "index.html", or "12 cambios".
QString what(const QStringList &paths);
// "Conflicto: index.html cambió en el servidor; no se ha subido".
QString conflictText(const QStringList &paths);
// "Actualizado en el servidor: index.html", "Actualizados 12 archivos en el servidor; 2
// borrados"; empty when the run did nothing.
QString updatedText(const SyncPlan &plan, const SyncResult &result);

} // namespace KeepUpdatedTexts
