#pragma once

#include "SshTokens.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>
#include <utility>
#include <vector>

// The user's OpenSSH configuration (~/.ssh/config) read as OpenSSH 9's `ssh -G` reads it, for
// the keywords Quorvel uses: HostName, Port, User, IdentityFile, CertificateFile,
// IdentitiesOnly, IdentityAgent, UserKnownHostsFile, ProxyJump and ProxyCommand (and
// HostKeyAlias and CanonicalizeHostname for what they change). Nothing else is taken: the
// configuration can add known_hosts files to read, never turn the check off.
//
// Lines are read in order, each under the `Host` or `Match` line above it; the first value of
// a keyword wins, IdentityFile and CertificateFile add up. `Include` reads its files in place,
// and the lines after it still belong to the block that held it. A `Match final` (or
// CanonicalizeHostname) reads everything a second time with the resolved name.
class SshConfig final
{
public:
    // What the configuration makes of one host, as `ssh -G` prints it.
    struct Entry
    {
        QString alias;    // as given
        QString hostName; // HostName with %h expanded, else the name given; lower case
        qint64 port = 0;  // 0: neither given nor configured (22)
        QString user;     // empty: neither given nor configured (the local user)
        // As written ("~" and tokens left for expandPath); OpenSSH's usual files when the
        // configuration names none.
        QStringList identityFiles;
        QStringList certificateFiles; // as written
        bool identitiesOnly = false;
        QString identityAgent; // expanded; empty when not given, "none" for no agent
        // Expanded; OpenSSH's usual two when not given; {"none"} for none.
        QStringList userKnownHostsFiles;
        QString proxyJump;    // "[user@]host[:port]", several separated by commas
        QString proxyCommand; // as written, for `sh -c`; its tokens not expanded
        // The tokens of this connection: for the paths above and the ProxyCommand.
        SshTokens tokens;
        // Why OpenSSH would not take this configuration for this host (a line written wrong, a
        // Match that cannot be evaluated), with the file and the line; empty when it would.
        QString problem;
    };

    // What is given for the connection besides the host, as on ssh's command line (-p, -l, -J):
    // it stands over the configuration.
    struct Given
    {
        qint64 port = 0;                  // 0: none
        QString user;                     // empty: none
        std::optional<QString> proxyJump; // a jump host's own chain ("-J")
    };

    // `Include` lines read their files; relative ones are under ~/.ssh. `fileName` names the
    // text in what is said about its lines.
    static SshConfig parse(const QByteArray &text, const QString &fileName = defaultPath());
    static SshConfig read(const QString &path);
    // Whether a file read (the configuration and what it included) or a folder an Include's
    // glob looked in was changed, added or removed since: the window keeps one reading until
    // then instead of parsing the files at every keystroke.
    bool changedOnDisk() const;
    static QString defaultPath(); // ~/.ssh/config
    static QString localUser();

    Entry forHost(const QString &host) const;
    Entry forHost(const QString &host, const Given &given) const;
    // One entry per Host name that has no wildcard and no negation, in the file's order.
    QList<Entry> concreteHosts() const;
    // Whether some Match line runs a command: resolving then takes time, and is kept off the
    // window's thread.
    bool runsCommands() const;
    // How long a Match exec command may run; longer counts as no match.
    void setCommandTimeout(std::chrono::milliseconds timeout) { m_commandTimeout = timeout; }

    // "~" as the home folder and OpenSSH's tokens of IdentityFile: %h the host name, %u the
    // local user, %r the remote user, %p the port, %d the home folder, %% a "%".
    static QString expand(const QString &path, const QString &host, const QString &remoteUser,
                          quint16 port);

    // ProxyCommand's tokens: %h the host name, %n the name as given, %k the host key alias (the
    // name as given), %p the port, %r the remote user, %% a "%". Absent when a name holds
    // anything but letters, digits and ".-_@:[]+~": it would be read by the shell (a name from
    // a link must not become a command).
    static std::optional<QString> expandCommand(const QString &command, const QString &host,
                                                const QString &given, const QString &remoteUser,
                                                quint16 port);

private:
    struct Line
    {
        QString file;
        int number = 0;
        QString keyword;       // lower case
        QStringList arguments; // quotes taken away; a word that starts with "#" ends them
        QString rest;          // after the keyword, as written (ProxyCommand, Match)
        std::vector<std::vector<Line>> included; // Include: each file's lines, in glob order
    };
    class Pass;
    std::vector<Line> lines(const QByteArray &text, const QString &file, int depth);
    std::vector<std::vector<Line>> include(const Line &line, int depth);
    void check(const Line &line);
    void remember(const QString &path);
    static void collectRunsCommands(const std::vector<Line> &lines, bool &found);

    std::vector<Line> m_lines;
    QStringList m_problems; // lines OpenSSH refuses whichever host they are read for
    std::chrono::milliseconds m_commandTimeout{10000};
    QList<std::pair<QString, QDateTime>> m_seen; // path, its modification time (null: missing)
};
