#pragma once

#include "Models/ServerProfile.h"

#include <QString>

// The OpenSSH server that scripts/test-sshd started for this run, as the environment
// describes it. Tests read and write the server's disk directly, as root.
struct TestServer
{
    QString host;
    quint16 port = 0;
    quint16 keyboardInteractivePort = 0; // the same user, keyboard-interactive login only
    QString user;
    QString password;
    QString home;
    QString log;
    QString pidFile;
    QString hostKey;
    quint16 twoFactorPort = 0; // the same user: the password, then a time-based code

    // A code the two-factor server takes now, never one it was given before.
    QString oneTimeCode() const;

    // Absent when the suite runs without the server (see scripts/test).
    static std::optional<TestServer> fromEnvironment();
    ServerProfile profile(const QString &initialPath = QStringLiteral("/")) const;
    // The PID of the sftp-server process serving the newest session.
    qint64 sftpServerPid() const;
    // The server's process (sshd or dropbear) that serves the connection of the sftp-server
    // `pid`, all its channels; 0 when there is none.
    static qint64 connectionOf(qint64 pid);
    QByteArray logContents() const;
    // The sftp-servers the server started, oldest first, as its record lists them.
    QStringList sftpStarts() const;
    // Those started after the first `since` whose connection talks to this process: a test
    // then finds the channels of its own connections, never those of a test beside it.
    QList<qint64> ownSftpServers(qsizetype since) const;
    // The connection's process (connectionOf) holds a TCP socket whose peer is this process.
    static bool talksToThisProcess(qint64 connection);
    // What a process read or wrote so far, in bytes: `counter` is "rchar" or "wchar" of its
    // /proc/PID/io (as root); 0 when it cannot be read.
    static quint64 processBytes(qint64 pid, const QByteArray &counter);
    // A key without a passphrase at `path` (made when missing) that the servers take for the
    // test user: added to QUORVEL_TEST_SSH_AUTHORIZED_KEYS, never replacing what other tests put
    // there. Gives `path`.
    static QString authorizedKey(const QString &path);
};

// Skips the test when no server runs, and fails it in CI, where one always must.
#define REQUIRE_TEST_SERVER(variable)                                                              \
    const auto variable##Found = TestServer::fromEnvironment();                                    \
    if (!variable##Found) {                                                                        \
        if (qEnvironmentVariableIsSet("CI"))                                                       \
            QFAIL("QUORVEL_TEST_SSH_* is not set: run the suite with scripts/test");               \
        QSKIP("no test SSH server: run the suite with scripts/test");                              \
    }                                                                                              \
    const TestServer &variable = *variable##Found
