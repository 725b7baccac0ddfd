/*
 * Drives TabModel's uploads, downloads, cancels and changes to remote entries against the
 * fixture's in-memory server, with canned answers in place of dialogs. A test typically fills the
 * server, starts the model, connects, queues its dialog answers, issues one command, waits until
 * the model settles and then compares status, error, server log and contents. The order matters:
 * entries must be on the server before connecting, because the model lists them then, and answers
 * must be queued before the command that asks for them. Tests share nothing but a temporary local
 * folder, which is renewed for each run; the held reads, writes and listings let them act at a
 * known point of a transfer.
 */
#include "Support/ModelFixture.h"
#include "Transfers/TransferQueue.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// Transfers and changes to remote entries, against the in-memory server.
class tst_TabModelFiles : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this slot by its name before each test function, and again before each data
    // row, so no row sees local files of the one before.
    void init();

    void uploadBatchStopsAtFirstFailure();
    void batchWithAFolderGoesAsOneJob();
    // Qt Test pairs a slot with its namesake ending in _data: that one fills the table, then the
    // test runs once per row and reads its columns with QFETCH. Renaming one without the other
    // breaks the pair.
    void downloadOfSelectionAsksBeforeReplacing_data();
    void downloadOfSelectionAsksBeforeReplacing();
    void droppedDownloadLeavesTheFileBrowserAlone_data();
    void droppedDownloadLeavesTheFileBrowserAlone();
    void folderUploadAsksBeforeReplacing_data();
    void folderUploadAsksBeforeReplacing();
    void answersApplyToTheConnectionAskedFor_data();
    void answersApplyToTheConnectionAskedFor();
    void linkWhileADialogIsOpenGoesToANewTab();
    void entriesNotCopiedAreListedAtTheEnd();
    void cancelWhilePreparingStartsNothing();
    void noSecondTransferWhileDialogIsOpen();
    void downloadShowsProgressThenFile();
    void datesRefusedAreSaidOnce_data();
    void datesRefusedAreSaidOnce();
    void downloadOfFolderShowsNoDialog();
    void failedDownloadKeepsLocalFile();
    void disconnectDuringTransferInterruptsIt();
    void cancelEndsTheTransferQuietly_data();
    void cancelEndsTheTransferQuietly();
    void cancelOfAnUploadWrittenInPlaceAsksFirst_data();
    void cancelOfAnUploadWrittenInPlaceAsksFirst();
    void createFolder_data();
    void createFolder();
    void renameAndDeleteNeedSelection();
    void namesThatLeaveTheFolderAreRefused_data();
    void namesThatLeaveTheFolderAreRefused();
    void failedChangeIsPresentedWithoutRelist();
    void renameNeverReplacesAnEntry_data();
    void renameNeverReplacesAnEntry();
    void localErrorsReadInSpanish_data();
    void localErrorsReadInSpanish();

private:
    // Writes below the test's temporary folder. The name may hold folders, as in
    // carpeta/sub/c.txt, and the tests create those with mkpath first.
    QUrl localFile(const QString &name, const QByteArray &contents);
    // Looks the entry up in what the model has listed, so the folder that holds it must be on
    // display when this is called.
    static RemoteItem item(const TabModel &model, const QString &name);
    // Connects, then starts downloading a three-chunk file whose first read the server holds.
    void startHeldDownload(ModelFixture &f, const QString &name);

    // Owns the local side of a test. Paths taken from it go stale when the next run of init
    // replaces it.
    std::unique_ptr<QTemporaryDir> m_local;
};

void tst_TabModelFiles::init()
{
    // Assigning the new folder destroys the previous QTemporaryDir, which by default removes its
    // directory and what is in it.
    m_local = std::make_unique<QTemporaryDir>();
}

QUrl tst_TabModelFiles::localFile(const QString &name, const QByteArray &contents)
{
    return writeLocalFile(m_local->path(), name, contents);
}

RemoteItem tst_TabModelFiles::item(const TabModel &model, const QString &name)
{
    return listedItem(model, name);
}

// The caller must have called f.start() already, since this uses f.model. On return the read is
// still held, so the caller decides how it ends: by releasing the server or by disconnecting.
void tst_TabModelFiles::startHeldDownload(ModelFixture &f, const QString &name)
{
    // Added before connecting, so that the listing made then contains the file and item() can find
    // it.
    f.server.addFile("/" + name, QByteArray(3 * SFTPService::chunkSize, 'g'));
    QVERIFY(f.connect());
    f.panels.downloadAnswers.enqueue(m_local->filePath(name));
    // Armed after the connection and just before the download, so the read that gets held is one
    // of the transfer.
    f.server.holdNextRead();
    f.model->download(item(*f.model, name));
    // Waiting here ensures that the transfer is really under way on the server; returning earlier
    // would let the caller's cancel or disconnect arrive before the first read.
    QVERIFY(f.server.waitUntilHeld(5000));
}

// A batch of plain files goes one after the other. With the second write failing, uno.txt has
// arrived, dos.txt is the one that fails and tres.txt is not even mentioned to the server.
void tst_TabModelFiles::uploadBatchStopsAtFirstFailure()
{
    ModelFixture f;
    TabModel &model = f.start();
    QVERIFY(f.connect());
    const QList<QUrl> batch{localFile("uno.txt", "1"), localFile("dos.txt", "2"),
                            localFile("tres.txt", "3")};
    // Each file is a single byte and so takes one write: number 1 belongs to uno.txt and number 2
    // to dos.txt.
    f.server.failWriteNumber(2);
    // Counted after connecting, so the listing that connecting causes is already in the number.
    // The same count at the end shows that a failed batch does not list the folder again.
    const qsizetype listingsBefore = f.server.log().filter(QStringLiteral("list ")).size();
    model.upload(batch);
    QVERIFY(waitUntilSettled(model));
    QCOMPARE(f.server.file("/uno.txt"), std::optional<QByteArray>("1"));
    QVERIFY(!f.server.file("/tres.txt"));
    QVERIFY(f.server.log().filter(QStringLiteral("tres.txt")).isEmpty());
    QCOMPARE(f.server.log().filter(QStringLiteral("list ")).size(), listingsBefore);
    QCOMPARE(model.status(), QStringLiteral("Error"));
    QVERIFY(model.errorMessage().has_value());
    // The progress line must go away on failure too, or the tab would keep looking busy.
    QCOMPARE(model.activity(), std::nullopt);
}

