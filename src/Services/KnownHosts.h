#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

// What OpenSSH's known_hosts files say about a server's key: the user's own and the system's,
// read as OpenSSH reads them (hashed names, "[host]:port", several names or patterns per line,
// "!" negations, @revoked keys). They are only read here, never written.
class KnownHosts final
{
public:
    struct Key
    {
        QString type;    // as in the files: "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa"
        QByteArray blob; // the public key in SSH wire form
    };

    enum class Verdict
    {
        unknown,    // no line names this host
        known,      // a line holds this very key for the host
        changed,    // the host has another key of the same type
        otherTypes, // the host has keys of other types only
        revoked,    // a @revoked line holds this key
    };
    struct Finding
    {
        Verdict verdict = Verdict::unknown;
        QString file; // the file that decided, for every verdict but unknown
    };

    // Each file's path and text, in the order they are read; missing or unreadable ones count
    // as empty. A connection reads them once for everything it asks of them.
    using Texts = QList<std::pair<QString, QByteArray>>;
    static Texts read(const QStringList &files);

    static Finding check(const Texts &files, const QString &host, quint16 port, const Key &key);
    // What one file's text says (`file` names it in the finding).
    static Finding checkText(const QByteArray &text, const QString &file, const QString &host,
                             quint16 port, const Key &key);

    // The key types the files hold for the host, in the order they are found (revoked keys
    // and authorities left out).
    static QStringList typesFor(const Texts &files, const QString &host, quint16 port);

    // The name a known_hosts line gives a host: "host", or "[host]:port" off port 22.
    static QString lineName(const QString &host, quint16 port);
    // OpenSSH's user files when the configuration names none (~/.ssh/known_hosts, …2) and the
    // system's.
    static QStringList defaultUserFiles();
    static QStringList systemFiles();
};
