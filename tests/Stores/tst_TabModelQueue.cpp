#include "Support/ModelFixture.h"
#include "Transfers/TransferQueue.h"
#include "Transfers/TransferRecords.h"

#include <QDir>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// The transfer queue, against the in-memory server: work asked for while a job runs waits its
// turn, each row says how its job went, a failure does not stop the rest, rows are retried and
// cleared, and jobs wait for their own server.
class tst_TabModelQueue : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void jobsAskedWhileOneRunsWaitTheirTurn();
    void clearedSynchronizationForgetsHiddenFilesOnTheirSides();
    void jobsOfOneServerRunSideBySide_data();
    void jobsOfOneServerRunSideBySide();
    void raisingTheCountStartsAJobWaiting();
    void aFailureLeavesTheRestRunning_data();
    void aFailureLeavesTheRestRunning();
    void retriedJobsRunAgainAtTheEnd();
    void aCutJobGoesOnWhenRetried_data();
    void aCutJobGoesOnWhenRetried();
    void aCutFolderGoesOnFileByFile_data();
    void aCutFolderGoesOnFileByFile();
    void jobsWaitForTheirOwnServer();
    void leavingTheServerAsksFirst_data();
    void leavingTheServerAsksFirst();
    void aLostConnectionIsTriedAgain_data();
    void aLostConnectionIsTriedAgain();
    void jobsSideBySideGoOnAfterTheReconnect();
    void unfinishedJobsAreListedAtTheNextStart_data();
    void unfinishedJobsAreListedAtTheNextStart();
    void speedAndTimeLeft();

private:
    QUrl localFile(const QString &name, const QByteArray &contents);
    static RemoteItem item(const TabModel &model, const QString &name);
    static QStringList states(const TabModel &model);
    // The in-memory server as a saved profile, its password in the keychain.
    static ServerProfile saveServer(ModelFixture &f);
    // Until no job runs or waits for the server connected.
    static bool waitUntilQueueIdle(const TabModel &model);
    // Bytes that differ from one offset to the next, so that a piece in the wrong place shows.
    static QByteArray patterned(qsizetype size);
    // Whether the first chunk a run of requests read or wrote was not the file's first.
    static bool wentOnFromTheMiddle(const QStringList &requests, bool upload);

    std::unique_ptr<QTemporaryDir> m_local;
};

void tst_TabModelQueue::init()
{
    m_local = std::make_unique<QTemporaryDir>();
}

QUrl tst_TabModelQueue::localFile(const QString &name, const QByteArray &contents)
{
    return writeLocalFile(m_local->path(), name, contents);
}

RemoteItem tst_TabModelQueue::item(const TabModel &model, const QString &name)
{
    return listedItem(model, name);
}

ServerProfile tst_TabModelQueue::saveServer(ModelFixture &f)
{
    ServerProfile saved;
    saved.name = saved.host = QStringLiteral("memoria");
    saved.username = QStringLiteral("ana");
    f.model->save(saved, f.server.password);
    return saved;
}

QStringList tst_TabModelQueue::states(const TabModel &model)
{
    QStringList found;
    for (const QueuedTransfer &row : model.transfers().rows())
        found << row.name + u' ' + row.stateText();
    return found;
}

bool tst_TabModelQueue::waitUntilQueueIdle(const TabModel &model)
{
    return QTest::qWaitFor(
        [&] {
            return !model.activity() && !model.transfers().running() &&
                   model.transfers().waitingCount() == 0 &&
                   !model.status().startsWith(QStringLiteral("Leyendo"));
        },
        10000);
}

QByteArray tst_TabModelQueue::patterned(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 % 251);
    return bytes;
}

bool tst_TabModelQueue::wentOnFromTheMiddle(const QStringList &requests, bool upload)
{
    const QString verb = upload ? QStringLiteral("write ") : QStringLiteral("read ");
    const QStringList chunks = requests.filter(QRegularExpression("^" + verb));
    if (!chunks.isEmpty() && !chunks.first().startsWith(verb + "0 "))
        return true;
    qWarning("%s", qPrintable(requests.join(u'\n')));
    return false;
}

