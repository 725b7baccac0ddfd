#pragma once

#include "Models/Error.h"

// The errors of remote editing. Each is an Error of the Edit domain whose code names the case.
namespace EditError {

enum class Case { noEditor = 1, wrongServer = 2, remoteChanged = 3, nameTaken = 4 };

// "Selecciona un editor externo."
Error noEditor();
// The edit's server is not the one connected: its changes wait.
Error wrongServer();
// The file on the server is no longer the one the edit started from (or last uploaded).
Error remoteChanged(const QString &name);
// "Guardar como…" chose a name that the server's folder already has.
Error nameTaken(const QString &name);
bool is(const Error &error, Case which);

} // namespace EditError
