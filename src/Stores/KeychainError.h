#pragma once

#include "Models/Error.h"

#include <QString>

// Errors of the password store: the backend's result code and a description the user can act
// on. Without a known description the text is "Error de Keychain ({status})."
namespace KeychainError {

Error make(int status, const QString &description = {});
QString noServiceDescription();
QString lockedDescription();

} // namespace KeychainError
