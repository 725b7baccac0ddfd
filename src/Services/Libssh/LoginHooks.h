#pragma once

#include "Services/SshClient.h"

#include <functional>

// How a login, from the host key on, meets the rest of the connection: whether it was
// interrupted (Desconectar, a new connection, the deadline), and the deadline stopped while the
// user is asked something.
struct LoginHooks
{
    std::function<bool()> interrupted;
    std::function<void(bool waiting)> waitingForUser;

    // Asks through `asker` and waits for the answer on this thread (the window answers when
    // the user does); nothing when there is nobody to ask, the user cancelled or the login was
    // interrupted meanwhile.
    std::optional<CredentialAnswer> ask(const CredentialAsker &asker,
                                        const CredentialRequest &request) const;
};