void tst_TabModelQueue::jobsAskedWhileOneRunsWaitTheirTurn()
{
    ModelFixture f;
    TabModel &model = f.start();
    // One job at a time, as with "Transferencias simultáneas" at 1.
    f.app->setSimultaneousTransfers(1);
    f.server.addFile("/grande.bin", QByteArray(3 * SFTPService::chunkSize, 'g'));
    QVERIFY(f.connect());
    f.panels.downloadAnswers.enqueue(m_local->filePath("grande.bin"));
    f.server.holdNextRead();
    model.download(item(model, "grande.bin"));
    QVERIFY(f.server.waitUntilHeld(5000));

    // Asked for while the download runs: nothing moves, every job is listed.
    const QStringList before = f.server.log();
    model.upload({localFile("x.txt", "x")});
    f.panels.downloadAnswers.enqueue(m_local->filePath("copia.bin"));
    model.download(item(model, "grande.bin"));
    model.upload({localFile("y.txt", "y"), localFile("z.txt", "z")});
    QCOMPARE(f.server.log(), before);
    QCOMPARE(states(model), (QStringList{"grande.bin Transfiriendo", "x.txt En cola",
                                         "grande.bin En cola", "2 archivos En cola"}));
    // Were Quorvel killed now (after this turn of the event loop), the next start would find
    // all four.
    QCoreApplication::processEvents();
    QCOMPARE(TransferRecords(TransferRecords::defaultFile()).load().size(), 4);
    const QueuedTransfer &waiting = model.transfers().rows().at(1);
    QCOMPARE(waiting.server, QStringLiteral("ana@memoria:22"));
    QCOMPARE(waiting.remoteFolder(), QStringLiteral("/"));
    QCOMPARE(waiting.request.direction, Direction::upload);

    // A waiting job cancelled never starts; the others run in the order asked.
    model.app().cancelQueued(model.transfers().rows().at(3).id);
    f.server.release();
    QVERIFY(waitUntilQueueIdle(model));
    QCOMPARE(states(model), (QStringList{"grande.bin Completado", "x.txt Completado",
                                         "grande.bin Completado", "2 archivos Cancelado"}));
    QCOMPARE(f.server.file("/x.txt"), std::optional<QByteArray>("x"));
    QVERIFY(!f.server.file("/y.txt"));
    QCoreApplication::processEvents();
    QVERIFY(TransferRecords(TransferRecords::defaultFile()).load().isEmpty());
    QCOMPARE(QFileInfo(m_local->filePath("copia.bin")).size(), 3 * SFTPService::chunkSize);
    const QStringList log = f.server.log();
    QVERIFY(log.indexOf(QStringLiteral("stat /x.txt")) <
            log.lastIndexOf(QRegularExpression("open /grande.bin .*")));

    // The finished download is shown on request; the ended rows go when cleared.
    f.workspace.shown.clear();
    model.app().showTransferred(model.transfers().rows().at(2).id);
    model.app().showTransferred(model.transfers().rows().at(1).id); // an upload: nothing to show
    QCOMPARE(f.workspace.shown, QStringList{m_local->filePath("copia.bin")});
    model.app().clearFinishedTransfers();
    QVERIFY(model.transfers().rows().isEmpty());
}

// A synchronization writes on both sides: the hidden file a cut download of it left is removed
// here, and only the upload's is left for the server, never a local path.
void tst_TabModelQueue::clearedSynchronizationForgetsHiddenFilesOnTheirSides()
{
    ModelFixture f;
    TabModel &model = f.start();
    const QString hidden = m_local->filePath(QStringLiteral(".A.part"));
    writeLocalFile(m_local->path(), QStringLiteral(".A.part"), "a medias");
    QueuedTransfer row;
    row.id = QUuid::createUuid();
    row.server = QStringLiteral("ana@memoria:22");
    row.request.sync = true;
    row.request.local = m_local->path();
    row.request.remoteFolder = QStringLiteral("/sitio");
    row.partialFolder = std::make_shared<PartialFolder>();
    PartialFile down;
    down.path = hidden;
    row.partialFolder->keep(SyncWork::localTarget(m_local->filePath(QStringLiteral("a.jpg"))),
                            down);
    PartialFile up;
    up.path = QStringLiteral("/sitio/.B.part");
    row.partialFolder->keep(QStringLiteral("/sitio/b.jpg"), up);
    model.transfers().add(row);
    model.transfers().setState(row.id, QueuedTransfer::State::cancelled);
    model.app().clearFinishedTransfers();
    QVERIFY(!QFileInfo::exists(hidden));
    QFile leftovers(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                    QStringLiteral("/Quorvel/upload-leftovers.json"));
    QVERIFY(leftovers.open(QIODevice::ReadOnly));
    const QByteArray noted = leftovers.readAll();
    QVERIFY2(noted.contains("/sitio/.B.part"), noted.constData());
    QVERIFY2(!noted.contains(".A.part"), noted.constData());
}

