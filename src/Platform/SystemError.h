#pragma once

#include <QString>

// What a failed system call means, in Spanish and in lower case, to follow a colon: the
// common errno values have texts of their own; the rare rest keeps the system's text.
namespace SystemError {

QString reason(int errnoValue);

} // namespace SystemError
