#pragma once

#include <QString>
#include <QStringView>
#include <optional>

// The `%` tokens and `${NAME}` variables of ssh_config(5), for one connection as OpenSSH sees
// it at that point of reading the configuration. Each keyword takes its own set of tokens.
class SshTokens final
{
public:
    QString host;       // %h: the host name as resolved so far
    QString original;   // %n: the name as given
    QString keyAlias;   // %k: HostKeyAlias, else the name as given
    QString remoteUser; // %r
    quint16 port = 22;  // %p

    // What IdentityFile, CertificateFile, IdentityAgent, UserKnownHostsFile and Match exec
    // take: %% %C %d %h %i %k %L %l %n %p %r %u.
    static constexpr QStringView pathTokens = u"%CdhikLlnpru";

    // `text` with the tokens in `allowed` (and "%%") replaced and, with `variables`, every
    // ${NAME}; absent, with `problem` set, for another token or a variable that is not set, which
    // OpenSSH refuses too.
    std::optional<QString> expand(const QString &text, QStringView allowed, bool variables,
                                  QString *problem = nullptr) const;
    // A path as OpenSSH reads it: "~" or "~user" first, then the path tokens and variables.
    std::optional<QString> expandPath(const QString &path, QString *problem = nullptr) const;

    // %C: SHA-1 of %l%h%p%r in hexadecimal.
    QString connectionHash() const;

    static QString localUser();  // %u
    static QString localHost();  // %l, the full name gethostname(2) gives
    static QString homeFolder(); // %d
    static QString tildeExpanded(const QString &path);
};
