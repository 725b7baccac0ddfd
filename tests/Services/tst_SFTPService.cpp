/*
 * Drives the SFTP service through connecting, listing, renaming, deleting and transfers both ways
 * against a server held in memory. init() builds the server, a client factory on top of it, a
 * temporary local folder and the service; a test then prepares files, connects and waits on the
 * futures the service returns. Results are checked on three sides: the Outcome, the server's log
 * of requests, whose order matters in several tests, and what is left in the local folder. Faults
 * such as a failing, held or shortened read are armed on the server before the transfer starts.
 */
#include "Services/SFTPService.h"
#include "Services/ServiceError.h"
#include "Support/Await.h"
#include "Support/MemorySftpServer.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

// The service against the in-memory server: transfers, faults and the connection's states.
class tst_SFTPService : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void connectGivesStartFolder();
    void failedConnectLeavesServiceDisconnected();
    void portOutOfRangeIsRefused();
    void notConnected_data();
    void notConnected();
    void renameStaysInItsFolder_data();
    void renameStaysInItsFolder();
    void deleteUsesTheEntryKind();

    void downloadReportsEveryChunk();
    void downloadOfEmptyFileReportsNothing();
    void downloadCompletesShortReplies();
    void failedDownloadKeepsDestination();
    void downloadShowsHiddenPartFileWhileRunning();
    void downloadedFileMode_data();
    void downloadedFileMode();
    void downloadErrorsNameTheDestination();
    void uploadNamesRemoteFileAfterLocalFile_data();
    void uploadNamesRemoteFileAfterLocalFile();
    void uploadOfEmptyFileEmptiesRemote();
    void uploadOfMissingFileTouchesNothing();
    void failedUploadReportsServerError();

    void listingRunsBetweenChunks();
    void disconnectDuringStuckTransferCompletes();

private:
    enum class State { never, disconnected, dropped };
    void connectService();
    QString local(const QString &name) const { return m_dir->filePath(name); }
    static QByteArray pattern(qsizetype size);
    QStringList localNames() const;

    // The order counts: the factory refers to the server and the service to the factory, and
    // members are destroyed from the last to the first.
    std::unique_ptr<MemorySftpServer> m_server;
    std::unique_ptr<MemorySshClientFactory> m_factory;
    std::unique_ptr<SFTPService> m_service;
    std::unique_ptr<QTemporaryDir> m_dir;
};

namespace {
// 262144 bytes, as the offsets expected in downloadReportsEveryChunk() show.
constexpr qint64 chunk = SFTPService::chunkSize;

struct ProgressLog
{
    QList<QPair<quint64, std::optional<quint64>>> calls;
    TransferProgress callback()
    {
        // The callback keeps a pointer to this log, so the log has to outlive the transfer, which
        // the tests ensure by waiting for it. The finished future it returns lets the transfer go
        // on at once.
        return [this](quint64 done, std::optional<quint64> total) {
            calls.append({done, total});
            return QtFuture::makeReadyFuture();
        };
    }
};
} // namespace

void tst_SFTPService::init()
{
    m_server = std::make_unique<MemorySftpServer>();
    m_factory = std::make_unique<MemorySshClientFactory>(*m_server);
    m_dir = std::make_unique<QTemporaryDir>();
    // The second argument is a path inside the temporary folder; tests that compare localNames()
    // with an exact list count on no file turning up there.
    m_service = std::make_unique<SFTPService>(*m_factory, m_dir->filePath(QStringLiteral("kh")));
}

void tst_SFTPService::cleanup()
{
    // The service goes here, while its server and factory still exist; the next init() replaces
    // the server first.
    m_service.reset();
}

QByteArray tst_SFTPService::pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // i * 7 repeats every 256 bytes, and i / 251 shifts it along the way: byte 0 is 0 and byte
    // 262144 is 20. A first chunk written again in place of the second would therefore show in the
    // comparison.
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return bytes;
}

QStringList tst_SFTPService::localNames() const
{
    // Hidden files are asked for too, or a leftover part file, whose name starts with a dot, would
    // go unseen.
    return QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden);
}

