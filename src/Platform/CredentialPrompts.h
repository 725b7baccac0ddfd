#pragma once

#include "Services/SshClient.h"

#include <functional>
#include <optional>

// The questions a login asks the user: a key's passphrase (with "Recordar en el llavero") or a
// password. Like the file dialogs, a seam: the window's dialogs, scripted answers in tests.
class CredentialPrompts
{
public:
    virtual ~CredentialPrompts() = default;

    // Shows the question and returns at once; `answered` runs later on the window's thread,
    // with nothing when the user cancelled. `asker` tells whose login asks (one per tab).
    virtual void ask(const CredentialRequest &request,
                     std::function<void(std::optional<CredentialAnswer>)> answered,
                     const void *asker) = 0;
    // Closes the questions `asker` left open, as cancelled: the login that asked has ended.
    // Other logins' questions stay.
    virtual void dismiss(const void *asker) = 0;
};