void tst_TabModelQueue::jobsOfOneServerRunSideBySide_data()
{
    QTest::addColumn<int>("simultaneous");
    QTest::addColumn<QStringList>("whileHeld");
    QTest::addColumn<QStringList>("work");
    QTest::newRow("one at a time")
        << 1 << QStringList{"a.bin Transfiriendo", "b.bin En cola", "c.bin En cola"}
        << QStringList{"Descarga en curso: a.bin", "En cola: b.bin, c.bin"};
    QTest::newRow("two at once, the third waits")
        << 2 << QStringList{"a.bin Transfiriendo", "b.bin Transfiriendo", "c.bin En cola"}
        << QStringList{"Descarga en curso: a.bin", "Descarga en curso: b.bin", "En cola: c.bin"};
    QTest::newRow("three at once")
        << 3 << QStringList{"a.bin Transfiriendo", "b.bin Transfiriendo", "c.bin Transfiriendo"}
        << QStringList{"Descarga en curso: a.bin", "Descarga en curso: b.bin",
                       "Descarga en curso: c.bin"};
}

void tst_TabModelQueue::jobsOfOneServerRunSideBySide()
{
    QFETCH(int, simultaneous);
    QFETCH(QStringList, whileHeld);
    QFETCH(QStringList, work);
    ModelFixture f;
    TabModel &model = f.start();
    f.app->setSimultaneousTransfers(simultaneous);
    const qint64 chunk = SFTPService::chunkSize;
    f.server.addFile("/a.bin", patterned(40 * chunk));
    f.server.addFile("/b.bin", patterned(2 * chunk));
    f.server.addFile("/c.bin", patterned(2 * chunk + 5));
    QVERIFY(f.connect());
    f.server.holdNextRead();
    for (const QString name : {"a.bin", "b.bin", "c.bin"}) {
        f.panels.downloadAnswers.enqueue(m_local->filePath(name));
        model.download(item(model, name));
    }
    QVERIFY(f.server.waitUntilHeld(5000));
    QCOMPARE(states(model), whileHeld);
    // The tab shows the first, and counts them all before they are left.
    QCOMPARE(model.activity()->name, QStringLiteral("a.bin"));
    QCOMPARE(model.runningJobs(), qsizetype(std::min(simultaneous, 3)));
    QCOMPARE(model.transferWork(true), work);

    // Cancelling one leaves the others running; the one waiting takes its place.
    model.app().cancelQueued(model.transfers().rows().at(1).id);
    f.server.release();
    QVERIFY(waitUntilQueueIdle(model));
    QCOMPARE(states(model),
             (QStringList{"a.bin Completado", "b.bin Cancelado", "c.bin Completado"}));
    for (const QString name : {"a.bin", "c.bin"})
        QCOMPARE(QFile(m_local->filePath(name)).size(), f.server.file("/" + name)->size());
    QVERIFY(!QFile::exists(m_local->filePath("b.bin")));

    // Side by side, c.bin (in b.bin's place) was opened while a.bin was still being read:
    // only a.bin has chunks beyond the second. One at a time, it waited for a.bin's end.
    const QStringList log = f.server.log();
    const qsizetype cOpened = log.indexOf(QRegularExpression("open /c.bin .*"));
    const qsizetype lastOfA = log.lastIndexOf(
        QRegularExpression(QStringLiteral("read (%1|%2) .*").arg(38 * chunk).arg(39 * chunk)));
    QVERIFY(cOpened >= 0 && lastOfA >= 0);
    QCOMPARE(cOpened<lastOfA, simultaneous> 1);
}

void tst_TabModelQueue::raisingTheCountStartsAJobWaiting()
{
    ModelFixture f;
    TabModel &model = f.start();
    f.app->setSimultaneousTransfers(1);
    f.server.addFile("/a.bin", patterned(SFTPService::chunkSize));
    f.server.addFile("/b.bin", patterned(SFTPService::chunkSize));
    QVERIFY(f.connect());
    f.server.holdNextRead();
    for (const QString name : {"a.bin", "b.bin"}) {
        f.panels.downloadAnswers.enqueue(m_local->filePath(name));
        model.download(item(model, name));
    }
    QVERIFY(f.server.waitUntilHeld(5000));
    QCOMPARE(states(model), (QStringList{"a.bin Transfiriendo", "b.bin En cola"}));
    f.app->setSimultaneousTransfers(2);
    QTRY_COMPARE(states(model), (QStringList{"a.bin Transfiriendo", "b.bin Transfiriendo"}));
    f.server.release();
    QVERIFY(waitUntilQueueIdle(model));
    QCOMPARE(states(model), (QStringList{"a.bin Completado", "b.bin Completado"}));
}

