#pragma once

#include "Models/ServerProfile.h"
#include "SshClient.h"
#include "SshConfig.h"

// How a saved server is reached, as the user's OpenSSH would reach it: the profile's host,
// port and user, and what ~/.ssh/config says for that host (HostName, ProxyJump or
// ProxyCommand, the known_hosts files, and for a key profile its keys and agent). The
// profile's own port and user always stand; its "Servidor intermedio" stands over the
// configuration's ProxyJump and ProxyCommand.
namespace ProfileConnection {

Outcome<ConnectParameters> parameters(const ServerProfile &profile, const QString &password,
                                      const SshConfig &config);

// What the configuration changes, for the form ("10.0.0.7 a través de bastion"); empty when
// it changes nothing.
QString route(const ServerProfile &profile, const SshConfig &config);

} // namespace ProfileConnection