void tst_SFTPService::connectService()
{
    ServerProfile profile;
    profile.host = QStringLiteral("memoria");
    profile.username = QStringLiteral("ana");
    auto connected = m_service->connect(profile, m_server->password);
    QVERIFY(awaitFinished(connected));
    QVERIFY(connected.result().ok());
}

void tst_SFTPService::connectGivesStartFolder()
{
    ServerProfile profile;
    // Trimmed, cleaned and read from the root, this becomes /srv/data, which connect() hands back
    // as its result.
    profile.initialPath = QStringLiteral("  srv/./data/ ");
    auto connected = m_service->connect(profile, m_server->password);
    AWAIT(connected);
    QCOMPARE(connected.result().value(), QStringLiteral("/srv/data"));
}

void tst_SFTPService::failedConnectLeavesServiceDisconnected()
{
    // A working connection comes first, so the test shows that a refused attempt does not fall
    // back to it.
    connectService();
    ServerProfile profile;
    auto failed = m_service->connect(profile, QStringLiteral("incorrecta"));
    AWAIT(failed);
    QCOMPARE(failed.result().error().description(), QStringLiteral("contraseña rechazada"));
    auto listed = m_service->list(QStringLiteral("/"));
    AWAIT(listed);
    QVERIFY(ServiceError::isNotConnected(listed.result().error()));
    // The earlier connection was closed before the new attempt.
    QVERIFY(m_server->log().contains(QStringLiteral("close")));
}

void tst_SFTPService::portOutOfRangeIsRefused()
{
    ServerProfile profile;
    // Port numbers have 16 bits, so 70000 is beyond the highest, 65535. The empty log below shows
    // that it is refused before the server hears of it.
    profile.port = 70000;
    auto refused = m_service->connect(profile, m_server->password);
    AWAIT(refused);
    QCOMPARE(refused.result().error().description(),
             QStringLiteral("El puerto 70000 no es válido: debe estar entre 1 y 65535."));
    QVERIFY(m_server->log().isEmpty());
}

void tst_SFTPService::notConnected_data()
{
    QTest::addColumn<int>("state");
    QTest::newRow("before connect") << int(State::never);
    QTest::newRow("after disconnect") << int(State::disconnected);
    QTest::newRow("after the server dropped the channel") << int(State::dropped);
}

void tst_SFTPService::notConnected()
{
    QFETCH(int, state);
    m_server->addFile(QStringLiteral("/a.txt"), "abc");
    if (State(state) != State::never) {
        connectService();
        if (State(state) == State::disconnected) {
            auto closed = m_service->disconnect();
            AWAIT(closed);
        } else {
            // The drop comes from the server's side, without a call to the service, whose next
            // requests still have to fail as not connected.
            m_server->dropChannel();
        }
    }
    // Taken once the state is set up, so that whatever connecting and closing may log does not
    // count.
    const QStringList logBefore = m_server->log();
    QFile::remove(local(QStringLiteral("keep.txt")));
    QFile keep(local(QStringLiteral("keep.txt")));
    QVERIFY(keep.open(QIODevice::WriteOnly));
    keep.write("old");
    keep.close();
    const RemoteItem item{QStringLiteral("a.txt"), QStringLiteral("/a.txt"), false, 3, {}};

    // All five are started before one is waited for. keep.txt is the source of the upload and the
    // destination of the download: a download that went ahead would replace its "old" with "abc".
    const QList<QFuture<Outcome<void>>> voids{
        m_service->createDirectory(QStringLiteral("n"), QStringLiteral("/")),
        m_service->rename(QStringLiteral("/a.txt"), QStringLiteral("b.txt")),
        m_service->deleteItem(item),
        m_service->upload(local(QStringLiteral("keep.txt")), QStringLiteral("/"), {}),
        m_service->download(QStringLiteral("/a.txt"), 3, local(QStringLiteral("keep.txt")), {}),
    };
    auto listed = m_service->list(QStringLiteral("/"));
    AWAIT(listed);
    QCOMPARE(listed.result().error(), ServiceError::notConnected());
    QCOMPARE(listed.result().error().description(),
             QStringLiteral("No hay una sesión SFTP activa."));
    for (const auto &future : voids) {
        AWAIT(future);
        QCOMPARE(future.result().error(), ServiceError::notConnected());
    }
    // Nothing reached the server and nothing local was created or changed.
    QCOMPARE(m_server->log(), logBefore);
    QCOMPARE(localNames(), QStringList{QStringLiteral("keep.txt")});
    QVERIFY(keep.open(QIODevice::ReadOnly));
    QCOMPARE(keep.readAll(), QByteArray("old"));
    QCOMPARE(*m_server->file(QStringLiteral("/a.txt")), QByteArray("abc"));
}

