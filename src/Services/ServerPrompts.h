#pragma once

#include "SshClient.h"

// What the prompts of a server's keyboard-interactive login ask for, and how any text a server
// writes for the user is shown.
namespace ServerPrompts {

// Whether the prompt asks for the account's own password ("Password:", "Contraseña:",
// "ana@host's password:", in any case), hidden as a password is: the one prompt the saved
// password may answer. A prompt for a one-time password, a code, a token, a PIN or a passcode
// never is, whether it holds the word "password" or not.
bool asksForAccountPassword(const ServerPrompt &prompt);

enum class Lines {
    kept,   // a login's instruction may have several
    joined, // a server's words inside one of Quorvel's texts (an error) stay on its line
};

// A server's text made fit to show: no control characters (a terminal's escapes, a carriage
// return), no direction overrides, isolates or marks (which turn "exe.txt" round), runs of
// blanks as one, at most `limit` characters.
QString shown(const QString &text, qsizetype limit = 500, Lines lines = Lines::kept);

} // namespace ServerPrompts
