/*
 * Turns the QUORVEL_TEST_SSH_* variables into a description of the running server, then watches
 * that server from outside, through its files and /proc. Tracing goes in steps: a recorded
 * sftp-server PID is followed up to the daemon that owns its connection, and the ports of that
 * daemon's sockets are matched with those of this process. Reads that fail give an empty value or
 * 0 instead of an error, so callers have to test for those. Two files are changed here, the count
 * of one-time codes and the list of authorized keys, and both outlive the test that changes them.
 */
#include "TestServer.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QSet>

std::optional<TestServer> TestServer::fromEnvironment()
{
    // The port alone decides whether there is a server; another variable left unset gives an empty
    // string or port 0.
    if (!qEnvironmentVariableIsSet("QUORVEL_TEST_SSH_PORT"))
        return std::nullopt;
    TestServer server;
    server.host = qEnvironmentVariable("QUORVEL_TEST_SSH_HOST");
    server.port = static_cast<quint16>(qEnvironmentVariableIntValue("QUORVEL_TEST_SSH_PORT"));
    server.keyboardInteractivePort =
        static_cast<quint16>(qEnvironmentVariableIntValue("QUORVEL_TEST_SSH_KBDINT_PORT"));
    server.user = qEnvironmentVariable("QUORVEL_TEST_SSH_USER");
    server.password = qEnvironmentVariable("QUORVEL_TEST_SSH_PASSWORD");
    server.home = qEnvironmentVariable("QUORVEL_TEST_SSH_HOME");
    server.log = qEnvironmentVariable("QUORVEL_TEST_SSH_LOG");
    server.pidFile = qEnvironmentVariable("QUORVEL_TEST_SSH_PIDFILE");
    server.hostKey = qEnvironmentVariable("QUORVEL_TEST_SSH_HOSTKEY");
    server.twoFactorPort =
        static_cast<quint16>(qEnvironmentVariableIntValue("QUORVEL_TEST_SSH_OTP_PORT"));
    return server;
}

ServerProfile TestServer::profile(const QString &initialPath) const
{
    ServerProfile profile;
    profile.name = QStringLiteral("Prueba");
    profile.host = host;
    profile.port = port;
    profile.username = user;
    profile.initialPath = initialPath;
    return profile;
}

qint64 TestServer::sftpServerPid() const
{
    // A file that cannot be read and text that is no number both give 0, and connectionOf answers
    // 0 for that PID.
    QFile file(pidFile);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().trimmed().toLongLong();
}

qint64 TestServer::connectionOf(qint64 pid)
{
    // Up from the sftp-server: the shell that ran the subsystem may stand between.
    while (pid > 1) {
        // Each turn reads one process and then moves on to its parent. A process that has ended
        // has no stat file, which ends the climb with 0.
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return 0;
        // "pid (name) state ppid …": the name may hold spaces and parentheses.
        const QByteArray line = stat.readAll();
        const qsizetype open = line.indexOf('(');
        const qsizetype close = line.lastIndexOf(')');
        const QByteArray name = line.mid(open + 1, close - open - 1);
        // The two-factor server runs sshd under a name of its own (its PAM service's).
        if (name == "sshd" || name == "dropbear" || name.startsWith("quorvel-otp"))
            return pid;
        // `close + 2` steps over the parenthesis and the space: "812 (sh) S 640 812" leaves "S",
        // "640" and "812", so the parent is at index 1. A line too short gives 0, which ends the
        // loop.
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        pid = fields.size() > 1 ? fields.at(1).toLongLong() : 0;
    }
    return 0;
}

namespace {

// The socket inodes a process holds open.
QSet<quint64> socketsOf(const QString &process)
{
    QSet<quint64> sockets;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(process));
    // The entries are links such as "socket:[48213]" that lead to no real path, and QDir::System
    // is what makes Qt list broken links. Qt may put a folder before the target, so the text after
    // the last slash is taken; cutting eight characters in front and one behind leaves 48213.
    for (const QFileInfo &fd : fds.entryInfoList(QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = fd.symLinkTarget().section(u'/', -1);
        if (target.startsWith(QLatin1String("socket:[")))
            sockets << target.mid(8).chopped(1).toULongLong();
    }
    return sockets;
}

struct TcpEnds
{
    quint16 local = 0;
    quint16 remote = 0;
};

// Every TCP socket of the machine by its inode, with its two ports.
QHash<quint64, TcpEnds> tcpSockets()
{
    QHash<quint64, TcpEnds> sockets;
    for (const QString &table :
         {QStringLiteral("/proc/net/tcp"), QStringLiteral("/proc/net/tcp6")}) {
        QFile file(table);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        file.readLine(); // the heading
        while (!file.atEnd()) {
            // simplified() joins runs of spaces, so the columns keep their indexes: 1 is the local
            // address, 2 the remote one, 9 the inode. The port is hexadecimal after the last
            // colon, so "0100007F:0016" gives 22.
            const QList<QByteArray> fields = file.readLine().simplified().split(' ');
            if (fields.size() < 10)
                continue;
            const auto port = [](const QByteArray &address) {
                return quint16(address.mid(address.lastIndexOf(':') + 1).toUShort(nullptr, 16));
            };
            sockets.insert(fields.at(9).toULongLong(), {port(fields.at(1)), port(fields.at(2))});
        }
    }
    return sockets;
}

} // namespace