// As soon as one of the chosen elements is a folder, the whole batch is one job with common
// totals, one status and one relisting, instead of a file by file upload.
void tst_TabModelFiles::batchWithAFolderGoesAsOneJob()
{
    ModelFixture f;
    f.server.addFolder("/srv");
    TabModel &model = f.start();
    QVERIFY(f.connect());
    // The upload goes to the folder on display, so /srv has to be loaded completely before the
    // batch is sent.
    auto into = model.load("/srv", true);
    QVERIFY(QTest::qWaitFor([&] { return into.isFinished(); }));
    QVERIFY(QDir(m_local->path()).mkpath("carpeta/sub"));
    // An empty folder adds no file and no byte to the totals, so only its presence on the server
    // can show that it was sent.
    QVERIFY(QDir(m_local->path()).mkpath("carpeta/vacía"));
    localFile("carpeta/sub/c.txt", "ccc");
    // Ten bytes over one chunk, so this file cannot go in a single write and its last piece is a
    // short one.
    const QByteArray big(SFTPService::chunkSize + 10, 'x');
    const QList<QUrl> batch{localFile("a.bin", big),
                            QUrl::fromLocalFile(m_local->filePath("carpeta")),
                            localFile("b.txt", "bb")};
    // Started after the connection and the change of folder, so that the first activity it records
    // is the job's own.
    NotificationLog log(model);
    const qsizetype listingsBefore = f.server.log().filter(QStringLiteral("list /srv")).size();
    model.upload(batch);
    QVERIFY(waitUntilSettled(model));
    QCOMPARE(f.server.file("/srv/a.bin"), std::optional<QByteArray>(big));
    QCOMPARE(f.server.file("/srv/b.txt"), std::optional<QByteArray>("bb"));
    QCOMPARE(f.server.file("/srv/carpeta/sub/c.txt"), std::optional<QByteArray>("ccc"));
    QVERIFY(f.server.hasFolder("/srv/carpeta/vacía"));
    // One line for the job: preparing, then files and bytes of the whole, then nothing.
    const QStringList activity = log.only({"activity"});
    // The 5 is 3 bytes of c.txt plus 2 of b.txt. The total spans the whole job, including what
    // lies inside the folder.
    const QString total = QString::number(big.size() + 5);
    // The two threes count different things: "3 elementos" are the chosen entries a.bin, carpeta
    // and b.txt, while "0/3 archivos" are the files a.bin, c.txt and b.txt.
    QCOMPARE(activity.first(), QStringLiteral("activity=3 elementos preparando"));
    QCOMPARE(activity.at(1), "activity=3 elementos 0/" + total + " 0/3 archivos");
    // Searched for anywhere in the log, since how many progress reports come between the first and
    // the last is not fixed.
    QVERIFY2(activity.contains("activity=3 elementos " + total + "/" + total + " 3/3 archivos"),
             qPrintable(activity.join(u'\n')));
    QCOMPARE(activity.last(), QStringLiteral("activity=<none>"));
    QCOMPARE(model.status(), QStringLiteral("Subido: 3 elementos"));
    // One listing to count what would be replaced, one to show the result.
    QCOMPARE(f.server.log().filter(QStringLiteral("list /srv")).size(), listingsBefore + 2);
}

// The column "questions" holds one number per question asked, the count of files that would be
// replaced: {2} is one question about two files, and an empty list means nobody was asked. In the
// first row the answer is therefore never used.
void tst_TabModelFiles::downloadOfSelectionAsksBeforeReplacing_data()
{
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QList<qsizetype>>("questions");
    QTest::addColumn<QString>("status");
    QTest::newRow("nothing there")
        << QStringList{} << false << QList<qsizetype>{} << "Descargado: 2 elementos";
    QTest::newRow("two there, replaced") << QStringList{"notas.txt", "docs/b.txt"} << true
                                         << QList<qsizetype>{2} << "Descargado: 2 elementos";
    QTest::newRow("two there, kept") << QStringList{"notas.txt", "docs/b.txt"} << false
                                     << QList<qsizetype>{2} << "Cancelado: 2 elementos";
}