void tst_TabModelQueue::aFailureLeavesTheRestRunning_data()
{
    QTest::addColumn<bool>("panelShown");
    QTest::newRow("queue shown: the row says it") << true;
    QTest::newRow("queue hidden: an alert says it") << false;
}

void tst_TabModelQueue::aFailureLeavesTheRestRunning()
{
    QFETCH(bool, panelShown);
    ModelFixture f;
    TabModel &model = f.start();
    model.app().setTransferPanelShown(panelShown);
    f.server.addFile("/a.txt", "a");
    QVERIFY(f.connect());
    f.server.holdNextWrite();
    model.upload({localFile("uno.txt", "1")});
    QVERIFY(f.server.waitUntilHeld(5000));
    f.panels.downloadAnswers.enqueue(m_local->filePath("a.txt"));
    model.download(item(model, "a.txt"));
    f.server.failWriteNumber(1);
    f.server.release();
    QVERIFY(waitUntilQueueIdle(model));
    const QList<QueuedTransfer> &rows = model.transfers().rows();
    QCOMPARE(rows.at(0).state, QueuedTransfer::State::failed);
    QVERIFY(rows.at(0).stateText().startsWith(QStringLiteral("Error: ")));
    QCOMPARE(rows.at(1).state, QueuedTransfer::State::completed);
    QCOMPARE(model.errorMessage().has_value(), !panelShown);
}

void tst_TabModelQueue::retriedJobsRunAgainAtTheEnd()
{
    ModelFixture f;
    TabModel &model = f.start();
    QVERIFY(f.connect());
    f.server.failWriteNumber(1);
    model.upload({localFile("uno.txt", "1")});
    QVERIFY(waitUntilQueueIdle(model));
    model.upload({localFile("dos.txt", "2")});
    QVERIFY(waitUntilQueueIdle(model));
    QCOMPARE(states(model).at(1), QStringLiteral("dos.txt Completado"));
    const QUuid failed = model.transfers().rows().at(0).id;
    // Only an ended job that did not complete is retried.
    model.app().retryTransfer(model.transfers().rows().at(1).id);
    model.app().retryTransfer(failed);
    QVERIFY(waitUntilQueueIdle(model));
    QCOMPARE(states(model), (QStringList{"dos.txt Completado", "uno.txt Completado"}));
    QCOMPARE(model.transfers().rows().at(1).id, failed);
    QCOMPARE(f.server.file("/uno.txt"), std::optional<QByteArray>("1"));
}

void tst_TabModelQueue::aCutJobGoesOnWhenRetried_data()
{
    QTest::addColumn<bool>("upload");
    QTest::newRow("download") << false;
    QTest::newRow("upload") << true;
}

// The third chunk fails; "Reintentar" asks only for what is missing, the file arrives whole,
// the row says where it went on from, and nothing hidden is left.
void tst_TabModelQueue::aCutJobGoesOnWhenRetried()
{
    QFETCH(bool, upload);
    ModelFixture f;
    TabModel &model = f.start();
    model.app().setTransferPanelShown(true);
    const QByteArray contents = patterned(4 * SFTPService::chunkSize);
    if (!upload)
        f.server.addFile("/datos.bin", contents);
    QVERIFY(f.connect());
    // One chunk at a time on its way, so that the failure falls where it is asked to.
    f.server.setReadReplyLimit(quint32(SFTPService::chunkSize));
    if (upload) {
        f.server.failWriteNumber(3);
        model.upload({localFile("datos.bin", contents)});
    } else {
        f.server.failReadNumber(3);
        f.panels.downloadAnswers.enqueue(m_local->filePath("datos.bin"));
        model.download(item(model, "datos.bin"));
    }
    QVERIFY(waitUntilQueueIdle(model));
    const QueuedTransfer cut = model.transfers().rows().first();
    QCOMPARE(cut.state, QueuedTransfer::State::failed);
    QVERIFY(cut.partial && !cut.partial->path.isEmpty());
    const qsizetype logBefore = f.server.log().size();

    model.app().retryTransfer(cut.id);
    QVERIFY(waitUntilQueueIdle(model));
    const QueuedTransfer done = model.transfers().rows().first();
    QCOMPARE(done.state, QueuedTransfer::State::completed);
    QVERIFY2(done.note.startsWith(QStringLiteral("continuada desde ")), qPrintable(done.note));
    if (upload) {
        QCOMPARE(f.server.file("/datos.bin"), std::optional<QByteArray>(contents));
        QCOMPARE(f.server.files(), QStringList{"/datos.bin"});
    } else {
        QFile file(m_local->filePath("datos.bin"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), contents);
        QCOMPARE(QDir(m_local->path()).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{"datos.bin"}));
    }
    // The second run began after what had arrived: its first chunk is not the file's first.
    QVERIFY(wentOnFromTheMiddle(f.server.log().mid(logBefore), upload));
}