void tst_SFTPService::renameStaysInItsFolder_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::newRow("nested") << "/home/u/a.txt"
                            << "rename /home/u/a.txt /home/u/b.txt";
    QTest::newRow("top level") << "/a.txt"
                               << "rename /a.txt /b.txt";
}

void tst_SFTPService::renameStaysInItsFolder()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    m_server->addFolder(QStringLiteral("/home"));
    m_server->addFolder(QStringLiteral("/home/u"));
    m_server->addFile(path, "x");
    connectService();
    // rename() takes a full path and a bare new name, and puts that name in the folder of the old
    // path: /home/u/a.txt lies in /home/u, which gives /home/u/b.txt.
    auto renamed = m_service->rename(path, QStringLiteral("b.txt"));
    AWAIT(renamed);
    QVERIFY(renamed.result().ok());
    QCOMPARE(m_server->log().last(), expected);
}

void tst_SFTPService::deleteUsesTheEntryKind()
{
    m_server->addFolder(QStringLiteral("/d"));
    m_server->addFile(QStringLiteral("/d/f"), "x");
    connectService();
    // The item says it is a folder, so rmdir is sent; /d still holds f and the server refuses. The
    // service does not empty the folder by itself.
    auto refused = m_service->deleteItem({QStringLiteral("d"), QStringLiteral("/d"), true, {}, {}});
    AWAIT(refused);
    QVERIFY(!refused.result().ok());
    QVERIFY(m_server->hasFolder(QStringLiteral("/d")));
    auto file = m_service->deleteItem({QStringLiteral("f"), QStringLiteral("/d/f"), false, {}, {}});
    AWAIT(file);
    QVERIFY(file.result().ok());
    // The last two lines follow each other directly: no lookup of the entry's kind and no second
    // try lies between them.
    QCOMPARE(m_server->log().mid(m_server->log().size() - 2),
             (QStringList{QStringLiteral("rmdir /d"), QStringLiteral("remove /d/f")}));
}

void tst_SFTPService::downloadReportsEveryChunk()
{
    const QByteArray contents = pattern(2 * chunk + 1000);
    m_server->addFile(QStringLiteral("/big.bin"), contents);
    connectService();
    // The size given, 999999, differs from the real 525288 bytes: it is passed on as the total in
    // the reports but does not decide when the download stops.
    ProgressLog progress;
    auto done = m_service->download(QStringLiteral("/big.bin"), 999999,
                                    local(QStringLiteral("big.bin")), progress.callback());
    AWAIT(done);
    QVERIFY(done.result().ok());
    using Call = QPair<quint64, std::optional<quint64>>;
    QCOMPARE(progress.calls,
             (QList<Call>{{chunk, 999999}, {2 * chunk, 999999}, {2 * chunk + 1000, 999999}}));
    // The file has 2 * 262144 + 1000 = 525288 bytes. The third read brings 1000 bytes, and the
    // fourth, at 525288, brings none, which marks the end; it adds no progress report.
    const QStringList reads = m_server->log().filter(QStringLiteral("read "));
    QCOMPARE(
        reads,
        (QStringList{QStringLiteral("read 0 262144"), QStringLiteral("read 262144 262144"),
                     QStringLiteral("read 524288 262144"), QStringLiteral("read 525288 262144")}));
    QFile file(local(QStringLiteral("big.bin")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), contents);
    QCOMPARE(localNames(), QStringList{QStringLiteral("big.bin")});
}