void tst_TabModelFiles::downloadOfSelectionAsksBeforeReplacing()
{
    QFETCH(QStringList, existing);
    QFETCH(bool, answer);
    QFETCH(QList<qsizetype>, questions);
    QFETCH(QString, status);
    // The selection mixes a folder and a file, with one clash inside the folder and one beside it.
    // Both must be found before anything is copied, so that one question covers them and a refusal
    // leaves the two files as they were.
    ModelFixture f;
    f.server.addFolder("/docs");
    f.server.addFile("/docs/a.txt", "servidor a");
    f.server.addFile("/docs/b.txt", "servidor b");
    f.server.addFile("/notas.txt", "servidor notas");
    f.server.addFile("/otro.txt", "no elegido");
    TabModel &model = f.start();
    QVERIFY(f.connect());
    const QString target = m_local->filePath("destino");
    // The docs folder exists locally in all rows. The row without files there expects no question,
    // so a folder that merely exists does not count as something to replace.
    QVERIFY(QDir().mkpath(target + "/docs"));
    for (const QString &name : existing)
        localFile("destino/" + name, "local");
    // otro.txt is left out of the selection on purpose; the last check on contents shows that it
    // is not copied along.
    model.setSelectedPaths({"/docs", "/notas.txt"});
    f.panels.downloadFolderAnswers.enqueue(target);
    f.panels.replaceAnswer = answer;
    model.downloadSelected();
    QVERIFY(waitUntilSettled(model));
    QCOMPARE(f.panels.replaceQuestions, questions);
    QCOMPARE(model.status(), status);
    // Taken from the expected status, so the checks on contents below follow the row's outcome
    // without one more column.
    const bool copied = status.startsWith("Descargado");
    const auto contents = [&](const QString &name) {
        QFile file(target + u'/' + name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
    };
    QCOMPARE(contents("docs/b.txt"), copied                            ? QByteArray("servidor b")
                                     : existing.contains("docs/b.txt") ? QByteArray("local")
                                                                       : QByteArray("<none>"));
    // Two outcomes are enough here: the only row that copies nothing is one where notas.txt was
    // there already.
    QCOMPARE(contents("notas.txt"), copied ? QByteArray("servidor notas") : QByteArray("local"));
    QCOMPARE(contents("otro.txt"), QByteArray("<none>"));
    // The file browser is shown the target after a copy, and is left alone when the user
    // cancelled.
    QCOMPARE(f.workspace.shown, copied ? QStringList{target} : QStringList{});
}

void tst_TabModelFiles::droppedDownloadLeavesTheFileBrowserAlone_data()
{
    QTest::addColumn<bool>("dropped");
    QTest::newRow("chosen in the dialog: shown") << false;
    QTest::newRow("dropped on a file manager: its folder is shown already") << true;
}

// Runs the same selection through both entrances, downloadSelected() with its dialog and
// downloadInto() with the folder given. The copies must be equal; only showing the result differs.
void tst_TabModelFiles::droppedDownloadLeavesTheFileBrowserAlone()
{
    QFETCH(bool, dropped);
    ModelFixture f;
    f.server.addFolder("/docs");
    f.server.addFile("/docs/a.txt", "servidor a");
    f.server.addFile("/notas.txt", "servidor notas");
    TabModel &model = f.start();
    QVERIFY(f.connect());
    const QString target = m_local->filePath("destino");
    QVERIFY(QDir().mkpath(target));
    model.setSelectedPaths({"/docs", "/notas.txt"});
    if (dropped) {
        // No answer is queued on this path, because the target comes as an argument and there is
        // no folder to ask for.
        model.downloadInto(model.selectedItems(), target);
    } else {
        f.panels.downloadFolderAnswers.enqueue(target);
        model.downloadSelected();
    }
    QVERIFY(waitUntilSettled(model));
    QCOMPARE(model.status(), QStringLiteral("Descargado: 2 elementos"));
    QFile arrived(target + QStringLiteral("/docs/a.txt"));
    QVERIFY(arrived.open(QIODevice::ReadOnly));
    QCOMPARE(arrived.readAll(), QByteArray("servidor a"));
    QCOMPARE(f.workspace.shown, dropped ? QStringList{} : QStringList{target});
}

// Only files that would be overwritten count. In the second row fotos exists on the server but
// holds just otra.jpg, which the local folder lacks, so nothing is asked and the folders are
// merged.
void tst_TabModelFiles::folderUploadAsksBeforeReplacing_data()
{
    QTest::addColumn<QStringList>("onServer");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QList<qsizetype>>("questions");
    QTest::addColumn<QString>("status");
    QTest::newRow("folder not there")
        << QStringList{} << false << QList<qsizetype>{} << "Subido: fotos";
    QTest::newRow("namesake folder, nothing in common")
        << QStringList{"fotos/otra.jpg"} << false << QList<qsizetype>{} << "Subido: fotos";
    QTest::newRow("two there, replaced") << QStringList{"fotos/a.jpg", "fotos/sub/b.jpg"} << true
                                         << QList<qsizetype>{2} << "Subido: fotos";
    QTest::newRow("two there, kept") << QStringList{"fotos/a.jpg", "fotos/sub/b.jpg"} << false
                                     << QList<qsizetype>{2} << "Cancelado: fotos";
}

// A folder dropped or chosen with "Subir carpeta…" over its namesake: nothing is replaced
// before the user says so, and a "Cancelar" sends no byte at all.
void tst_TabModelFiles::folderUploadAsksBeforeReplacing()
{
    QFETCH(QStringList, onServer);
    QFETCH(bool, answer);
    QFETCH(QList<qsizetype>, questions);
    QFETCH(QString, status);
    ModelFixture f;
    f.server.addFolder("/srv");
    // An empty row leaves /srv without fotos at all. Otherwise the parents are created before the
    // file, and once more for a second name.
    for (const QString &name : onServer) {
        f.server.addFolder("/srv/fotos");
        f.server.addFolder("/srv/fotos/sub");
        f.server.addFile("/srv/" + name, "servidor");
    }
    TabModel &model = f.start();
    // Connects straight into /srv, which makes it the folder on display and so the destination of
    // the upload.
    QVERIFY(f.connect("/srv"));
    QVERIFY(QDir(m_local->path()).mkpath("fotos/sub"));
    localFile("fotos/a.jpg", "nueva a");
    localFile("fotos/c.jpg", "nueva c");
    localFile("fotos/sub/b.jpg", "nueva b");
    f.panels.replaceAnswer = answer;
    f.panels.folderUploadAnswers.enqueue(m_local->filePath("fotos"));
    model.chooseFolderAndUpload();
    QVERIFY(waitUntilSettled(model));
    QCOMPARE(f.panels.replaceQuestions, questions);
    // Expects one direction per question, each of them upload; a row without questions gives an
    // empty list.
    QCOMPARE(f.panels.replaceDirections, QList<Direction>(questions.size(), Direction::upload));
    QCOMPARE(model.status(), status);
    const bool sent = status.startsWith("Subido");
    // Holds only the local files that some row also has on the server. c.jpg is missing here
    // because it is checked separately.
    const QMap<QString, QByteArray> local{{"fotos/a.jpg", "nueva a"},
                                          {"fotos/sub/b.jpg", "nueva b"}};
    // A server file changes only if the job was sent and a local file has the same name. So
    // fotos/otra.jpg must still read "servidor" after a successful upload, and after a refusal
    // they all must.
    for (const QString &name : onServer)
        QCOMPARE(f.server.file("/srv/" + name),
                 std::optional<QByteArray>(sent && local.contains(name) ? local.value(name)
                                                                        : "servidor"));
    // No row puts c.jpg on the server beforehand, so finding it there means that the job sent
    // something; after a refusal not even this file, which clashed with nothing, may have gone.
    QCOMPARE(f.server.file("/srv/fotos/c.jpg").has_value(), sent);
    QCOMPARE(model.errorMessage(), std::nullopt);
}

// Each row pairs a command with what happens while it waits. Uploads need the same connection and
// the same folder on display; downloads need only the same connection.
void tst_TabModelFiles::answersApplyToTheConnectionAskedFor_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("status");
    const QString upload = "No se ha subido nada: la conexión cambió mientras se elegían los "
                           "archivos.";
    const QString download = "No se ha descargado nada: la conexión cambió mientras se elegía "
                             "dónde guardar.";
    QTest::newRow("files, reconnected") << "files"
                                        << "reconnect" << upload;
    QTest::newRow("files, folder changed")
        << "files"
        << "folder"
        << "No se ha subido nada: la carpeta mostrada cambió mientras se elegían los archivos.";
    QTest::newRow("folder, reconnected") << "folder"
                                         << "reconnect" << upload;
    QTest::newRow("file download, reconnected") << "download"
                                                << "reconnect" << download;
    QTest::newRow("selection download, reconnected") << "selection"
                                                     << "reconnect" << download;
    // Here the change comes after the dialog has closed, while the chosen folder is still being
    // listed to prepare the job. The answer is void at that stage as well.
    QTest::newRow("selection download, reconnected while planning")
        << "selection"
        << "reconnect while planning" << download;
    // The exception among the rows: the entry to download carries its own path, so showing another
    // folder on the same connection does not affect it.
    QTest::newRow("file download, folder changed") << "download"
                                                   << "folder"
                                                   << "Descargado: a.txt";
}