void tst_TabModelQueue::aCutFolderGoesOnFileByFile_data()
{
    aCutJobGoesOnWhenRetried_data();
}

// A folder whose large file fails midway: "Reintentar" leaves the small file copied whole as it
// is (and asks nothing about replacing it), and the large one goes on from its hidden file.
void tst_TabModelQueue::aCutFolderGoesOnFileByFile()
{
    QFETCH(bool, upload);
    ModelFixture f;
    TabModel &model = f.start();
    model.app().setTransferPanelShown(true);
    const QByteArray contents = patterned(4 * SFTPService::chunkSize);
    const QString local = m_local->filePath("carpeta");
    if (upload) {
        QVERIFY(QDir().mkpath(local));
        writeLocalFile(local, "a.txt", "1");
        writeLocalFile(local, "datos.bin", contents);
    } else {
        f.server.addFolder("/carpeta");
        f.server.addFile("/carpeta/a.txt", "1");
        f.server.addFile("/carpeta/datos.bin", contents);
    }
    QVERIFY(f.connect());
    f.server.setReadReplyLimit(quint32(SFTPService::chunkSize));
    // The small file's chunks go first; the large file's second one fails.
    if (upload) {
        f.server.failWriteNumber(3);
        f.panels.folderUploadAnswers.enqueue(local);
        model.chooseFolderAndUpload();
    } else {
        f.server.failReadNumber(4);
        f.panels.downloadFolderAnswers.enqueue(m_local->path());
        model.downloadEntries({item(model, "carpeta")});
    }
    QVERIFY(waitUntilQueueIdle(model));
    const QueuedTransfer cut = model.transfers().rows().first();
    QCOMPARE(cut.state, QueuedTransfer::State::failed);
    QVERIFY(cut.partialFolder);
    QCOMPARE(cut.partialFolder->copiedFiles().size(), 1);
    QCOMPARE(cut.partialFolder->cutFiles().size(), 1);
    // Kept for the next start as well.
    QCoreApplication::processEvents();
    const QList<QueuedTransfer> recorded = TransferRecords(TransferRecords::defaultFile()).load();
    QCOMPARE(recorded.size(), 1);
    QVERIFY(recorded.first().partialFolder);
    QCOMPARE(recorded.first().partialFolder->copiedFiles(), cut.partialFolder->copiedFiles());
    QCOMPARE(recorded.first().partialFolder->cutFiles().keys(),
             cut.partialFolder->cutFiles().keys());
    QCOMPARE(recorded.first().partialFolder->cutFiles().cbegin()->path,
             cut.partialFolder->cutFiles().cbegin()->path);
    const qsizetype logBefore = f.server.log().size();

    model.app().retryTransfer(cut.id);
    QVERIFY(waitUntilQueueIdle(model));
    const QueuedTransfer done = model.transfers().rows().first();
    QCOMPARE(done.state, QueuedTransfer::State::completed);
    QVERIFY2(done.note.startsWith(QStringLiteral("continuada desde ")), qPrintable(done.note));
    QVERIFY(f.panels.replaceQuestions.isEmpty());
    if (upload) {
        QCOMPARE(f.server.file("/carpeta/datos.bin"), std::optional<QByteArray>(contents));
        QCOMPARE(f.server.files(), (QStringList{"/carpeta/a.txt", "/carpeta/datos.bin"}));
    } else {
        QFile file(local + "/datos.bin");
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), contents);
        QCOMPARE(QDir(local).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{"a.txt", "datos.bin"}));
    }
    // The second run opened only the large file, after what had arrived of it.
    const QStringList second = f.server.log().mid(logBefore);
    QVERIFY2(second.filter(QRegularExpression("^open .*a\\.txt")).isEmpty(),
             qPrintable(second.join(u'\n')));
    QVERIFY(wentOnFromTheMiddle(second, upload));
}