bool TestServer::talksToThisProcess(qint64 connection)
{
    // A connection within one machine is two sockets with their ports swapped: if this process
    // holds local port 50512, the daemon's end has 50512 as its remote port. Ports alone are
    // compared, not addresses.
    const QHash<quint64, TcpEnds> tcp = tcpSockets();
    QSet<quint16> ours;
    for (const quint64 socket : socketsOf(QStringLiteral("self")))
        if (const auto found = tcp.constFind(socket); found != tcp.cend())
            ours << found->local;
    for (const quint64 socket : socketsOf(QString::number(connection)))
        if (const auto found = tcp.constFind(socket);
            found != tcp.cend() && ours.contains(found->remote))
            return true;
    return false;
}

QStringList TestServer::sftpStarts() const
{
    // The record lies in the PID file's folder and holds one PID per line.
    QFile starts(QFileInfo(pidFile).absolutePath() + QStringLiteral("/sftp-server.starts"));
    if (!starts.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(starts.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

QList<qint64> TestServer::ownSftpServers(qsizetype since) const
{
    QList<qint64> own;
    // `since` is a length of sftpStarts() taken earlier. A server that has already ended leads to
    // no connection and is left out.
    for (const QString &started : sftpStarts().mid(since))
        if (const qint64 connection = connectionOf(started.toLongLong());
            connection && talksToThisProcess(connection))
            own << started.toLongLong();
    return own;
}

QByteArray TestServer::logContents() const
{
    QFile file(log);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString TestServer::oneTimeCode() const
{
    // pam_oath refuses a time step at or before the last one used, so every code is for a step
    // of its own ahead of the clock (the server looks that far ahead): the steps handed out so
    // far are counted in a file that the server's script made.
    QFile steps(qEnvironmentVariable("QUORVEL_TEST_SSH_OTP_STEPS"));
    if (!steps.open(QIODevice::ReadWrite))
        return {};
    // An empty file reads as 0, so the first code is one step ahead of the clock. The count is
    // written back over the old one, and the next call gets the step after.
    const qint64 used = steps.readAll().trimmed().toLongLong() + 1;
    steps.resize(0);
    steps.seek(0);
    steps.write(QByteArray::number(used));
    const quint64 step = quint64(QDateTime::currentSecsSinceEpoch() / 30 + used);
    // RFC 6238 over RFC 4226: HMAC-SHA1 of the step, cut dynamically to six digits.
    QByteArray counter(8, 0);
    // The counter is big-endian: i = 0 puts the lowest byte into counter[7].
    for (int i = 0; i < 8; ++i)
        counter[7 - i] = char(step >> (8 * i));
    const QByteArray mac = QMessageAuthenticationCode::hash(
        counter, QByteArray::fromHex(qgetenv("QUORVEL_TEST_SSH_OTP_KEY")),
        QCryptographicHash::Sha1);
    // The low four bits give an offset from 0 to 15, so the four bytes read end at index 18 at
    // most, within the 20 of SHA-1. The uchar casts prevent sign extension, and 0x7f clears the
    // top bit.
    const int offset = mac.at(19) & 0x0f;
    const quint32 value =
        (quint32(uchar(mac.at(offset))) & 0x7f) << 24 | quint32(uchar(mac.at(offset + 1))) << 16 |
        quint32(uchar(mac.at(offset + 2))) << 8 | quint32(uchar(mac.at(offset + 3)));
    // Zeros in front count as digits: 4711 becomes "004711".
    return QStringLiteral("%1").arg(value % 1000000, 6, 10, QLatin1Char('0'));
}

quint64 TestServer::processBytes(qint64 pid, const QByteArray &counter)
{
    QFile io(QStringLiteral("/proc/%1/io").arg(pid));
    if (!io.open(QIODevice::ReadOnly))
        return 0;
    // The colon makes the whole name match: "rchar: 4096" gives 4096 for "rchar".
    for (const QByteArray &line : io.readAll().split('\n'))
        if (line.startsWith(counter + ':'))
            return line.mid(counter.size() + 1).trimmed().toULongLong();
    return 0;
}

QString TestServer::authorizedKey(const QString &path)
{
    // execute() waits for ssh-keygen to end, so the .pub file it writes beside the key is there to
    // be read below.
    if (!QFile::exists(path))
        QProcess::execute(QStringLiteral("ssh-keygen"),
                          {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                           QStringLiteral("-N"), QString(), QStringLiteral("-f"), path});
    QFile authorized(qEnvironmentVariable("QUORVEL_TEST_SSH_AUTHORIZED_KEYS"));
    QFile pub(path + QStringLiteral(".pub"));
    if (authorized.open(QIODevice::Append) && pub.open(QIODevice::ReadOnly))
        authorized.write(pub.readAll());
    return path;
}
