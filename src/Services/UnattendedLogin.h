#pragma once

#include "Services/SshClient.h"

#include <memory>
#include <optional>

// How a tab's further connections to its server log in again without asking anybody. It
// watches the first login's questions and keeps, in memory only, the passphrases that came
// from the secret store or that the user asked to keep; a further login answers those and the
// profile's password, and refuses everything else. After a first login that needed the user
// (a one-time code, a server's own questions, a passphrase or password typed and not kept,
// a jump host's question) no further login is tried at all.
class UnattendedLogin final
{
public:
    UnattendedLogin();

    // `ask`, watched: every answer it gives is noted. Empty when `ask` is.
    CredentialAsker watch(CredentialAsker ask) const;
    // The parameters of a further connection after the first logged in with `first`, through
    // the same jump hosts or ProxyCommand; none when the first needed the user.
    std::optional<ConnectParameters> parameters(const ConnectParameters &first) const;

private:
    struct Answers;
    static CredentialAsker asker(QString password, std::shared_ptr<Answers> answers);

    std::shared_ptr<Answers> m_answers;
};