void tst_SFTPService::downloadOfEmptyFileReportsNothing()
{
    m_server->addFile(QStringLiteral("/empty"), {});
    connectService();
    ProgressLog progress;
    auto done = m_service->download(QStringLiteral("/empty"), 0, local(QStringLiteral("empty")),
                                    progress.callback());
    AWAIT(done);
    QVERIFY(done.result().ok());
    // No bytes means no report, yet the local file must still be made.
    QVERIFY(progress.calls.isEmpty());
    QVERIFY(QFileInfo::exists(local(QStringLiteral("empty"))));
    QCOMPARE(QFileInfo(local(QStringLiteral("empty"))).size(), 0);
}

void tst_SFTPService::downloadCompletesShortReplies()
{
    const QByteArray contents = pattern(chunk + 5);
    m_server->addFile(QStringLiteral("/f"), contents);
    // 262149 bytes in replies of at most 100000 need three or more. A reply shorter than asked
    // means that the rest is still to be fetched, not that the file has ended.
    m_server->setReadReplyLimit(100000);
    connectService();
    ProgressLog progress;
    auto done = m_service->download(QStringLiteral("/f"), std::nullopt, local(QStringLiteral("f")),
                                    progress.callback());
    AWAIT(done);
    QVERIFY(done.result().ok());
    QFile file(local(QStringLiteral("f")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), contents);
    QCOMPARE(progress.calls.last().first, quint64(contents.size()));
    QCOMPARE(progress.calls.last().second, std::nullopt);
}

void tst_SFTPService::failedDownloadKeepsDestination()
{
    m_server->addFile(QStringLiteral("/f"), pattern(3 * chunk));
    QFile existing(local(QStringLiteral("f")));
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.write("previous contents");
    existing.close();
    connectService();
    // The first read succeeds, so part of the file has arrived when the second fails. It does not
    // go straight into the destination, which is why the old contents survive.
    m_server->failReadNumber(2);
    auto done =
        m_service->download(QStringLiteral("/f"), 3 * chunk, local(QStringLiteral("f")), {});
    AWAIT(done);
    QVERIFY(!done.result().ok());
    QVERIFY(existing.open(QIODevice::ReadOnly));
    QCOMPARE(existing.readAll(), QByteArray("previous contents"));
    QCOMPARE(localNames(), QStringList{QStringLiteral("f")});
    QVERIFY(m_server->log().contains(QStringLiteral("close-file")));
}

void tst_SFTPService::downloadShowsHiddenPartFileWhileRunning()
{
    m_server->addFile(QStringLiteral("/f"), pattern(2 * chunk));
    connectService();
    QStringList seen;
    // The callback runs while the download is under way and notes the local names; the last report
    // wins. The locals it refers to stay alive because the test waits for the download.
    auto done = m_service->download(QStringLiteral("/f"), {}, local(QStringLiteral("f")),
                                    [&](quint64, std::optional<quint64>) {
                                        seen = localNames();
                                        return QtFuture::makeReadyFuture();
                                    });
    AWAIT(done);
    QCOMPARE(seen.size(), 1);
    QVERIFY(seen.first().startsWith(u'.'));
    QVERIFY(seen.first().endsWith(QStringLiteral(".part")));
    // A dot, 36 characters and the five of ".part".
    QCOMPARE(seen.first().size(), 1 + 36 + 5);
    QCOMPARE(localNames(), QStringList{QStringLiteral("f")});
}

void tst_SFTPService::downloadedFileMode_data()
{
    QTest::addColumn<std::optional<quint32>>("existing");
    QTest::addColumn<std::optional<quint32>>("remote");
    QTest::addColumn<quint32>("expected"); // with the umask 022 the test sets
    const std::optional<quint32> none;
    // An existing file keeps its own mode, whatever the server says.
    QTest::newRow("existing 0600 kept over remote 0644")
        << std::optional<quint32>(0600) << std::optional<quint32>(0100644) << 0600u;
    QTest::newRow("existing 0640 kept, remote unknown")
        << std::optional<quint32>(0640) << none << 0640u;
    QTest::newRow("new, remote 0600") << none << std::optional<quint32>(0100600) << 0600u;
    // For a new file the umask clears the write bits of group and others: 0777 without 022 is
    // 0755.
    QTest::newRow("new, remote 0777 through the umask")
        << none << std::optional<quint32>(0100777) << 0755u;
    // Of 04755 the nine access bits are taken, so setuid does not reach the local file.
    QTest::newRow("new, remote setuid bit dropped")
        << none << std::optional<quint32>(0104755) << 0755u;
    // With nothing to go by, the result is 0666 without 022.
    QTest::newRow("new, remote unknown") << none << none << 0644u;
}

