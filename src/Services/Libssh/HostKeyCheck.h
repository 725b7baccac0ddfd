#pragma once

#include "LoginHooks.h"
#include "Services/KnownHosts.h"
#include "Services/SshClient.h"

struct ssh_session_struct;

// The server's host key against every known_hosts file: Quorvel's own, then the user's and the
// system's OpenSSH files. A key one of them holds is accepted without a word; a revoked or a
// changed key ends the connection; a server none of them knows is asked about (key type and
// SHA256 fingerprint) before anything of the user's is sent, and recorded in Quorvel's file
// only once the user agreed. With nobody to ask, a new server is recorded silently.
class HostKeyCheck final
{
public:
    HostKeyCheck(ssh_session_struct *session, const ConnectParameters &parameters,
                 LoginHooks hooks);
    Q_DISABLE_COPY_MOVE(HostKeyCheck)

    // Before the handshake: the host key algorithms of the keys already known for this server
    // come first, as OpenSSH orders them, so that the server shows the key that is known.
    void preferKnownAlgorithms();
    // After the handshake.
    Outcome<void> run();

private:
    ssh_session_struct *m_session;
    const ConnectParameters &m_parameters;
    LoginHooks m_hooks;
    KnownHosts::Texts m_files;
};
