#pragma once

#include "LoginHooks.h"
#include "Services/SshClient.h"

#include <functional>

struct ssh_session_struct;
struct ssh_key_struct;

// The login after the host key check: with the password, or the server's own questions
// (keyboard-interactive: a one-time code after the password), or with SSH keys: the agent's
// identities, then the key files, asking for a passphrase when a key is encrypted and for a
// password when the server wants one after the key. Runs on the connection's I/O thread; the
// questions go to the window through `ConnectParameters::ask`.
class LibsshLogin final
{
public:
    using Hooks = LoginHooks;

    LibsshLogin(ssh_session_struct *session, const ConnectParameters &parameters, Hooks hooks);
    Q_DISABLE_COPY_MOVE(LibsshLogin)

    Outcome<void> run();

private:
    Outcome<void> withPassword(const QByteArray &password);
    // keyboard-interactive: every round of the server's prompts, shown to the user but for the
    // account's password, which `password` (when given) answers once.
    Outcome<void> withPrompts(const QByteArray &password);
    // Sets the answers of the round the server just sent; an error ends the login.
    std::optional<Error> answerRound(const QByteArray &password, int attempt);
    Outcome<void> withKeys();
    // One key file: tried with its public half, then signed with the private key.
    // Gives SSH_AUTH_* or an error that ends the login.
    Outcome<int> withKeyFile(const QString &path, bool named);
    // The user certificates that may certify the key: its own "-cert.pub", then those the
    // configuration names.
    QStringList certificatesFor(const QString &keyFile) const;
    // `encrypted`: what the file's text says (read once, by the caller).
    Outcome<ssh_key_struct *> privateKey(const QString &path, bool encrypted);
    // After a key was accepted, the server asks for more (SSH_AUTH_PARTIAL).
    Outcome<void> afterPartial();
    // The password asked for (up to three times): after a key the server took, or instead of
    // keys none of which did.
    Outcome<void> askForPassword(bool keyAccepted);
    std::optional<CredentialAnswer> ask(const CredentialRequest &request);
    Outcome<void> finish(int result);
    bool disconnected() const;
    // Runs one key attempt without blocking, waiting here instead: OpenSSH answers the last
    // attempt it allows (MaxAuthTries) with a goodbye, not a reply, and libssh 0.10 would wait
    // for the reply until its time-out.
    int attempt(const std::function<int()> &call);

    ssh_session_struct *m_session;
    const ConnectParameters &m_parameters;
    Hooks m_hooks;
    QStringList m_tried;
    bool m_passwordSent = false;
    int m_partials = 0;
};