// A dialog runs events: a link or a reconnection may change the server while it is open. What
// the user answered applies to the server and folder the dialog was opened for, or to nothing.
void tst_TabModelFiles::answersApplyToTheConnectionAskedFor()
{
    QFETCH(QString, command);
    QFETCH(QString, change);
    QFETCH(QString, status);
    ModelFixture f;
    f.server.addFolder("/srv");
    f.server.addFolder("/otra");
    f.server.addFolder("/srv/docs");
    f.server.addFile("/srv/a.txt", "servidor");
    f.server.addFile("/srv/docs/b.txt", "servidor");
    TabModel &model = f.start();
    QVERIFY(f.connect("/srv"));
    QVERIFY(QDir(m_local->path()).mkpath("subir"));
    localFile("subir/a.txt", "local");
    // This one file has two roles: the source in the "files" row and the file that a download
    // would replace. Its contents, "local" or "servidor", tell at the end whether a download took
    // place.
    localFile("a.txt", "local");
    // Any change other than "folder" reconnects, which includes the one made while planning. Both
    // forms end in /otra, so an answer applied to the wrong place would leave its traces there.
    const auto changeIt = [&] {
        if (change == u"folder") {
            auto listed = model.load("/otra", true);
            QVERIFY(QTest::qWaitFor([&] { return listed.isFinished(); }));
        } else {
            QVERIFY(f.connect("/otra"));
        }
    };
    NotificationLog log(model);
    // The listing to hold must be the one that prepares the job, so the hold is armed after
    // connecting and before the command. The other rows make the change from inside the dialog
    // instead.
    if (change == u"reconnect while planning")
        f.server.holdNextList();
    else
        f.panels.whileDialogOpen = changeIt;
    if (command == u"files") {
        f.panels.uploadAnswers.enqueue(
            QList<QUrl>{QUrl::fromLocalFile(m_local->filePath("a.txt"))});
        model.chooseAndUpload();
    } else if (command == u"folder") {
        f.panels.folderUploadAnswers.enqueue(m_local->filePath("subir"));
        model.chooseFolderAndUpload();
    } else if (command == u"download") {
        // The proposed place is the existing a.txt, so a download that goes through replaces it.
        f.panels.downloadAnswers.enqueue(m_local->filePath("a.txt"));
        model.download(item(model, "a.txt"));
    } else {
        model.setSelectedPaths({"/srv/docs", "/srv/a.txt"});
        f.panels.downloadFolderAnswers.enqueue(m_local->path());
        model.downloadSelected();
    }
    if (change == u"reconnect while planning") {
        // The new connection interrupts the listing held on the old one.
        QVERIFY(f.server.waitUntilHeld(5000));
        changeIt();
    }
    QVERIFY(waitUntilSettled(model));
    // The new connection's listing may have the last word in the status line.
    QVERIFY2(log.only({"status"}).contains("status=" + status),
             qPrintable(log.only({"status"}).join(u'\n')));
    // A dropped answer is reported in the status line only; it is no error and raises no alert.
    QCOMPARE(model.errorMessage(), std::nullopt);
    const bool done = status.startsWith("Descargado");
    QFile local(m_local->filePath("a.txt"));
    QVERIFY(local.open(QIODevice::ReadOnly));
    QCOMPARE(local.readAll(), done ? QByteArray("servidor") : QByteArray("local"));
    // Uploads and downloads leave the server's file as it was: in the upload rows "local" must not
    // arrive in the old folder, and the next lines check the new one.
    QCOMPARE(f.server.file("/srv/a.txt"), std::optional<QByteArray>("servidor"));
    QVERIFY(!f.server.file("/otra/a.txt"));
    QVERIFY(!f.server.hasFolder("/otra/subir"));
    QVERIFY(!QFileInfo::exists(m_local->filePath("docs")));
}

void tst_TabModelFiles::linkWhileADialogIsOpenGoesToANewTab()
{
    ModelFixture f;
    f.server.addFile("/a.txt", "servidor");
    TabModel &model = f.start();
    QVERIFY(f.connect());
    // The fixture runs this while the dialog is open, which is when a link can reach the
    // application in the middle of chooseAndUpload().
    f.panels.whileDialogOpen = [&] {
        f.app->openUrl(SftpUrl::parse("sftp://otro.example/").value());
    };
    model.chooseAndUpload();
    // The link went to a new tab; this one keeps its server and the dialog's files.
    QCOMPARE(model.errorMessage(), std::nullopt);
    QVERIFY(model.connectionState().isConnected());
    QVERIFY(!model.draft());
    QCOMPARE(f.app->tabs().size(), 2);
    // The new tab is still a draft, holding the link's server without having replaced the first
    // tab's connection.
    QVERIFY(f.app->tabs().last()->draft());
}

// Entries whose names cannot be used locally do not stop the job: the rest is copied, and the ones
// left out are named together in a single message when it ends.
void tst_TabModelFiles::entriesNotCopiedAreListedAtTheEnd()
{
    ModelFixture f;
    f.server.addFolder("/docs");
    f.server.addFile("/docs/bien.txt", "ok");
    // Replaces what the server would list for /docs. One name contains a slash, which would point
    // into another folder, and one ends in a lone surrogate, which is not valid text; 0100644
    // marks all three as regular files.
    f.server.setListing("/docs",
                        {{"bien.txt", {}, 2, 0100644, {}, {}, {}},
                         {"a/b", {}, 1, 0100644, {}, {}, {}},
                         {QString::fromUtf8("caf") + QChar(0xDCE9), {}, 1, 0100644, {}, {}, {}}});
    TabModel &model = f.start();
    QVERIFY(f.connect());
    const QString target = m_local->filePath("destino");
    QVERIFY(QDir().mkpath(target));
    model.setSelectedPaths({"/docs"});
    f.panels.downloadFolderAnswers.enqueue(target);
    model.downloadSelected();
    QVERIFY(waitUntilSettled(model));
    // The paths start at the selected folder, not at the root, and the surrogate 0xDCE9 appears as
    // U+FFFD so that the message is valid text.
    QCOMPARE(model.errorMessage(), std::optional<QString>(QString::fromUtf8(
                                       "No se copiaron 2 elementos: docs/a/b, docs/caf\uFFFD")));
    QFile copy(target + "/docs/bien.txt");
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), QByteArray("ok"));
}