void tst_TabModelQueue::jobsWaitForTheirOwnServer()
{
    ModelFixture f;
    TabModel &model = f.start();
    QVERIFY(f.connect());
    f.server.holdNextWrite();
    model.upload({localFile("uno.txt", "1")});
    QVERIFY(f.server.waitUntilHeld(5000));
    model.upload({localFile("dos.txt", "2")});
    // The user disconnects: the running job and the waiting one wait for their server.
    model.disconnect();
    f.server.release();
    QVERIFY(QTest::qWaitFor([&] { return !model.connectionState().isConnected(); }, 5000));
    QVERIFY(QTest::qWaitFor([&] { return !model.transfers().running(); }, 5000));
    QCOMPARE(states(model), (QStringList{"uno.txt En cola", "dos.txt En cola"}));
    QVERIFY(!f.server.file("/dos.txt"));
    // Back on the same server, they run.
    QVERIFY(f.connect());
    QVERIFY(waitUntilQueueIdle(model));
    QCOMPARE(states(model), (QStringList{"uno.txt Completado", "dos.txt Completado"}));
    QCOMPARE(f.server.file("/uno.txt"), std::optional<QByteArray>("1"));
    QCOMPARE(f.server.file("/dos.txt"), std::optional<QByteArray>("2"));
}

void tst_TabModelQueue::leavingTheServerAsksFirst_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("staysConnected");
    QTest::newRow("Desconectar, no") << "disconnect" << false << true << true;
    QTest::newRow("Desconectar, sí") << "disconnect" << true << true << false;
    // Another server opens in a new tab: nothing is left, nobody is asked.
    QTest::newRow("otro servidor") << "sftp://otro.example/" << false << false << true;
    // The same server opens the link's folder on the connection there is.
    QTest::newRow("el mismo servidor") << "sftp://ana@memoria/datos" << false << false << true;
}

// While a job runs and another waits, "Desconectar" asks first, naming both; the jobs left
// wait for the next connection to their server. A link never ends the connection.
void tst_TabModelQueue::leavingTheServerAsksFirst()
{
    QFETCH(QString, action);
    QFETCH(bool, answer);
    QFETCH(bool, asked);
    QFETCH(bool, staysConnected);
    ModelFixture f;
    TabModel &model = f.start();
    // One job at a time, as with "Transferencias simultáneas" at 1.
    f.app->setSimultaneousTransfers(1);
    const ServerProfile saved = saveServer(f);
    f.server.addFolder("/datos");
    model.connectSaved(saved);
    QVERIFY(QTest::qWaitFor([&] { return model.connectionState().isConnected(); }, 5000));
    QVERIFY(waitUntilSettled(model));
    f.server.holdNextWrite();
    model.upload({localFile("uno.txt", "1")});
    QVERIFY(f.server.waitUntilHeld(5000));
    model.upload({localFile("dos.txt", "2")});
    f.panels.leaveTransfersAnswer = answer;

    if (action == u"disconnect")
        model.askToDisconnect();
    else
        f.app->openUrl(SftpUrl::parse(action).value());
    if (asked)
        QCOMPARE(f.panels.leaveTransfersQuestions,
                 (QList<QStringList>{{"Subida en curso: uno.txt", "En cola: dos.txt"}}));
    else
        QVERIFY(f.panels.leaveTransfersQuestions.isEmpty());
    f.server.release();
    if (staysConnected) {
        QVERIFY(waitUntilQueueIdle(model));
        QVERIFY(model.connectionState().isConnected());
        QCOMPARE(states(model), (QStringList{"uno.txt Completado", "dos.txt Completado"}));
        const bool sameServer = action.contains(u"memoria");
        QCOMPARE(f.app->tabs().size(), action.startsWith(u"sftp") && !sameServer ? 2 : 1);
        if (sameServer)
            QVERIFY(QTest::qWaitFor([&] { return model.currentPath() == u"/datos"; }, 5000));
    } else {
        QVERIFY(QTest::qWaitFor([&] { return !model.transfers().running(); }, 5000));
        QVERIFY(!model.connectionState().isConnected() || action != u"disconnect");
        QCOMPARE(states(model), (QStringList{"uno.txt En cola", "dos.txt En cola"}));
        QCOMPARE(model.errorMessage(), std::nullopt);
    }
}

void tst_TabModelQueue::aLostConnectionIsTriedAgain_data()
{
    QTest::addColumn<bool>("serverBack");
    QTest::newRow("back at once: the job goes on") << true;
    QTest::newRow("never back: three attempts, then the error") << false;
}

