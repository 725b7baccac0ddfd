/*
 * Runs SFTPService against a server held in memory, which can fail, shorten or hold chosen
 * requests and logs what reaches it. init() builds the server, the client factory on top of it and
 * the service on top of that, so the order matters. A transfer test prepares files, connects,
 * starts the transfer and awaits it, then checks the result together with the local folder, the
 * server's files or its log. Progress callbacks serve to look into a running transfer, to cancel
 * it or to hold it back. Exact log lines are compared in several tests, so a change in the order
 * or size of requests shows up here.
 */
#include "Models/PartialFile.h"
#include "Remote/SFTPService.h"
#include "Services/ServiceError.h"
#include "Support/Await.h"
#include "Support/MemorySftpServer.h"

#include <QDir>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/resource.h>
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
    void knownSizeEndsInOneRoundTrip();
    void downloadOfEmptyFileReportsNothing();
    void downloadCompletesShortReplies();
    void failedDownloadKeepsDestination();
    void localWriteFailureKeepsWhatTheFileHolds_data();
    void localWriteFailureKeepsWhatTheFileHolds();
    void downloadShowsHiddenPartFileWhileRunning();
    void downloadedFileMode_data();
    void downloadedFileMode();
    void downloadErrorsNameTheDestination();
    void uploadNamesRemoteFileAfterLocalFile_data();
    void uploadNamesRemoteFileAfterLocalFile();
    void uploadOfEmptyFileEmptiesRemote();
    void uploadOfMissingFileTouchesNothing();
    void failedUploadReportsServerError();
    void chunksGoOutAhead_data();
    void chunksGoOutAhead();
    void uploadReplacesTheFileOnlyWhenComplete_data();
    void uploadReplacesTheFileOnlyWhenComplete();
    void cancelledDownloadLeavesTheDestination();

    void listingRunsBetweenChunks();
    void disconnectDuringStuckTransferCompletes();

private:
    // How the service came to have no session in notConnected(): it never had one, it closed it,
    // or the server's side went away.
    enum class State { never, disconnected, dropped };
    void connectService();
    QString local(const QString &name) const { return m_dir->filePath(name); }
    static QByteArray pattern(qsizetype size);
    QStringList localNames() const;

    std::unique_ptr<MemorySftpServer> m_server;
    std::unique_ptr<MemorySshClientFactory> m_factory;
    std::unique_ptr<SFTPService> m_service;
    std::unique_ptr<QTemporaryDir> m_dir;
};

namespace {
// The log lines below fix this at 262144 bytes. It is signed, so comparisons with the unsigned
// progress counts need a cast.
constexpr qint64 chunk = SFTPService::chunkSize;

// Records each progress report in order. The callback keeps a pointer to this object, so the log
// must stay in place until the transfer has finished. Its future is ready at once, so recording
// does not hold the transfer back.
struct ProgressLog
{
    QList<QPair<quint64, std::optional<quint64>>> calls;
    TransferProgress callback()
    {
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
    // The path lies in the folder that localNames() lists, yet the tests expect no "kh" there:
    // nothing writes it with this server.
    m_service = std::make_unique<SFTPService>(*m_factory, m_dir->filePath(QStringLiteral("kh")));
}

void tst_SFTPService::cleanup()
{
    // The service goes while the server and factory it was built on still exist; init() replaces
    // those two before it makes the next service.
    m_service.reset();
}

// Bytes that tell their position. i * 7 alone would repeat every 256 bytes and make all chunks
// alike; i / 251 shifts each stretch. The byte at 0 is 0, the one at 262144 is 20 (262144 / 251 is
// 1044, less 1024) and the one at 524288 is 40, so a chunk written at the wrong offset is noticed.
QByteArray tst_SFTPService::pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return bytes;
}

// Hidden files are included, because a running download keeps its data in one; folders are not.
// The names come sorted.
QStringList tst_SFTPService::localNames() const
{
    return QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden);
}

