#pragma once

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

// What Quorvel takes from the user's OpenSSH configuration (~/.ssh/config): for a host, its
// HostName, IdentityFile, CertificateFile, IdentitiesOnly, IdentityAgent, UserKnownHostsFile,
// ProxyJump and ProxyCommand entries; for
// the import, the concrete Host entries with their HostName, Port and User. Nothing else is
// read: the configuration can add known_hosts files to read, never turn the check off. Include is followed (globs,
// relative paths under ~/.ssh); Match blocks are skipped.
class SshConfig final
{
public:
    struct Entry
    {
        QString alias; // the Host pattern
        QString hostName;
        qint64 port = 0; // 0: not given
        QString user;
        QStringList identityFiles; // as written, "~" and tokens not expanded
        bool identitiesOnly = false;
        QString identityAgent; // as written; empty when not given, "none" for no agent
        // As written: one or more files, "none" for none; empty when not given.
        QString userKnownHostsFile;
        QStringList certificateFiles; // as written
        QString proxyJump;    // "[user@]host[:port]", several separated by commas
        QString proxyCommand; // as written, for `sh -c`; its tokens not expanded
    };

    // `Include` lines read their files; relative ones are under ~/.ssh.
    static SshConfig parse(const QByteArray &text);
    static SshConfig read(const QString &path);
    // Whether a file read (the configuration and what it included) or a folder an Include's
    // glob looked in was changed, added or removed since: the window keeps one reading until
    // then instead of parsing the files at every keystroke.
    bool changedOnDisk() const;
    static QString defaultPath(); // ~/.ssh/config
    static QString localUser();

    // The settings that apply to `host`, as OpenSSH reads them: the first value of each
    // keyword wins, IdentityFile entries add up.
    Entry forHost(const QString &host) const;
    // One entry per Host name that has no wildcard and no negation, in the file's order.
    QList<Entry> concreteHosts() const;

    // "~" as the home folder and OpenSSH's tokens of IdentityFile: %h the host name, %u the
    // local user, %r the remote user, %p the port, %d the home folder, %% a "%".
    static QString expand(const QString &path, const QString &host, const QString &remoteUser,
                          quint16 port);

    // ProxyCommand's tokens: %h the host name, %n the name as given, %p the port, %r the
    // remote user, %% a "%". Absent when a name holds anything but letters, digits and
    // ".-_@:[]+~": it would be read by the shell (a name from a link must not become a command).
    static std::optional<QString> expandCommand(const QString &command, const QString &host,
                                                const QString &given, const QString &remoteUser,
                                                quint16 port);

private:
    struct Block
    {
        QStringList patterns;                   // empty: before any Host, applies to all
        bool match = false;                     // a Match block: never applies here
        QList<QPair<QString, QString>> options; // keyword in lower case, value
    };
    static bool matches(const Block &block, const QString &host);
    void take(const QByteArray &text, int depth);
    void include(const QStringList &patterns, int depth);
    void remember(const QString &path);

    QList<Block> m_blocks;
    QList<std::pair<QString, QDateTime>> m_seen; // path, its modification time (null: missing)
};