// Preparing a folder download lists its tree before any file is copied. A cancel in that phase has
// to end the listing early and leave the target empty.
void tst_TabModelFiles::cancelWhilePreparingStartsNothing()
{
    ModelFixture f;
    f.server.addFolder("/docs");
    f.server.addFile("/docs/a.txt", "a");
    // The nested folders give the listing pass further requests to make after /docs; without them
    // nothing would show whether it stopped.
    for (const char *inner : {"/docs/1", "/docs/2", "/docs/2/3"})
        f.server.addFolder(QString::fromUtf8(inner));
    TabModel &model = f.start();
    QVERIFY(f.connect());
    const QString target = m_local->filePath("destino");
    QVERIFY(QDir().mkpath(target));
    model.setSelectedPaths({"/docs"});
    f.panels.downloadFolderAnswers.enqueue(target);
    // Holds the listing of /docs itself. Its log line has no slash after the name, so the filter
    // on "list /docs/" further down matches only the subfolders that must not be asked for.
    f.server.holdNextList();
    model.downloadSelected();
    QVERIFY(f.server.waitUntilHeld(5000));
    QVERIFY(model.activity() && model.activity()->preparing);
    // Cancelled while the answer is still held, so the cancel is already in place when the release
    // lets the preparation go on.
    model.cancelTransfer();
    f.server.release();
    QVERIFY(waitUntilSettled(model));
    QCOMPARE(model.status(), QStringLiteral("Cancelado: docs"));
    // The listing pass stopped at its next request, not after the whole tree.
    QCOMPARE(f.server.log().filter(QRegularExpression("^list /docs/")), QStringList{});
    // Hidden files are included, since a partial download is kept under a name that starts with a
    // dot.
    QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{});
    QCOMPARE(model.errorMessage(), std::nullopt);
}

void tst_TabModelFiles::noSecondTransferWhileDialogIsOpen()
{
    ModelFixture f;
    f.server.addFile("/a.txt", "a");
    TabModel &model = f.start();
    QVERIFY(f.connect());
    // The dialog runs events while it is open; commands that arrive then must not start.
    bool reentered = false;
    // Tries both an upload and another download from within the dialog of the first download.
    // Neither may start, although the first has not begun to transfer yet.
    f.panels.whileDownloadDialogOpen = [&] {
        // std::exchange sets the flag and returns its old value, so only the first call acts. If a
        // nested download did open its dialog, this ends the recursion and the test fails on its
        // checks instead of looping.
        if (std::exchange(reentered, true))
            return;
        model.upload({localFile("x.txt", "x")});
        model.download(item(model, "a.txt"));
    };
    f.panels.downloadAnswers.enqueue(m_local->filePath("a.txt"));
    model.download(item(model, "a.txt"));
    QVERIFY(waitUntilSettled(model));
    // A single proposed name means a single dialog: the nested download was refused before it
    // could ask.
    QCOMPARE(f.panels.proposedNames, QStringList{"a.txt"});
    QVERIFY(!f.server.file("/x.txt"));
    QCOMPARE(f.server.log().filter(QStringLiteral("open ")).size(), 1);
}

// With dates kept, the notice joins the final status, in a sentence of its own for files and in
// brackets for a folder. Without it, the files end on the listing's count, "2 elementos", and the
// folder on its usual text.
void tst_TabModelFiles::datesRefusedAreSaidOnce_data()
{
    QTest::addColumn<bool>("folder"); // a folder job, else two files
    QTest::addColumn<bool>("keep");   // the preference
    QTest::addColumn<QString>("status");
    QTest::newRow("files") << false << true
                           << "Subido. El servidor no permite conservar la fecha de modificación.";
    QTest::newRow("folder")
        << true << true
        << "Subido: fotos (el servidor no permite conservar la fecha de modificación)";
    QTest::newRow("files, dates not kept") << false << false << "2 elementos";
    QTest::newRow("folder, dates not kept") << true << false << "Subido: fotos";
}

// A server that will not set times takes the files all the same; the status says it once.
void tst_TabModelFiles::datesRefusedAreSaidOnce()
{
    QFETCH(bool, folder);
    QFETCH(bool, keep);
    QFETCH(QString, status);
    ModelFixture f;
    f.server.refuseTimes();
    TabModel &model = f.start();
    // Set before the upload, as the preference decides whether times are sent at all.
    model.app().setKeepModificationTimes(keep);
    QVERIFY(f.connect());
    QList<QUrl> sent{localFile("uno.txt", "1"), localFile("dos.txt", "2")};
    if (folder) {
        QVERIFY(QDir(m_local->path()).mkpath("fotos"));
        // Moves uno.txt into the folder, so the folder job has one file; dos.txt stays outside and
        // is not sent.
        QVERIFY(QFile::rename(m_local->filePath("uno.txt"), m_local->filePath("fotos/uno.txt")));
        sent = {QUrl::fromLocalFile(m_local->filePath("fotos"))};
    }
    model.upload(sent);
    QVERIFY(waitUntilSettled(model));
    QCOMPARE(model.errorMessage(), std::nullopt);
    QCOMPARE(f.server.file(folder ? "/fotos/uno.txt" : "/uno.txt"), std::optional<QByteArray>("1"));
    QCOMPARE(model.status(), status);
    // The server logs the attempts it refuses, so "touch" lines must appear when dates are kept.
    // None may appear when they are not: the model should not even ask.
    QCOMPARE(f.server.log().filter(QStringLiteral("touch ")).isEmpty(), !keep);
}