void tst_SFTPService::downloadedFileMode()
{
    QFETCH(std::optional<quint32>, existing);
    QFETCH(std::optional<quint32>, remote);
    QFETCH(quint32, expected);
    // The umask belongs to the whole process, so the previous one is kept and put back once the
    // download is over, ahead of the checks on the result.
    const mode_t previousMask = ::umask(022);
    m_server->addFile(QStringLiteral("/f"), pattern(chunk + 1));
    if (remote)
        m_server->setPermissions(QStringLiteral("/f"), *remote);
    const QString destination = local(QStringLiteral("f"));
    if (existing) {
        QFile file(destination);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // Set by chmod, which the umask does not touch, so the file starts with exactly the row's
        // mode.
        QVERIFY(::chmod(QFile::encodeName(destination).constData(), *existing) == 0);
    }
    connectService();
    auto done = m_service->download(QStringLiteral("/f"), {}, destination, {});
    AWAIT(done);
    ::umask(previousMask);
    QVERIFY(done.result().ok());
    struct stat info
    {};
    QCOMPARE(::stat(QFile::encodeName(destination).constData(), &info), 0);
    // 07777 keeps the setuid, setgid and sticky bits in the comparison; with 0777 a setuid bit
    // left on would pass unnoticed.
    QCOMPARE(info.st_mode & 07777, expected);
}

void tst_SFTPService::downloadErrorsNameTheDestination()
{
    m_server->addFile(QStringLiteral("/f"), pattern(10));
    connectService();
    // The folder no-existe is absent, so no file can be made in it. The message has to name the
    // file the caller asked for, not the hidden name used while downloading.
    const QString destination = local(QStringLiteral("no-existe/f.txt"));
    auto done = m_service->download(QStringLiteral("/f"), {}, destination, {});
    AWAIT(done);
    QVERIFY(!done.result().ok());
    QCOMPARE(done.result().error().description(),
             QStringLiteral("No se puede crear el archivo local «%1»: no existe el archivo o la "
                            "carpeta.")
                 .arg(destination));
}

void tst_SFTPService::uploadNamesRemoteFileAfterLocalFile_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("remote");
    QTest::newRow("root") << "/"
                          << "/a.txt";
    QTest::newRow("srv") << "/srv"
                         << "/srv/a.txt";
}

