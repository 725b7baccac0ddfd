/*
 * Downloads large files through SFTPService over one or more channels and compares them byte by
 * byte with what was put on the server. Each test connects, sets the number of channels, places a
 * file with putRemote() and downloads it to copia.bin in a temporary folder. Two of them kill a
 * server process or cancel from the progress callback, so that the disturbance falls while the
 * transfer runs. putRemote() may upload through the service, so connect() has to come first.
 * cleanup() drops the service and then removes the files noted in m_remoteFiles.
 */
#include "Remote/SFTPService.h"
#include "Services/Libssh/LibsshClient.h"
#include "Services/ServiceError.h"
#include "Services/TransferCancel.h"
#include "Support/Await.h"
#include "Support/TestServer.h"
#include "Transfers/SegmentedDownload.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <csignal>
#include <cstring>
#include <pwd.h>
#include <unistd.h>

// A large download over several SFTP channels of one connection, against real servers: OpenSSH
// as configured by default (many sessions per connection), OpenSSH with MaxSessions 1, and
// rclone's server.
class tst_SFTPChannels : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void largeDownloadIsByteExact_data();
    void largeDownloadIsByteExact();
    void killedChannelHandsItsRangeBack_data();
    void killedChannelHandsItsRangeBack();
    void cancelLeavesNothingBehind();

private:
    // The server of a row: the main OpenSSH server on another port, or rclone's.
    static std::optional<TestServer> serverOf(const TestServer &openssh, const QString &row,
                                              QString *root);
    static QByteArray randomBytes(qsizetype size);
    static QByteArray readFile(const QString &path);
    // Hides QObject::connect inside this class, so connecting a signal here would need the
    // qualified name.
    bool connect(const TestServer &server);
    // A file on the server, written as its user would: `remote` is its path over SFTP.
    bool putRemote(const TestServer &server, const QString &root, const QByteArray &contents,
                   QString *remote);

    LibsshClientFactory m_factory;
    std::unique_ptr<QTemporaryDir> m_local;
    std::unique_ptr<SFTPService> m_service;
    QStringList m_remoteFiles;
};

void tst_SFTPChannels::init()
{
    m_local = std::make_unique<QTemporaryDir>();
    m_service =
        std::make_unique<SFTPService>(m_factory, m_local->filePath(QStringLiteral("known_hosts")));
}

void tst_SFTPChannels::cleanup()
{
    m_service.reset();
    for (const QString &file : std::as_const(m_remoteFiles))
        QFile::remove(file);
    m_remoteFiles.clear();
}

// Picks the server by the row's name and sets *root to the folder on disk where its files live. A
// port variable that is unset, or is no number, reads as 0 and gives nullopt, which the caller
// turns into a skip. Any name other than the two compared falls through to rclone, which needs its
// root variable as well.
std::optional<TestServer> tst_SFTPChannels::serverOf(const TestServer &openssh, const QString &row,
                                                     QString *root)
{
    TestServer server = openssh;
    *root = server.home;
    if (row == QLatin1String("openssh"))
        return server;
    if (row == QLatin1String("openssh-maxsessions-1")) {
        server.port = quint16(qEnvironmentVariableIntValue("QUORVEL_TEST_SSH_ONESESSION_PORT"));
        return server.port ? std::optional(server) : std::nullopt;
    }
    server.port = quint16(qEnvironmentVariableIntValue("QUORVEL_TEST_RCLONE_PORT"));
    *root = qEnvironmentVariable("QUORVEL_TEST_RCLONE_ROOT");
    return server.port && !root->isEmpty() ? std::optional(server) : std::nullopt;
}

// The fixed seed gives the same bytes in each run, so a mismatch can be reproduced. Whole words
// are copied first and the rest is filled byte by byte: for a size of 10, words go to 0 and 4, and
// single bytes to 8 and 9.
QByteArray tst_SFTPChannels::randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(4711);
    for (qsizetype i = 0; i + 4 <= size; i += 4) {
        const quint32 word = generator.generate();
        std::memcpy(bytes.data() + i, &word, 4);
    }
    for (qsizetype i = size - size % 4; i < size; ++i)
        bytes[i] = char(generator.generate());
    return bytes;
}