void tst_TabModelFiles::downloadShowsProgressThenFile()
{
    ModelFixture f;
    // Slightly more than one chunk, so the file has to be put together from more than one read.
    const QByteArray contents(SFTPService::chunkSize + 3, 'd');
    f.server.addFile("/informe.pdf", contents);
    TabModel &model = f.start();
    QVERIFY(f.connect());
    // Differs from the remote name on purpose: the dialog proposes informe.pdf, but the file must
    // go where the user said.
    const QString elsewhere = m_local->filePath("otro nombre.pdf");
    f.panels.downloadAnswers.enqueue(elsewhere);
    NotificationLog log(model);
    // Opening a file is the same as downloading it, dialog included.
    model.open(item(model, "informe.pdf"));
    // Checked without running the event loop in between: the model must count as busy from the
    // moment the command returns, or a second one could slip in.
    QVERIFY(model.isBusy());
    QVERIFY(waitUntilSettled(model));
    QCOMPARE(f.panels.proposedNames, QStringList{"informe.pdf"});
    const QString size = QString::number(contents.size());
    QCOMPARE(log.only({"activity", "status"}).first(), "activity=informe.pdf 0/" + size);
    // The last two notices in order: the progress line goes first and the final status follows, so
    // the status is not announced while the transfer still seems active.
    QCOMPARE(log.only({"activity", "status"}).mid(log.only({"activity", "status"}).size() - 2),
             (QStringList{"activity=<none>", "status=Descargado: informe.pdf"}));
    QFile file(elsewhere);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), contents);
    QCOMPARE(f.workspace.shown, QStringList{elsewhere});
}

// Runs without a connection and with entries made by hand. The folder must be ignored before any
// dialog, and the file gets as far as the dialog, where no answer is queued.
void tst_TabModelFiles::downloadOfFolderShowsNoDialog()
{
    ModelFixture f;
    TabModel &model = f.start();
    model.download(RemoteItem{"docs", "/docs", true, {}, {}});
    QVERIFY(f.panels.proposedNames.isEmpty());
    // A cancelled dialog: nothing either.
    model.download(RemoteItem{"a", "/a", false, 1, {}});
    QCOMPARE(model.activity(), std::nullopt);
    // Still the text of a tab that has not connected, so neither call touched the status.
    QCOMPARE(model.status(), QStringLiteral("Sin conexión"));
}

// A download is collected in a separate file and takes the place of the old one only when
// complete, so a failure halfway leaves the user's file intact.
void tst_TabModelFiles::failedDownloadKeepsLocalFile()
{
    ModelFixture f;
    f.server.addFile("/f.bin", QByteArray(3 * SFTPService::chunkSize, 'n'));
    TabModel &model = f.start();
    QVERIFY(f.connect());
    const QUrl existing = localFile("f.bin", "mine");
    f.panels.downloadAnswers.enqueue(existing.toLocalFile());
    // The first of three chunks arrives and the second fails, so there is something partial worth
    // keeping.
    f.server.failReadNumber(2);
    model.download(item(model, "f.bin"));
    QVERIFY(waitUntilSettled(model));
    QFile file(existing.toLocalFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("mine"));
    // Beside it, only the hidden file with what arrived, kept for "Reintentar" to go on from.
    QStringList beside = QDir(m_local->path()).entryList(QDir::Files | QDir::Hidden);
    QVERIFY(beside.removeOne("f.bin"));
    QCOMPARE(beside.size(), 1);
    QVERIFY(beside.first().startsWith(u'.') && beside.first().endsWith(".part"));
    // The queue row remembers the partial file by its full path; that is how a retry finds it.
    QCOMPARE(model.transfers().rows().first().partial->path, m_local->filePath(beside.first()));
    QCOMPARE(model.status(), QStringLiteral("Error"));
    QVERIFY(f.workspace.shown.isEmpty());
}