// A failed check returns from this helper only. The failure is recorded, but the calling test goes
// on with a service that is not connected.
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
    // One path with several things to tidy: the blanks around it, the missing leading "/", the "."
    // step and the trailing "/" all go, which leaves /srv/data.
    profile.initialPath = QStringLiteral("  srv/./data/ ");
    auto connected = m_service->connect(profile, m_server->password);
    AWAIT(connected);
    QCOMPARE(connected.result().value(), QStringLiteral("/srv/data"));
}

// Starts from a working connection, so that the refused attempt has something to lose: afterwards
// the service must not fall back on the old session.
void tst_SFTPService::failedConnectLeavesServiceDisconnected()
{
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

// The number is refused before it is narrowed: cut to 16 bits, 70000 would become 4464, a valid
// port. The empty log shows that no connection was tried.
void tst_SFTPService::portOutOfRangeIsRefused()
{
    ServerProfile profile;
    profile.port = 70000;
    auto refused = m_service->connect(profile, m_server->password);
    AWAIT(refused);
    QCOMPARE(refused.result().error().description(),
             QStringLiteral("El puerto 70000 no es válido: debe estar entre 1 y 65535."));
    QVERIFY(m_server->log().isEmpty());
}

void tst_SFTPService::notConnected_data()
{
    // The state travels as an int and is turned back with State(state) in the test.
    QTest::addColumn<int>("state");
    QTest::newRow("before connect") << int(State::never);
    QTest::newRow("after disconnect") << int(State::disconnected);
    QTest::newRow("after the server dropped the channel") << int(State::dropped);
}

void tst_SFTPService::notConnected()
{
    QFETCH(int, state);
    // The file exists on the server, so an error below can only come from the missing session and
    // not from a missing file.
    m_server->addFile(QStringLiteral("/a.txt"), "abc");
    if (State(state) != State::never) {
        connectService();
        if (State(state) == State::disconnected) {
            auto closed = m_service->disconnect();
            AWAIT(closed);
        } else {
            m_server->dropChannel();
        }
    }
    // Taken after the disconnect or the drop, so whatever those logged is not counted against the
    // calls below.
    const QStringList logBefore = m_server->log();
    QFile::remove(local(QStringLiteral("keep.txt")));
    QFile keep(local(QStringLiteral("keep.txt")));
    QVERIFY(keep.open(QIODevice::WriteOnly));
    keep.write("old");
    keep.close();
    const RemoteItem item{QStringLiteral("a.txt"), QStringLiteral("/a.txt"), false, 3, {}};

    // All five are started before any is awaited. keep.txt is both the source of the upload and
    // the destination of the download, so either one going too far would show in its contents.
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
    // At the top the parent is "/" itself, and joining must give /b.txt, not //b.txt.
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
    auto renamed = m_service->rename(path, QStringLiteral("b.txt"));
    AWAIT(renamed);
    QVERIFY(renamed.result().ok());
    // The new name is given without a folder, so the full target in the log was put together by
    // the service from the old path.
    QCOMPARE(m_server->log().last(), expected);
}

void tst_SFTPService::deleteUsesTheEntryKind()
{
    // A file is removed as a file; a folder with everything below it, each folder after its
    // contents.
    m_server->addFolder(QStringLiteral("/d"));
    m_server->addFile(QStringLiteral("/d/f"), "x");
    m_server->addFolder(QStringLiteral("/d/sub"));
    m_server->addFile(QStringLiteral("/d/sub/g"), "y");
    m_server->addFile(QStringLiteral("/keep"), "k");
    connectService();
    auto counted = m_service->countContents(QStringLiteral("/d"));
    AWAIT(counted);
    // f, sub and sub/g make 3: folders count as entries, the folder asked about does not, and
    // /keep lies outside it.
    QCOMPARE(counted.result().value(), quint64(3));
    auto file =
        m_service->deleteItem({QStringLiteral("g"), QStringLiteral("/d/sub/g"), false, {}, {}});
    AWAIT(file);
    QVERIFY(file.result().ok());
    QCOMPARE(m_server->log().last(), QStringLiteral("remove /d/sub/g"));
    // Cuts the log here, so the list below holds only the requests of the folder's deletion. g is
    // already gone by then, which is why sub is listed and removed with nothing in between.
    const qsizetype before = m_server->log().size();
    auto folder = m_service->deleteItem({QStringLiteral("d"), QStringLiteral("/d"), true, {}, {}});
    AWAIT(folder);
    QVERIFY(folder.result().ok());
    QCOMPARE(m_server->log().mid(before),
             (QStringList{QStringLiteral("stat /d"), QStringLiteral("list /d"),
                          QStringLiteral("remove /d/f"), QStringLiteral("list /d/sub"),
                          QStringLiteral("rmdir /d/sub"), QStringLiteral("rmdir /d")}));
    QVERIFY(!m_server->hasFolder(QStringLiteral("/d")));
    QCOMPARE(m_server->files(), QStringList{QStringLiteral("/keep")});
}

void tst_SFTPService::downloadReportsEveryChunk()
{
    // The file has 2 * 262144 + 1000 = 525288 bytes, while the size passed on is 999999, as when a
    // listing is out of date. The result must follow what the server sends, not the size.
    const QByteArray contents = pattern(2 * chunk + 1000);
    m_server->addFile(QStringLiteral("/big.bin"), contents);
    connectService();
    ProgressLog progress;
    auto done = m_service->download(QStringLiteral("/big.bin"), 999999,
                                    local(QStringLiteral("big.bin")), progress.callback());
    AWAIT(done);
    QVERIFY(done.result().ok());
    using Call = QPair<quint64, std::optional<quint64>>;
    // The total reported is the size the caller gave, even where it is wrong; only the first
    // number follows the real bytes.
    QCOMPARE(progress.calls,
             (QList<Call>{{chunk, 999999}, {2 * chunk, 999999}, {2 * chunk + 1000, 999999}}));
    // Chunks are asked for ahead up to the size given, the last one up to it and one more
    // after it; the short third one is completed by asking after it, and its empty answer
    // ends the file.
    const QStringList reads = m_server->log().filter(QStringLiteral("read "));
    // In numbers: 786432 + 213567 = 999999 reaches the stated size. The third read brought 1000
    // bytes, so the rest of that chunk is asked for at 524288 + 1000 = 525288 with 262144 - 1000 =
    // 261144.
    QCOMPARE(
        reads,
        (QStringList{QStringLiteral("read 0 262144"), QStringLiteral("read 262144 262144"),
                     QStringLiteral("read 524288 262144"), QStringLiteral("read 786432 213567"),
                     QStringLiteral("read 999999 262144"), QStringLiteral("read 525288 261144")}));
    QFile file(local(QStringLiteral("big.bin")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), contents);
    QCOMPARE(localNames(), QStringList{QStringLiteral("big.bin")});
}

void tst_SFTPService::knownSizeEndsInOneRoundTrip()
{
    // A small file of the size the listing gave: its bytes and the empty answer after them
    // are asked for together, nothing after.
    m_server->addFile(QStringLiteral("/small.txt"), pattern(1000));
    connectService();
    auto done = m_service->download(QStringLiteral("/small.txt"), 1000,
                                    local(QStringLiteral("small.txt")), {});
    AWAIT(done);
    QVERIFY(done.result().ok());
    // The first read is cut to the stated size, while the one after it is a full chunk, so a file
    // that has grown since the listing would be noticed.
    QCOMPARE(m_server->log().filter(QStringLiteral("read ")),
             (QStringList{QStringLiteral("read 0 1000"), QStringLiteral("read 1000 262144")}));
    QFile file(local(QStringLiteral("small.txt")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), pattern(1000));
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
    QVERIFY(progress.calls.isEmpty());
    // Checked apart from the size, because QFileInfo also gives 0 for a file that does not exist.
    QVERIFY(QFileInfo::exists(local(QStringLiteral("empty"))));
    QCOMPARE(QFileInfo(local(QStringLiteral("empty"))).size(), 0);
}

void tst_SFTPService::downloadCompletesShortReplies()
{
    const QByteArray contents = pattern(chunk + 5);
    m_server->addFile(QStringLiteral("/f"), contents);
    // No reply carries more than 100000 bytes, so the first chunk of 262144 needs at least three.
    // A short reply must not be taken for the end of the file or leave a gap.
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
    // No size was given, so the reports have no total, even at the end.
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
    // The second of three chunks fails, so part of the file may already have arrived when the
    // download gives up.
    m_server->failReadNumber(2);
    auto done =
        m_service->download(QStringLiteral("/f"), 3 * chunk, local(QStringLiteral("f")), {});
    AWAIT(done);
    QVERIFY(!done.result().ok());
    QVERIFY(existing.open(QIODevice::ReadOnly));
    QCOMPARE(existing.readAll(), QByteArray("previous contents"));
    // No record to go on from was passed, so the hidden file goes and only the old destination
    // stays. The remote file must be closed after a failure as well.
    QCOMPARE(localNames(), QStringList{QStringLiteral("f")});
    QVERIFY(m_server->log().contains(QStringLiteral("close-file")));
}

void tst_SFTPService::localWriteFailureKeepsWhatTheFileHolds_data()
{
    QTest::addColumn<bool>("resumable");
    QTest::newRow("kept to go on from") << true;
    QTest::newRow("removed") << false;
}

// The local file system refuses more bytes midway (here the process's limit on a file's
// size): the download fails and says so, the destination is not there, and the hidden file
// kept to go on from holds the remote file's first bytes, never claimed to hold bytes that
// were still on their way to it; without a record to go on from, the hidden file goes.
void tst_SFTPService::localWriteFailureKeepsWhatTheFileHolds()
{
    QFETCH(bool, resumable);
    // 525288 bytes: two whole chunks and 1000 bytes of the third, so the limit falls inside a
    // write. The file of 3145728 bytes is far larger, and later chunks are already on their way.
    constexpr qint64 limit = 2 * chunk + 1000;
    m_server->addFile(QStringLiteral("/f"), pattern(12 * chunk));
    connectService();
    const auto partial = resumable ? std::make_shared<PartialFile>() : nullptr;

    rlimit before{};
    // The limit holds for the whole process and not just this file, so it has to be lifted before
    // anything else writes a large file.
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto lift = [&before] {
        (void)setrlimit(RLIMIT_FSIZE, &before);
        (void)std::signal(SIGXFSZ, SIG_DFL);
    };
    // Covers the early returns of the checks while the limit is in force. On the normal way lift()
    // is called by hand and the guard dismissed, so that it does not run twice.
    auto restore = qScopeGuard(lift);
    // A write past the limit fails with EFBIG instead of ending the process.
    (void)std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    // Only the soft limit is lowered. The hard one stays as it was, so the process can raise the
    // soft limit again without special rights.
    small.rlim_cur = rlim_t(limit);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    auto done = m_service->download(QStringLiteral("/f"), 12 * chunk, local(QStringLiteral("f")),
                                    {}, {}, {}, false, partial);
    AWAIT(done);
    lift();
    restore.dismiss();

    QVERIFY(!done.result().ok());
    // The message must speak of the local file, so that the user does not look for the fault on
    // the server.
    QVERIFY2(done.result().error().description().contains(QStringLiteral("archivo local")),
             qPrintable(done.result().error().description()));
    QVERIFY(!QFile::exists(local(QStringLiteral("f"))));
    if (resumable) {
        QCOMPARE(localNames().size(), 1);
        QFile hidden(partial->path);
        QVERIFY(hidden.open(QIODevice::ReadOnly));
        const QByteArray held = hidden.readAll();
        // The write that crosses the limit still stores what fits, here the first 1000 bytes of
        // the third chunk, before the next one is refused.
        QCOMPARE(held.size(), limit);
        QCOMPARE(held, pattern(12 * chunk).left(limit));
        // The confirmed count may lag behind the file but not run ahead of it: anything from 1 to
        // 525288 is right. A larger one would make a resumed download skip bytes that were never
        // stored.
        QVERIFY(partial->confirmed > 0);
        QVERIFY(partial->confirmed <= quint64(held.size()));
    } else {
        QCOMPARE(localNames(), QStringList());
    }
}

void tst_SFTPService::downloadShowsHiddenPartFileWhileRunning()
{
    m_server->addFile(QStringLiteral("/f"), pattern(2 * chunk));
    connectService();
    QStringList seen;
    auto done = m_service->download(QStringLiteral("/f"), {}, local(QStringLiteral("f")),
                                    [&](quint64, std::optional<quint64>) {
                                        // Read from inside the callback, while the download is
                                        // still open; the names of the last report are the ones
                                        // kept.
                                        seen = localNames();
                                        return QtFuture::makeReadyFuture();
                                    });
    AWAIT(done);
    // One name alone: the destination itself does not appear until the data is complete.
    QCOMPARE(seen.size(), 1);
    QVERIFY(seen.first().startsWith(u'.'));
    QVERIFY(seen.first().endsWith(QStringLiteral(".part")));
    // The dot, 36 characters between and the 5 of ".part" make 42.
    QCOMPARE(seen.first().size(), 1 + 36 + 5);
    QCOMPARE(localNames(), QStringList{QStringLiteral("f")});
}

void tst_SFTPService::downloadedFileMode_data()
{
    // Modes from the server carry the file type as well, so 0100644 is a regular file with 0644.
    // An existing destination decides first, then the remote mode, and without either the usual
    // 0666 less the umask gives 0644.
    QTest::addColumn<std::optional<quint32>>("existing");
    QTest::addColumn<std::optional<quint32>>("remote");
    QTest::addColumn<quint32>("expected"); // with the umask 022 the test sets
    const std::optional<quint32> none;
    QTest::newRow("existing 0600 kept over remote 0644")
        << std::optional<quint32>(0600) << std::optional<quint32>(0100644) << 0600u;
    QTest::newRow("existing 0640 kept, remote unknown")
        << std::optional<quint32>(0640) << none << 0640u;
    QTest::newRow("new, remote 0600") << none << std::optional<quint32>(0100600) << 0600u;
    // 0777 less 022 is 0755: the remote mode is a request that the user's umask still limits.
    QTest::newRow("new, remote 0777 through the umask")
        << none << std::optional<quint32>(0100777) << 0755u;
    QTest::newRow("new, remote setuid bit dropped")
        << none << std::optional<quint32>(0104755) << 0755u;
    QTest::newRow("new, remote unknown") << none << none << 0644u;
}

void tst_SFTPService::downloadedFileMode()
{
    QFETCH(std::optional<quint32>, existing);
    QFETCH(std::optional<quint32>, remote);
    QFETCH(quint32, expected);
    // The umask belongs to the process, so the former one is put back as soon as the download is
    // over.
    const mode_t previousMask = ::umask(022);
    m_server->addFile(QStringLiteral("/f"), pattern(chunk + 1));
    if (remote)
        m_server->setPermissions(QStringLiteral("/f"), *remote);
    const QString destination = local(QStringLiteral("f"));
    if (existing) {
        QFile file(destination);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // Set with chmod after creating the file, because the mode given at creation would depend
        // on the umask.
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
    // Drops the file type but keeps the setuid, setgid and sticky bits, without which the setuid
    // row would prove nothing.
    QCOMPARE(info.st_mode & 07777, expected);
}

void tst_SFTPService::downloadErrorsNameTheDestination()
{
    m_server->addFile(QStringLiteral("/f"), pattern(10));
    connectService();
    // The parent folder is missing, so creating the hidden file fails. The message must still name
    // the path the user chose and not the hidden one.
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
    // One chunk and 17 bytes, which makes two writes and so the two reports expected below.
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
    // The data went up under another name, and that name must be gone once it has taken its final
    // place.
    QCOMPARE(m_server->files(), QStringList{remote});
    // Exactly one replace, from a ".part" name to the final one: the contents appear there in one
    // step and are not written in place.
    QCOMPARE(m_server->log()
                 .filter(QRegularExpression(QStringLiteral("^replace /.*\\.part %1$").arg(remote)))
                 .size(),
             1);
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
    // The old 8 bytes must be gone although there is no chunk to send: an empty upload still has
    // to put its file in place. With no chunk there is also no report.
    QCOMPARE(m_server->file(QStringLiteral("/e")), std::optional<QByteArray>(QByteArray()));
    QVERIFY(progress.calls.isEmpty());
}

void tst_SFTPService::uploadOfMissingFileTouchesNothing()
{
    connectService();
    const QStringList before = m_server->log();
    auto done = m_service->upload(local(QStringLiteral("missing.txt")), QStringLiteral("/"), {});
    AWAIT(done);
    QCOMPARE(done.result().error().domain(), Error::Domain::File);
    QVERIFY(done.result().error().description().contains(QStringLiteral("no existe")));
    // The local file is opened before anything is asked of the server, so the log has not grown.
    QCOMPARE(m_server->log(), before);
}

void tst_SFTPService::failedUploadReportsServerError()
{
    QFile file(local(QStringLiteral("u.bin")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(pattern(3 * chunk));
    file.close();
    connectService();
    // The second of three writes fails. By then a temporary file exists on the server, and it must
    // be removed as well as closed.
    m_server->failWriteNumber(2);
    auto done = m_service->upload(file.fileName(), QStringLiteral("/"), {});
    AWAIT(done);
    QCOMPARE(done.result().error().domain(), Error::Domain::Sftp);
    QVERIFY(m_server->log().contains(QStringLiteral("close-file")));
    QVERIFY(m_server->files().isEmpty());
}

void tst_SFTPService::chunksGoOutAhead_data()
{
    // The window is the number of requests that may be unanswered at once: 16 when reading, 8 when
    // writing.
    QTest::addColumn<bool>("upload");
    QTest::addColumn<int>("window");
    QTest::newRow("download") << false << 16;
    QTest::newRow("upload") << true << 8;
}

void tst_SFTPService::chunksGoOutAhead()
{
    // 20 chunks: by the first report the window is full, and no further.
    QFETCH(bool, upload);
    QFETCH(int, window);
    // More chunks than either window, or the limit would not be reached and the counts below would
    // mean nothing.
    const QByteArray contents = pattern(20 * chunk);
    m_server->addFile(QStringLiteral("/f"), contents);
    QFile file(local(QStringLiteral("f")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(contents);
    file.close();
    connectService();
    const QString request = upload ? QStringLiteral("write ") : QStringLiteral("read ");
    QList<qsizetype> sentAtReport;
    auto progress = [&](quint64, std::optional<quint64>) {
        // Counts the requests the server has seen by the time of each report, which shows how far
        // ahead the transfer runs.
        sentAtReport.append(m_server->log().filter(request).size());
        return QtFuture::makeReadyFuture();
    };
    auto done = upload ? m_service->upload(file.fileName(), QStringLiteral("/"), progress)
                       : m_service->download(QStringLiteral("/f"), contents.size(),
                                             local(QStringLiteral("copy")), progress);
    AWAIT(done);
    QVERIFY(done.result().ok());
    QCOMPARE(sentAtReport.size(), 20);
    QCOMPARE(sentAtReport.first(), window);
    // Each finished chunk frees one place: 16 reads at the first report, 17 at the second; 8 and 9
    // when writing.
    QCOMPARE(sentAtReport.at(1), window + 1);
    if (upload) {
        QCOMPARE(m_server->file(QStringLiteral("/f")), std::optional<QByteArray>(contents));
    } else {
        QFile copy(local(QStringLiteral("copy")));
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), contents);
    }
}

void tst_SFTPService::uploadReplacesTheFileOnlyWhenComplete_data()
{
    // A null array, made by QByteArray(), stands for no file at all; an empty one would be a file
    // without contents.
    QTest::addColumn<QByteArray>("old");   // null: no file there
    QTest::addColumn<int>("failingWrite"); // 0: none fails
    QTest::addColumn<bool>("cancel");      // at the first report
    QTest::addColumn<bool>("replaced");
    QTest::addColumn<QString>("chmod"); // what the temporary file is given
    QTest::newRow("new file") << QByteArray() << 0 << false << true << QString();
    QTest::newRow("existing keeps its mode")
        << QByteArray("old") << 0 << false << true << QStringLiteral("640");
    // The last of three writes fails. The mode is expected on this row and the next although
    // neither completes, so it does not wait for the data to be whole.
    QTest::newRow("failure keeps the old file")
        << QByteArray("old") << 3 << false << false << QStringLiteral("640");
    QTest::newRow("cancel keeps the old file")
        << QByteArray("old") << 0 << true << false << QStringLiteral("640");
    QTest::newRow("failure on a new file leaves nothing")
        << QByteArray() << 3 << false << false << QString();
}

void tst_SFTPService::uploadReplacesTheFileOnlyWhenComplete()
{
    QFETCH(QByteArray, old);
    QFETCH(int, failingWrite);
    QFETCH(bool, cancel);
    QFETCH(bool, replaced);
    QFETCH(QString, chmod);
    const QString remote = QStringLiteral("/u.bin");
    if (!old.isNull()) {
        m_server->addFile(remote, old);
        m_server->setPermissions(remote, 0640);
    }
    const QByteArray contents = pattern(3 * chunk);
    QFile file(local(QStringLiteral("u.bin")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(contents);
    file.close();
    connectService();
    // The counter is armed after connecting, and 0 leaves it alone.
    if (failingWrite > 0)
        m_server->failWriteNumber(failingWrite);
    auto stop = std::make_shared<TransferCancel>();
    auto done = m_service->upload(
        file.fileName(), QStringLiteral("/"),
        [&](quint64, std::optional<quint64>) {
            // The token is shared with the service, so cancelling here, during the first report,
            // stops a transfer that still has chunks to go.
            if (cancel)
                stop->cancel();
            return QtFuture::makeReadyFuture();
        },
        stop);
    AWAIT(done);
    QCOMPARE(done.result().ok(), replaced);
    if (cancel)
        QVERIFY(ServiceError::isCancelled(done.result().error()));
    const QStringList log = m_server->log();
    QCOMPARE(log.filter(QStringLiteral("0x1a")).size(), 0); // nothing was ever emptied
    // One change of mode at most, and none for a new file, since there is no earlier mode to carry
    // over.
    QCOMPARE(log.filter(QStringLiteral("chmod ")).size(), chmod.isEmpty() ? 0 : 1);
    if (!chmod.isEmpty())
        QVERIFY(log.filter(QStringLiteral("chmod ")).first().endsWith(u' ' + chmod));
    // Whatever happened, no temporary name is left on the server.
    QCOMPARE(m_server->files(), (replaced || !old.isNull()) ? QStringList{remote} : QStringList{});
    if (replaced)
        QCOMPARE(m_server->file(remote), std::optional<QByteArray>(contents));
    else if (!old.isNull())
        QCOMPARE(m_server->file(remote), std::optional<QByteArray>(old));
    // Holds for each outcome: a replaced file takes on the mode of the old one, and a failed or
    // cancelled upload leaves it as it was.
    if (!old.isNull())
        QCOMPARE(m_server->permissions(remote), std::optional<quint32>(0640));
}

void tst_SFTPService::cancelledDownloadLeavesTheDestination()
{
    // 40 chunks, well over the window of 16, so most of the file has not been asked for when the
    // cancel comes.
    m_server->addFile(QStringLiteral("/f"), pattern(40 * chunk));
    QFile existing(local(QStringLiteral("f")));
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.write("previous contents");
    existing.close();
    connectService();
    auto stop = std::make_shared<TransferCancel>();
    int reports = 0;
    auto done = m_service->download(
        QStringLiteral("/f"), 40 * chunk, local(QStringLiteral("f")),
        [&](quint64, std::optional<quint64>) {
            ++reports;
            stop->cancel();
            return QtFuture::makeReadyFuture();
        },
        stop);
    AWAIT(done);
    QVERIFY(ServiceError::isCancelled(done.result().error()));
    // Answers to the other 15 requests may still come in, but a cancelled download reports none of
    // them.
    QCOMPARE(reports, 1);
    // Nothing beyond the window was asked for, and the file was closed.
    QCOMPARE(m_server->log().filter(QStringLiteral("read ")).size(), 16);
    // Closing is the last thing the server sees: no read goes out after the cancel.
    QCOMPARE(m_server->log().last(), QStringLiteral("close-file"));
    QVERIFY(existing.open(QIODevice::ReadOnly));
    QCOMPARE(existing.readAll(), QByteArray("previous contents"));
    QCOMPARE(localNames(), QStringList{QStringLiteral("f")});
}

void tst_SFTPService::listingRunsBetweenChunks()
{
    m_server->addFile(QStringLiteral("/f"), pattern(3 * chunk));
    connectService();
    // The first progress report lists the folder and returns only when the listing is back;
    // if requests queued whole behind the transfer, this would never finish.
    std::optional<QList<RemoteItem>> listedMeanwhile;
    // Kept outside the callback together with listedMeanwhile, so both outlive the call that fills
    // them.
    QFuture<Outcome<QList<RemoteItem>>> listing;
    auto done =
        m_service->download(QStringLiteral("/f"), {}, local(QStringLiteral("f")),
                            [&](quint64 completed, std::optional<quint64>) {
                                // Only the first report lists the folder; the later ones let the
                                // transfer go on at once.
                                if (completed != quint64(chunk))
                                    return QtFuture::makeReadyFuture();
                                listing = m_service->list(QStringLiteral("/"));
                                return listing.then([&](const Outcome<QList<RemoteItem>> &items) {
                                    listedMeanwhile = items.value();
                                });
                            });
    AWAIT(done);
    QVERIFY(done.result().ok());
    QVERIFY(listedMeanwhile);
    const QStringList log = m_server->log();
    // The file was still open on the server when the folder was listed, so the listing ran within
    // the download and not after it.
    QVERIFY(log.indexOf(QStringLiteral("list /")) < log.indexOf(QStringLiteral("close-file")));
}

void tst_SFTPService::disconnectDuringStuckTransferCompletes()
{
    m_server->addFile(QStringLiteral("/f"), pattern(2 * chunk));
    connectService();
    // Set before the download starts, so that its first read is the one that gets no answer.
    m_server->holdNextRead();
    auto done = m_service->download(QStringLiteral("/f"), {}, local(QStringLiteral("f")), {});
    // Waits until the read is really held. Disconnecting earlier could meet a download that had
    // not yet asked for anything.
    QVERIFY(m_server->waitUntilHeld(5000));
    auto closed = m_service->disconnect();
    // Both futures must finish though the read was never answered: closing may not wait for the
    // transfer, and the transfer must end as failed instead of hanging.
    AWAIT(closed);
    AWAIT(done);
    QVERIFY(!done.result().ok());
    // Neither the destination nor the hidden file is left behind.
    QVERIFY(localNames().isEmpty());
}

QTEST_GUILESS_MAIN(tst_SFTPService)
#include "tst_SFTPService.moc"