void tst_TabModelQueue::aLostConnectionIsTriedAgain()
{
    QFETCH(bool, serverBack);
    ModelFixture f;
    TabModel &model = f.start();
    const ServerProfile saved = saveServer(f);
    f.server.addFolder("/datos");
    f.server.addFile("/datos/grande.bin", QByteArray(4 * SFTPService::chunkSize, 'g'));
    model.connectSaved(saved);
    QVERIFY(QTest::qWaitFor([&] { return model.connectionState().isConnected(); }, 5000));
    QVERIFY(waitUntilSettled(model));
    model.load("/datos", true);
    QVERIFY(waitUntilSettled(model));
    QStringList seen;
    QObject::connect(&model.transfers(), &TransferQueue::changed, &model, [&](qsizetype index) {
        const QString state = model.transfers().rows().at(index).stateText();
        if (seen.isEmpty() || seen.last() != state)
            seen << state;
    });
    f.panels.downloadAnswers.enqueue(m_local->filePath("grande.bin"));
    f.server.holdNextRead();
    model.download(item(model, "grande.bin"));
    QVERIFY(f.server.waitUntilHeld(5000));
    // The server goes away under the download.
    if (!serverBack)
        f.server.failConnect(Error(Error::Domain::Ssh, 2, QStringLiteral("Conexión rechazada.")));
    f.server.dropChannel();
    f.server.release();
    QVERIFY(QTest::qWaitFor([&] { return model.transfers().rows().first().isFinished(); }, 10000));
    const QueuedTransfer row = model.transfers().rows().first();
    if (serverBack) {
        QCOMPARE(seen, (QStringList{"Preparando…", "Transfiriendo", "Reconectando… intento 1 de 3",
                                    "En cola", "Preparando…", "Transfiriendo", "Completado"}));
        QFile file(m_local->filePath("grande.bin"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray(4 * SFTPService::chunkSize, 'g'));
        // Back in the folder it showed, not the start folder.
        QVERIFY(waitUntilSettled(model));
        QCOMPARE(model.currentPath(), QStringLiteral("/datos"));
        QCOMPARE(model.errorMessage(), std::nullopt);
    } else {
        QCOMPARE(seen, (QStringList{"Preparando…", "Transfiriendo", "Reconectando… intento 1 de 3",
                                    "Reconectando… intento 2 de 3", "Reconectando… intento 3 de 3",
                                    "Error: Conexión rechazada."}));
        QCOMPARE(f.server.log().filter(QStringLiteral("connect ")).size(), 1 + 3);
        QCOMPARE(model.errorMessage(), std::optional<QString>("Conexión rechazada."));
    }
}

void tst_TabModelQueue::jobsSideBySideGoOnAfterTheReconnect()
{
    ModelFixture f;
    TabModel &model = f.start();
    const ServerProfile saved = saveServer(f);
    const QByteArray a = patterned(4 * SFTPService::chunkSize);
    const QByteArray b = patterned(3 * SFTPService::chunkSize + 7);
    f.server.addFile("/a.bin", a);
    f.server.addFile("/b.bin", b);
    model.connectSaved(saved);
    QVERIFY(QTest::qWaitFor([&] { return model.connectionState().isConnected(); }, 5000));
    QVERIFY(waitUntilSettled(model));
    f.server.holdNextRead();
    for (const QString name : {"a.bin", "b.bin"}) {
        f.panels.downloadAnswers.enqueue(m_local->filePath(name));
        model.download(item(model, name));
    }
    QVERIFY(f.server.waitUntilHeld(5000));
    QCOMPARE(states(model), (QStringList{"a.bin Transfiriendo", "b.bin Transfiriendo"}));
    // The connection goes under both: one logs in again, the other waits for it, and both go on.
    f.server.dropChannel();
    f.server.release();
    QVERIFY(QTest::qWaitFor(
        [&] {
            return states(model) == QStringList{"a.bin Completado", "b.bin Completado"};
        },
        10000));
    QCOMPARE(f.server.log().filter(QStringLiteral("connect ")).size(), 2);
    for (const auto &[name, contents] : {std::pair{"a.bin", a}, std::pair{"b.bin", b}}) {
        QFile file(m_local->filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), contents);
    }
    QCOMPARE(model.errorMessage(), std::nullopt);
}

void tst_TabModelQueue::unfinishedJobsAreListedAtTheNextStart_data()
{
    QTest::addColumn<QString>("answer");
    QTest::newRow("Reanudar") << "resume";
    QTest::newRow("Descartar") << "discard";
    QTest::newRow("no answer") << "later";
}