void tst_TabModelFiles::disconnectDuringTransferInterruptsIt()
{
    ModelFixture f;
    TabModel &model = f.start();
    startHeldDownload(f, "f.bin");
    // The server is never released here: disconnecting has to interrupt a read that would
    // otherwise stay held.
    model.disconnect();
    QVERIFY(QTest::qWaitFor([&] { return !model.activity(); }, 10000));
    // Left on purpose: no alert, and the job waits for the next connection to this server.
    QCOMPARE(model.errorMessage(), std::nullopt);
    QCOMPARE(model.transfers().rows().first().state, QueuedTransfer::State::queued);
    // Waited for separately, so the test does not depend on the connection being closed by the
    // time the activity ends.
    QVERIFY(QTest::qWaitFor(
        [&] { return model.connectionState() == ConnectionState::disconnected(); }));
    // Unlike after a failed read, no partial file is left, since the first read was held and no
    // chunk had arrived.
    QVERIFY(QDir(m_local->path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

void tst_TabModelFiles::cancelEndsTheTransferQuietly_data()
{
    QTest::addColumn<bool>("upload");
    QTest::newRow("download") << false;
    QTest::newRow("batch of uploads") << true;
}

// Cancelling ends in a plain status with no alert. It is tried from both ends: a download
// cancelled while the server holds its read, and a batch cancelled from inside its own progress
// report.
void tst_TabModelFiles::cancelEndsTheTransferQuietly()
{
    QFETCH(bool, upload);
    ModelFixture f;
    TabModel &model = f.start();
    // Twelve chunks leave plenty to send after the first report, so the cancel falls within the
    // file and not after it.
    const QByteArray big(12 * SFTPService::chunkSize, 'c');
    if (upload) {
        // An older file under the same name, which has to survive the cancelled upload unchanged.
        f.server.addFile("/uno.bin", "antiguo");
        QVERIFY(f.connect());
        // Cancelled at the first report of the first file.
        QObject::connect(&model, &TabModel::activityChanged, &model, [&model] {
            // Waits for bytes to have gone, since a report with zero completed would cancel before
            // the server has received anything.
            if (model.activity() && model.activity()->completedBytes > 0)
                model.cancelTransfer();
        });
        model.upload({localFile("uno.bin", big), localFile("dos.txt", "2")});
    } else {
        startHeldDownload(f, "uno.bin");
        // Cancel first, release after: the read then returns to a transfer that already knows it
        // is cancelled.
        model.cancelTransfer();
        f.server.release();
    }
    QVERIFY(waitUntilSettled(model));
    QCOMPARE(model.status(), QStringLiteral("Cancelado: uno.bin"));
    QCOMPARE(model.errorMessage(), std::nullopt);
    QCOMPARE(model.activity(), std::nullopt);
    if (upload) {
        // The old file is untouched, the next file never went, nothing temporary is left.
        QCOMPARE(f.server.files(), QStringList{"/uno.bin"});
        QCOMPARE(f.server.file("/uno.bin"), std::optional<QByteArray>("antiguo"));
    } else {
        QVERIFY(QDir(m_local->path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
        QVERIFY(f.workspace.shown.isEmpty());
    }
    // Nothing to cancel any more: nothing happens.
    model.cancelTransfer();
    QCOMPARE(model.status(), QStringLiteral("Cancelado: uno.bin"));
}

// Octal 0444 lacks the owner's write bit that 0644 has. Writing in place destroys the old contents
// as it goes, so cancelling then needs a confirmation; replacing the file whole does not, and in
// the first row the answer is not used.
void tst_TabModelFiles::cancelOfAnUploadWrittenInPlaceAsksFirst_data()
{
    QTest::addColumn<quint32>("permissions"); // of the file on the server
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QStringList>("questions");
    QTest::addColumn<bool>("cancelled");
    // A file its owner may not write is written in place on this server.
    QTest::newRow("replaced whole: no question") << 0644u << false << QStringList{} << true;
    QTest::newRow("in place, cancelled") << 0444u << true << QStringList{"a.bin"} << true;
    QTest::newRow("in place, kept going") << 0444u << false << QStringList{"a.bin"} << false;
}

void tst_TabModelFiles::cancelOfAnUploadWrittenInPlaceAsksFirst()
{
    QFETCH(quint32, permissions);
    QFETCH(bool, answer);
    QFETCH(QStringList, questions);
    QFETCH(bool, cancelled);
    ModelFixture f;
    f.server.addFile("/a.bin", "antes");
    f.server.setPermissions("/a.bin", permissions);
    TabModel &model = f.start();
    QVERIFY(f.connect());
    const QByteArray contents(3 * SFTPService::chunkSize, 'n');
    // Holds the upload in the middle of a write, so the cancel surely meets a transfer that has
    // begun.
    f.server.holdNextWrite();
    model.upload({localFile("a.bin", contents)});
    QVERIFY(f.server.waitUntilHeld(5000));
    // Set before the cancel, which asks its question at once; the server is released only after
    // that, so the transfer cannot finish while the question is pending.
    f.panels.cancelInPlaceAnswer = answer;
    model.cancelTransfer();
    f.server.release();
    QVERIFY(waitUntilSettled(model));
    QCOMPARE(f.panels.cancelInPlaceQuestions, questions);
    // When the user lets it go on, the upload ends like any other and the status is the listing's
    // count of one entry.
    QCOMPARE(model.status(),
             cancelled ? QStringLiteral("Cancelado: a.bin") : QStringLiteral("1 elemento"));
    // Cancelled in place is the one outcome whose contents are not compared, because the old file
    // may be partly overwritten by then.
    if (!cancelled)
        QCOMPARE(f.server.file("/a.bin"), std::optional<QByteArray>(contents));
    else if (questions.isEmpty())
        QCOMPARE(f.server.file("/a.bin"), std::optional<QByteArray>("antes"));
}

// An empty "created" means that the name is ignored without a request. Blanks around a name are
// part of it, so " nueva " is created as it is, but a name made only of blanks counts as empty.
void tst_TabModelFiles::createFolder_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("created");
    QTest::newRow("plain") << "nueva"
                           << "/nueva";
    QTest::newRow("blanks kept around a name") << " nueva "
                                               << "/ nueva ";
    QTest::newRow("only blanks") << " \n\t"
                                 << "";
    QTest::newRow("empty") << ""
                           << "";
}

void tst_TabModelFiles::createFolder()
{
    QFETCH(QString, name);
    QFETCH(QString, created);
    ModelFixture f;
    TabModel &model = f.start();
    QVERIFY(f.connect());
    const QStringList before = f.server.log();
    model.createFolder(name);
    // The request is answered later, so the test waits for the new entry to be listed; an ignored
    // name has nothing to wait for.
    if (!created.isEmpty())
        QVERIFY(QTest::qWaitFor([&] { return model.items().size() == 1; }));
    if (created.isEmpty()) {
        QCOMPARE(f.server.log(), before);
        return;
    }
    QVERIFY(f.server.hasFolder(created));
    // Compares everything logged since the snapshot, so it allows one mkdir and one relisting, in
    // that order, and no request besides.
    QCOMPARE(f.server.log().mid(before.size()), (QStringList{"mkdir " + created, "list /"}));
    QCOMPARE(model.status(), QStringLiteral("1 elemento"));
}

void tst_TabModelFiles::renameAndDeleteNeedSelection()
{
    ModelFixture f;
    f.server.addFile("/a.txt", "a");
    f.server.addFile("/b.txt", "b");
    TabModel &model = f.start();
    QVERIFY(f.connect());
    const QStringList before = f.server.log();
    model.renameSelected("c.txt"); // nothing selected
    model.deleteSelected();
    // A selected path that is not in the listing counts as no selection, so the delete after it
    // must not send /gone.txt.
    model.setSelection(QStringLiteral("/gone.txt")); // selects no entry
    model.deleteSelected();
    model.setSelection(QStringLiteral("/a.txt"));
    model.renameSelected(QString()); // empty name
    // One comparison covers the four refused calls above: none of them may have reached the
    // server.
    QCOMPARE(f.server.log(), before);

    model.renameSelected(" c.txt");
    // Waits for the relisting to show the new name, with its leading blank kept, before looking at
    // the server.
    QVERIFY(QTest::qWaitFor([&] { return model.items().constFirst().name == " c.txt"; }));
    QCOMPARE(f.server.file("/ c.txt"), std::optional<QByteArray>("a"));
    QCOMPARE(model.selection(), std::nullopt); // cleared by the relisting
    // Needs a fresh selection: the relisting dropped the old one, so a delete without this line
    // would do nothing.
    model.setSelection(QStringLiteral("/b.txt"));
    model.deleteSelected();
    QVERIFY(QTest::qWaitFor([&] { return model.items().size() == 1; }));
    QVERIFY(!f.server.file("/b.txt"));
}

void tst_TabModelFiles::namesThatLeaveTheFolderAreRefused_data()
{
    QTest::addColumn<bool>("rename");
    QTest::addColumn<QString>("name");
    QTest::newRow("folder a/b") << false << "a/b";
    QTest::newRow("folder ../x") << false << "../x";
    QTest::newRow("folder ..") << false << "..";
    QTest::newRow("folder .") << false << ".";
    // The NUL is inserted through arg(), because inside a plain C string literal it would end the
    // text early.
    QTest::newRow("folder with NUL") << false << QStringLiteral("a%1b").arg(QChar(0));
    QTest::newRow("rename ../moved.txt") << true << "../moved.txt";
    QTest::newRow("rename sub/b.txt") << true << "sub/b.txt";
    QTest::newRow("rename ..") << true << "..";
}

// Creating and renaming go by the same rule: a name must stay a single entry of the folder shown.
void tst_TabModelFiles::namesThatLeaveTheFolderAreRefused()
{
    QFETCH(bool, rename);
    QFETCH(QString, name);
    ModelFixture f;
    f.server.addFolder("/home");
    // With sub in place, sub/b.txt would be a path the server could accept, so its refusal comes
    // from the check on the name.
    f.server.addFolder("/home/sub");
    f.server.addFile("/home/a.txt", "a");
    TabModel &model = f.start();
    // Connected one level below the root, so that ".." and "../x" have a real parent to escape to.
    QVERIFY(f.connect("/home"));
    const QStringList before = f.server.log();
    if (rename) {
        model.setSelection(QStringLiteral("/home/a.txt"));
        model.renameSelected(name);
    } else {
        model.createFolder(name);
    }
    // Refused before anything is sent, through the usual alert.
    QCOMPARE(f.server.log(), before);
    QCOMPARE(model.errorMessage(),
             std::optional<QString>(QStringLiteral("El nombre «%1» no es válido: no puede contener "
                                                   "«/» ni ser «.» o «..».")
                                        .arg(QString(name).replace(QChar(0), QChar(0xFFFD)))));
    // Checked without waiting: the refusal happens within the call itself, with no answer from the
    // server involved.
    QCOMPARE(model.status(), QStringLiteral("Error"));
    QCOMPARE(f.server.file("/home/a.txt"), std::optional<QByteArray>("a"));
}

void tst_TabModelFiles::failedChangeIsPresentedWithoutRelist()
{
    ModelFixture f;
    f.server.addFolder("/lleno");
    f.server.addFile("/lleno/x", "x");
    TabModel &model = f.start();
    QVERIFY(f.connect());
    // Counted once connected, to show later that a refused change does not trigger a new listing.
    const qsizetype listings = f.server.log().filter(QStringLiteral("list ")).size();
    // The server refuses a folder whose name is taken.
    model.createFolder(QStringLiteral("lleno"));
    // Here the server does the refusing, so the error comes after the call has returned and has to
    // be waited for.
    QVERIFY(QTest::qWaitFor([&] { return model.status() == QStringLiteral("Error"); }));
    QCOMPARE(f.server.log().filter(QStringLiteral("list ")).size(), listings);
    // The existing folder and its file must be as before, so the refused request did not replace
    // them.
    QVERIFY(f.server.hasFolder("/lleno"));
    QCOMPARE(f.server.file("/lleno/x"), std::optional<QByteArray>("x"));
}

void tst_TabModelFiles::renameNeverReplacesAnEntry_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("folder");
    // Both kinds of entry are tried, because a file and a folder under the new name must each stop
    // the rename.
    QTest::newRow("a file") << "d.txt" << false;
    QTest::newRow("a folder") << "docs" << true;
}

// The memory server renames as rename(2) does, onto whatever holds the new name, as some
// servers do: the rename must look before it asks.
void tst_TabModelFiles::renameNeverReplacesAnEntry()
{
    QFETCH(QString, target);
    QFETCH(bool, folder);
    ModelFixture f;
    f.server.addFile("/c.txt", "c");
    if (folder)
        f.server.addFolder("/" + target);
    else
        f.server.addFile("/" + target, "lo de d");
    TabModel &model = f.start();
    QVERIFY(f.connect());
    model.setSelection(QStringLiteral("/c.txt"));
    model.renameSelected(target);
    QVERIFY(QTest::qWaitFor([&] { return model.status() == QStringLiteral("Error"); }));
    QCOMPARE(model.errorMessage(),
             std::optional<QString>(
                 QStringLiteral("Ya existe «%1» en esta carpeta: no se ha cambiado el nombre.")
                     .arg(target)));
    // Not one rename request in the log: the model found the name taken and stopped, so nothing
    // depends on how the server would have treated it.
    QCOMPARE(f.server.log().filter(QStringLiteral("rename ")), QStringList());
    QCOMPARE(f.server.file("/c.txt"), std::optional<QByteArray>("c"));
    if (folder)
        QVERIFY(f.server.hasFolder("/" + target));
    else
        QCOMPARE(f.server.file("/" + target), std::optional<QByteArray>("lo de d"));
}

void tst_TabModelFiles::localErrorsReadInSpanish_data()
{
    // The system's own texts would be English on an English desktop.
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QString>("reason");
    // 300 characters exceed the 255 bytes that common file systems allow for one name, so the
    // system refuses it.
    QTest::newRow("ENAMETOOLONG") << QString(300, u'n') << "el nombre es demasiado largo";
    // The test creates "archivo" as a regular file, so a path that goes through it as if it were a
    // folder cannot exist.
    QTest::newRow("ENOTDIR") << "archivo/dentro.txt"
                             << "una parte de la ruta no es una carpeta";
    QTest::newRow("EISDIR") << "carpeta"
                            << "es una carpeta";
}

void tst_TabModelFiles::localErrorsReadInSpanish()
{
    QFETCH(QString, destination);
    QFETCH(QString, reason);
    // Makes the C library describe errors in English, so Spanish in the message must come from the
    // program. It stays set for the rest of the process.
    qputenv("LC_ALL", "C");
    QVERIFY(QDir(m_local->path()).mkpath("carpeta/dentro"));
    localFile("archivo", "x");
    ModelFixture f;
    f.server.addFile("/a.txt", "a");
    TabModel &model = f.start();
    QVERIFY(f.connect());
    f.panels.downloadAnswers.enqueue(m_local->filePath(destination));
    model.download(item(model, "a.txt"));
    QVERIFY(waitUntilSettled(model));
    QVERIFY(model.errorMessage());
    // Only the reason is compared, as the message may have other words around it; on failure the
    // whole message is printed.
    QVERIFY2(model.errorMessage()->contains(reason), qPrintable(*model.errorMessage()));
}

// Runs on a QCoreApplication, so no display is needed; the moc file is included because the
// Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_TabModelFiles)
#include "tst_TabModelFiles.moc"