QByteArray tst_SFTPChannels::readFile(const QString &path)
{
    QFile file(path);
    // The marker keeps a file that cannot be opened apart from an empty one, which would also read
    // as no bytes.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool tst_SFTPChannels::connect(const TestServer &server)
{
    auto connected = m_service->connect(server.profile(), server.password);
    // The wait comes first because result() blocks until there is one; after a timeout it is not
    // reached and the answer is false.
    return awaitFinished(connected, 40000) && connected.result().ok();
}

// Needs a connected service when root is not the server's home, because the file then goes up
// through m_service and *remote is its name under "/". In the home it is written straight to disk
// and *remote is the full path. Returns false when a step fails.
bool tst_SFTPChannels::putRemote(const TestServer &server, const QString &root,
                                 const QByteArray &contents, QString *remote)
{
    const QString name = QStringLiteral("seg-%1.bin")
                             .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    // Noted before anything is written, so cleanup() also removes a file left half written by a
    // failure below.
    m_remoteFiles << root + u'/' + name;
    if (root != server.home) {
        // rclone does not see at once what appears on its disk: the file goes through it.
        const QString source = m_local->filePath(name);
        QFile file(source);
        if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
            return false;
        // Closing writes out what QFile still buffers; the upload opens the file by its path and
        // would otherwise miss the end.
        file.close();
        auto sent = m_service->upload(source, QStringLiteral("/"), {});
        const bool ok = awaitFinished(sent, 120000) && sent.result().ok();
        // The copy has to go whether or not the upload worked: largeDownloadIsByteExact() later
        // expects exactly two files in this folder.
        QFile::remove(source);
        *remote = u'/' + name;
        return ok;
    }
    QFile file(root + u'/' + name);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
        return false;
    file.close();
    // The file belongs to the test's own user at first; it is handed to the server's user, as if
    // that user had written it.
    const struct passwd *user = ::getpwnam(server.user.toLocal8Bit().constData());
    if (!user ||
        ::chown(QFile::encodeName(file.fileName()).constData(), user->pw_uid, user->pw_gid) != 0)
        return false;
    *remote = file.fileName();
    return true;
}

void tst_SFTPChannels::largeDownloadIsByteExact_data()
{
    QTest::addColumn<int>("channels");
    // sftp-server processes the download starts on the main server, beside the first one:
    // one on each further connection, the tab's first channel left to browsing.
    QTest::addColumn<int>("furtherStarts");
    QTest::newRow("openssh") << 4 << 4;
    QTest::newRow("openssh, one channel asked for") << 1 << 0;
    QTest::newRow("openssh-maxsessions-1") << 4 << 0;
    QTest::newRow("rclone") << 4 << 0;
}

void tst_SFTPChannels::largeDownloadIsByteExact()
{
    QFETCH(int, channels);
    QFETCH(int, furtherStarts);
    REQUIRE_TEST_SERVER(openssh);
    // The part before the comma names the server, so "openssh, one channel asked for" runs against
    // the same one as "openssh".
    const QString row = QString::fromLatin1(QTest::currentDataTag()).section(u',', 0, 0);
    QString root;
    const std::optional<TestServer> server = serverOf(openssh, row, &root);
    if (!server)
        QSKIP("that server does not run in this run");
    QVERIFY(connect(*server));
    m_service->setChannelsPerJob(channels);
    // Ranges that are no multiple of a chunk, and a file a little past the segmented size.
    const QByteArray contents = randomBytes(qsizetype(SegmentedDownload::segmentedFrom) + 777777);
    QString remote;
    QVERIFY(putRemote(*server, root, contents, &remote));
    const QString target = m_local->filePath(QStringLiteral("copia.bin"));
    QFile::remove(target);
    {
        // An older file is already at the destination, so the download has to replace it. The
        // block closes it, and so writes it out, before the transfer starts.
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    // Counted after connecting and placing the file, so the difference below holds only what the
    // download itself started.
    const qsizetype startsBefore = openssh.sftpStarts().size();
    quint64 lastReport = 0;
    auto done = m_service->download(remote, quint64(contents.size()), target,
                                    [&lastReport](quint64 completed, std::optional<quint64>) {
                                        lastReport = completed;
                                        return QtFuture::makeReadyFuture();
                                    });
    QVERIFY(awaitFinished(done, 120000));
    QVERIFY2(done.result().ok(), errorText(done.result()));
    QVERIFY(readFile(target) == contents);
    // Hidden files are listed too, so a temporary file left beside the result would show.
    // known_hosts is there because the service was given that path in this folder.
    QCOMPARE(QDir(m_local->path()).entryList(QDir::Files | QDir::Hidden),
             QStringList({QStringLiteral("copia.bin"), QStringLiteral("known_hosts")}));
    QVERIFY(lastReport > 0);
    // The starts are those of the main server, so furtherStarts is compared only on its two rows:
    // 4 more with four channels, 0 with one.
    if (row == QLatin1String("openssh"))
        QCOMPARE(openssh.sftpStarts().size() - startsBefore, qsizetype(furtherStarts));

    // The connection still serves the browser afterwards, on the first channel.
    auto listed = m_service->list(server->home == root ? server->home : QStringLiteral("/"));
    QVERIFY(awaitFinished(listed, 30000));
    QVERIFY2(listed.result().ok(), errorText(listed.result()));
}

void tst_SFTPChannels::killedChannelHandsItsRangeBack_data()
{
    // What goes: the sftp-server of one lane's channel, or the whole further connection it is
    // on (its server process, as when the link of that connection breaks).
    QTest::addColumn<bool>("wholeConnection");
    QTest::newRow("a channel's sftp-server") << false;
    QTest::newRow("a further connection's sshd") << true;
}

void tst_SFTPChannels::killedChannelHandsItsRangeBack()
{
    QFETCH(bool, wholeConnection);
    REQUIRE_TEST_SERVER(server);
    QVERIFY(connect(server));
    m_service->setChannelsPerJob(4);
    const QByteArray contents = randomBytes(qsizetype(SegmentedDownload::segmentedFrom) * 2);
    QString remote;
    QVERIFY(putRemote(server, server.home, contents, &remote));
    const QString target = m_local->filePath(QStringLiteral("copia.bin"));
    std::atomic<bool> killed = false;
    // The newest session's sftp-server serves one of the further channels: once the download
    // runs, it goes, and its channel with it.
    auto done = m_service->download(
        remote, quint64(contents.size()), target, [&](quint64 completed, std::optional<quint64>) {
            // Fires once, after more than four chunks have arrived, so the lanes are at work when
            // the process dies. The flag is set before the kill, and later reports leave the
            // remaining processes alone.
            if (!killed && completed > quint64(4 * SFTPService::chunkSize)) {
                killed = true;
                const qint64 sftpServer = server.sftpServerPid();
                ::kill(pid_t(wholeConnection ? TestServer::connectionOf(sftpServer) : sftpServer),
                       SIGKILL);
            }
            return QtFuture::makeReadyFuture();
        });
    QVERIFY(awaitFinished(done, 120000));
    // Without this check a download that ended before the threshold would pass with nothing having
    // been killed.
    QVERIFY(killed);
    QVERIFY2(done.result().ok(), errorText(done.result()));
    QVERIFY(readFile(target) == contents);
}

void tst_SFTPChannels::cancelLeavesNothingBehind()
{
    REQUIRE_TEST_SERVER(server);
    QVERIFY(connect(server));
    m_service->setChannelsPerJob(4);
    const QByteArray contents = randomBytes(qsizetype(SegmentedDownload::segmentedFrom) * 2);
    QString remote;
    QVERIFY(putRemote(server, server.home, contents, &remote));
    const QString target = m_local->filePath(QStringLiteral("copia.bin"));
    auto cancel = std::make_shared<TransferCancel>();
    auto partial = std::make_shared<PartialFile>();
    auto done = m_service->download(
        remote, quint64(contents.size()), target,
        [cancel](quint64 completed, std::optional<quint64>) {
            // Past eight chunks the transfer is well under way, with data already received that
            // has to be cleared away. Later reports may cancel again.
            if (completed > quint64(8 * SFTPService::chunkSize))
                cancel->cancel();
            return QtFuture::makeReadyFuture();
        },
        cancel, {}, false, partial);
    QVERIFY(awaitFinished(done, 120000));
    QVERIFY(!done.result().ok());
    QVERIFY(ServiceError::isCancelled(done.result().error()));
    // Neither copia.bin nor a hidden file may remain, only what connecting left.
    QCOMPARE(QDir(m_local->path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("known_hosts")});
    // A record to go on from was handed in, but a cancelled download is not one to resume: its
    // hidden file is gone, and the record must not name it.
    QVERIFY(partial->path.isEmpty());
}

QTEST_GUILESS_MAIN(tst_SFTPChannels)
#include "tst_SFTPChannels.moc"