void tst_SFTPService::uploadNamesRemoteFileAfterLocalFile()
{
    QFETCH(QString, folder);
    QFETCH(QString, remote);
    m_server->addFolder(QStringLiteral("/srv"));
    const QByteArray contents = pattern(chunk + 17);
    QFile file(local(QStringLiteral("a.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(contents);
    file.close();
    connectService();
    ProgressLog progress;
    auto done = m_service->upload(file.fileName(), folder, progress.callback());
    AWAIT(done);
    QVERIFY(done.result().ok());
    QCOMPARE(m_server->file(remote), std::optional<QByteArray>(contents));
    QVERIFY(m_server->log().contains(QStringLiteral("open %1 0x1a").arg(remote)));
    // 262144 + 17 bytes take two chunks, so there are two reports. upload() is given no size,
    // unlike download(), and the total is that of the local file.
    QCOMPARE(progress.calls.size(), 2);
    QCOMPARE(progress.calls.last().first, quint64(contents.size()));
    QCOMPARE(progress.calls.last().second, std::optional<quint64>(contents.size()));
}

void tst_SFTPService::uploadOfEmptyFileEmptiesRemote()
{
    m_server->addFile(QStringLiteral("/e"), "old data");
    QFile file(local(QStringLiteral("e")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    connectService();
    ProgressLog progress;
    auto done = m_service->upload(file.fileName(), QStringLiteral("/"), progress.callback());
    AWAIT(done);
    QVERIFY(done.result().ok());
    // An optional holding empty bytes means that the file is there and empty, which differs from
    // no file at all.
    QCOMPARE(m_server->file(QStringLiteral("/e")), std::optional<QByteArray>(QByteArray()));
    QVERIFY(progress.calls.isEmpty());
}

void tst_SFTPService::uploadOfMissingFileTouchesNothing()
{
    connectService();
    // The unchanged log shows that a missing local file is noticed before anything is asked of the
    // server; an upload that opened the remote file first could empty it for nothing.
    const QStringList before = m_server->log();
    auto done = m_service->upload(local(QStringLiteral("missing.txt")), QStringLiteral("/"), {});
    AWAIT(done);
    QCOMPARE(done.result().error().domain(), Error::Domain::File);
    QVERIFY(done.result().error().description().contains(QStringLiteral("no existe")));
    QCOMPARE(m_server->log(), before);
}

void tst_SFTPService::failedUploadReportsServerError()
{
    QFile file(local(QStringLiteral("u.bin")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(pattern(3 * chunk));
    file.close();
    connectService();
    m_server->failWriteNumber(2);
    auto done = m_service->upload(file.fileName(), QStringLiteral("/"), {});
    AWAIT(done);
    QCOMPARE(done.result().error().domain(), Error::Domain::Sftp);
    // The handle is closed after the failed write, and nothing else is sent afterwards.
    QCOMPARE(m_server->log().last(), QStringLiteral("close-file"));
}

void tst_SFTPService::listingRunsBetweenChunks()
{
    m_server->addFile(QStringLiteral("/f"), pattern(3 * chunk));
    connectService();
    // The first progress report lists the folder and returns only when the listing is back;
    // if requests queued whole behind the transfer, this would never finish.
    std::optional<QList<RemoteItem>> listedMeanwhile;
    QFuture<Outcome<QList<RemoteItem>>> listing;
    auto done =
        m_service->download(QStringLiteral("/f"), {}, local(QStringLiteral("f")),
                            [&](quint64 completed, std::optional<quint64>) {
                                // The condition holds for the first report, at 262144 bytes; the
                                // later ones return at once and list nothing.
                                if (completed != quint64(chunk))
                                    return QtFuture::makeReadyFuture();
                                listing = m_service->list(QStringLiteral("/"));
                                // The transfer waits for this future, so it goes on to the second
                                // chunk after the listing has been stored.
                                return listing.then([&](const Outcome<QList<RemoteItem>> &items) {
                                    listedMeanwhile = items.value();
                                });
                            });
    AWAIT(done);
    QVERIFY(done.result().ok());
    QVERIFY(listedMeanwhile);
    // The listing must stand directly after the first read in the log, which puts it ahead of the
    // second read.
    const QStringList log = m_server->log();
    QCOMPARE(log.indexOf(QStringLiteral("list /")),
             log.indexOf(QStringLiteral("read 0 262144")) + 1);
}

void tst_SFTPService::disconnectDuringStuckTransferCompletes()
{
    m_server->addFile(QStringLiteral("/f"), pattern(2 * chunk));
    connectService();
    m_server->holdNextRead();
    auto done = m_service->download(QStringLiteral("/f"), {}, local(QStringLiteral("f")), {});
    // Makes sure the read is really stuck; otherwise disconnect() could arrive before the download
    // has begun, and the test would show nothing.
    QVERIFY(m_server->waitUntilHeld(5000));
    auto closed = m_service->disconnect();
    AWAIT(closed);
    // The test does not release the held read, so disconnect() has to bring the download to its
    // end. That end is an error, with neither a part file nor the destination left behind.
    AWAIT(done);
    QVERIFY(!done.result().ok());
    QVERIFY(localNames().isEmpty());
}

QTEST_GUILESS_MAIN(tst_SFTPService)
#include "tst_SFTPService.moc"
