#pragma once

#include "Models/Error.h"

// The errors of remote editing. Each is an Error of the Edit domain whose code names the case.
namespace EditError {

enum class Case { noEditor = 1, wrongServer = 2 };

// "Selecciona un editor externo."
Error noEditor();
// The edit's server is not the one connected: its changes wait.
Error wrongServer();

} // namespace EditError