// What a Quorvel that was killed left: a download half done (its hidden file beside the
// destination) and an upload that never began. The next start lists them both.
void tst_TabModelQueue::unfinishedJobsAreListedAtTheNextStart()
{
    QFETCH(QString, answer);
    const QByteArray contents(4 * SFTPService::chunkSize, 'u');
    const QString partPath = m_local->filePath(".7c6f1f3e-0000-4000-8000-000000000001.part");
    {
        QFile part(partPath);
        QVERIFY(part.open(QIODevice::WriteOnly));
        part.write(contents.left(2 * SFTPService::chunkSize));
    }
    ModelFixture f;
    f.server.addFile("/u.bin", contents);
    TabModel &model = f.start();
    const ServerProfile saved = saveServer(f);
    {
        QueuedTransfer down;
        down.id = QUuid::createUuid();
        down.name = QStringLiteral("u.bin");
        down.server = QStringLiteral("ana@memoria:22");
        down.profileID = saved.id;
        down.request.direction = Direction::download;
        down.request.entries = {RemoteItem{"u.bin", "/u.bin", false, quint64(contents.size()), {}}};
        down.request.local = m_local->filePath("u.bin");
        down.request.toFile = true;
        down.partial = std::make_shared<PartialFile>(
            PartialFile{partPath, quint64(contents.size()), 1700000000, 0, 0, false, {}});
        QueuedTransfer up = down;
        up.id = QUuid::createUuid();
        up.name = QStringLiteral("v.txt");
        up.request =
            TransferRequest{Direction::upload, {localFile("v.txt", "v")}, "/", {}, {}, false};
        up.partial = std::make_shared<PartialFile>();
        QVERIFY(TransferRecords(TransferRecords::defaultFile()).save({down, up}));
    }

    QSignalSpy listed(&model.app(), &AppModel::unfinishedTransfersChanged);
    model.app().findUnfinishedTransfers();
    QCOMPARE(listed.size(), 1);
    QCOMPARE(model.app().unfinishedTransfers().size(), 2);
    if (answer == u"resume") {
        model.app().resumeUnfinishedTransfers();
        // Its server was saved: Quorvel connects to it, and the jobs go on.
        QVERIFY(QTest::qWaitFor([&] { return model.connectionState().isConnected(); }, 5000));
        QVERIFY(waitUntilQueueIdle(model));
        QCOMPARE(states(model), (QStringList{"u.bin Completado", "v.txt Completado"}));
        QFile file(m_local->filePath("u.bin"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), contents);
        QCOMPARE(f.server.file("/v.txt"), std::optional<QByteArray>("v"));
        // The download asked only for the half it lacked.
        const QStringList reads = f.server.log().filter(QRegularExpression("^read "));
        QVERIFY2(!reads.isEmpty() && reads.first().startsWith(
                                         "read " + QString::number(2 * SFTPService::chunkSize)),
                 qPrintable(reads.join(u'\n')));
        QCoreApplication::processEvents();
        QVERIFY(TransferRecords(TransferRecords::defaultFile()).load().isEmpty());
    } else if (answer == u"discard") {
        model.app().discardUnfinishedTransfers();
        QVERIFY(!QFile::exists(partPath));
        QVERIFY(model.transfers().rows().isEmpty());
        QVERIFY(TransferRecords(TransferRecords::defaultFile()).load().isEmpty());
    } else {
        model.app().postponeUnfinishedTransfers();
        QVERIFY(model.app().unfinishedTransfers().isEmpty());
        QVERIFY(QFile::exists(partPath));
        // Something else changes the queue meanwhile: they stay in the records all the same.
        model.app().clearFinishedTransfers();
        QCoreApplication::processEvents();
        QCOMPARE(TransferRecords(TransferRecords::defaultFile()).load().size(), 2);
    }
}

void tst_TabModelQueue::speedAndTimeLeft()
{
    ManualClock clock;
    TransferQueue queue(clock);
    QueuedTransfer row;
    row.id = QUuid::createUuid();
    row.name = QStringLiteral("a.bin");
    queue.add(row);
    queue.setState(row.id, QueuedTransfer::State::transferring);
    // 1 MB a second for four seconds, then nothing for four: the speed follows the last three.
    for (int second = 0; second <= 8; ++second) {
        queue.setProgress(row.id, quint64(std::min(second, 4)) * 1000000, 10000000, {}, {});
        if (second == 4) {
            QCOMPARE(queue.rows().first().bytesPerSecond, 1000000.0);
            QCOMPARE(queue.rows().first().secondsLeft(), std::optional<qint64>(6));
        }
        clock.advance(std::chrono::seconds(1));
    }
    QCOMPARE(queue.rows().first().bytesPerSecond, 0.0);
    QCOMPARE(queue.rows().first().secondsLeft(), std::nullopt);
}

QTEST_GUILESS_MAIN(tst_TabModelQueue)
#include "tst_TabModelQueue.moc"
