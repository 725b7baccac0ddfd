/*
 * Saves queued transfers to a JSON file in a temporary folder and checks that loading gives the
 * same jobs back. Two tests send a row built in memory through the file and compare the request
 * and what was kept of files cut midway. Another feeds the loader hand-written text that lacks the
 * newer keys, and the last saves a row whose names no longer match its entries and expects nothing
 * back. Each test has its own folder and file, so no state passes between them.
 */
#include "Transfers/TransferRecords.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// The unfinished jobs' records, read back as they were written.
class tst_TransferRecords : public QObject
{
    Q_OBJECT

private slots:
    void copiesRoundTrip_data();
    void copiesRoundTrip();
    void recordsWrittenBeforeCopiesStillRead();
    void copyWithoutItsNamesIsNoJob();
    void synchronizationRoundTrips();
};

namespace {

// Builds an upload row with the copy flag set, one file and one folder as entries, and a target
// name for each. With `between` set it also names a source server and profile and asks for the
// sources to be deleted. The ids are new on each call, so a test has to compare against the very
// row it saved, not against a second one built the same way.
QueuedTransfer copyRow(bool between)
{
    QueuedTransfer row;
    row.id = QUuid::createUuid();
    row.name = QStringLiteral("2 elementos");
    row.server = QStringLiteral("bea@destino.example:2222");
    row.profileID = QUuid::createUuid();
    row.request.direction = Direction::upload;
    row.request.copy = true;
    row.request.remoteFolder = QStringLiteral("/srv/dentro");
    RemoteItem file{
        QStringLiteral("a.tar.gz"), QStringLiteral("/home/ana/a.tar.gz"), false, {}, {}};
    // The size does not fit in 32 bits: cut down to them, 5,000,000,000 would come back as
    // 705,032,704.
    file.setSize(5'000'000'000ULL);
    row.request.entries = {
        file, RemoteItem{QStringLiteral("fotos"), QStringLiteral("/home/ana/fotos"), true, {}, {}}};
    // Names belong to entries by position: the file arrives as "a (copia).tar.gz" and the folder
    // keeps its name. Both lists must therefore have the same length.
    row.request.targetNames = {QStringLiteral("a (copia).tar.gz"), QStringLiteral("fotos")};
    if (between) {
        row.request.sourceServer = QStringLiteral("ana@origen.example:22");
        row.request.sourceProfileID = QUuid::createUuid();
        row.request.deleteSources = true;
    }
    // One file is recorded as copied and another as cut, so both kinds of record have to survive
    // the trip through the file.
    row.partialFolder = std::make_shared<PartialFolder>();
    row.partialFolder->copied(QStringLiteral("/srv/dentro/fotos/uno.jpg"), {12, 1700000000});
    PartialFile cut;
    cut.path = QStringLiteral("/srv/dentro/fotos/.ABC.part");
    cut.sourceSize = 99;
    cut.sourceTime = 1700000001;
    cut.confirmed = 40;
    // The key is the path the file will have in the end, while `cut.path` names the hidden file
    // that holds its bytes so far. partialPaths() gives the two back as a pair in that order.
    row.partialFolder->keep(QStringLiteral("/srv/dentro/fotos/dos.jpg"), cut);
    return row;
}

} // namespace

void tst_TransferRecords::copiesRoundTrip_data()
{
    QTest::addColumn<bool>("between");
    QTest::newRow("on one server") << false;
    QTest::newRow("between servers, cut") << true;
}

void tst_TransferRecords::copiesRoundTrip()
{
    QFETCH(bool, between);
    QTemporaryDir folder;
    const TransferRecords records(folder.filePath(QStringLiteral("transfers.json")));
    const QueuedTransfer row = copyRow(between);
    QVERIFY(records.save({row}));
    const QList<QueuedTransfer> read = records.load();
    // The count comes before first(), which must not be called on an empty list.
    QCOMPARE(read.size(), 1);
    const QueuedTransfer &back = read.first();
    QCOMPARE(back.request, row.request);
    QCOMPARE(back.server, row.server);
    QVERIFY(!back.isSingleFile());
    QCOMPARE(back.remoteFolder(), QStringLiteral("/srv/dentro"));
    // Checked before it is dereferenced below: a row read without its partial folder fails here
    // and does not crash.
    QVERIFY(back.partialFolder);
    QCOMPARE(back.partialFolder->copiedFiles(), row.partialFolder->copiedFiles());
    const PartialFile cut =
        back.partialFolder->cutFiles().value(QStringLiteral("/srv/dentro/fotos/dos.jpg"));
    QCOMPARE(cut.confirmed, 40u);
    QCOMPARE(cut.sourceSize, 99u);
    // The hidden file is on the target server, where the row runs.
    QCOMPARE(back.partialPaths(),
             (QList<std::pair<QString, QString>>{{QStringLiteral("/srv/dentro/fotos/dos.jpg"),
                                                  QStringLiteral("/srv/dentro/fotos/.ABC.part")}}));
}

// The text has no key for copies, target names, a source server or synchronization. The loader
// must take each missing key as false or empty and still give back a usable upload and download.
void tst_TransferRecords::recordsWrittenBeforeCopiesStillRead()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("transfers.json"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // As an earlier Quorvel wrote them: an upload of one file and a download of a folder.
    file.write(R"([{"id":"6a1f1a43-31f7-4c55-9d7e-5b2c3a6a0e01","upload":true,"name":"a.txt",)"
               R"("server":"ana@web.example:22","profile":"00000000-0000-0000-0000-000000000001",)"
               R"("locations":["file:///home/ana/a.txt"],"remoteFolder":"/srv","entries":[],)"
               R"("local":"","toFile":false,"partial":{"path":"/srv/.X.part","sourceSize":"9",)"
               R"("sourceTime":"1700000000","confirmed":"4","whole":""}},)"
               R"({"id":"6a1f1a43-31f7-4c55-9d7e-5b2c3a6a0e02","upload":false,"name":"fotos",)"
               R"("server":"ana@web.example:22","profile":"00000000-0000-0000-0000-000000000001",)"
               R"("locations":[],"remoteFolder":"","entries":[{"name":"fotos","path":"/srv/fotos",)"
               R"("folder":true}],"local":"/home/ana/Descargas","toFile":false}])");
    // QFile buffers what is written, so the text is sure to be on disk only after closing. The
    // loader then opens the same path by itself.
    file.close();
    const QList<QueuedTransfer> read = TransferRecords(path).load();
    QCOMPARE(read.size(), 2);
    for (const QueuedTransfer &row : read) {
        QVERIFY(!row.request.copy);
        QVERIFY(row.request.targetNames.isEmpty());
        QVERIFY(row.request.sourceServer.isEmpty());
        QVERIFY(!row.request.sync);
    }
    QCOMPARE(read.at(0).request.direction, Direction::upload);
    // One location and no entries make this a single file, whose kept state is in `partial` and
    // not in a partial folder. The numbers there are written as strings: "4" must be read as 4.
    QVERIFY(read.at(0).isSingleFile());
    QCOMPARE(read.at(0).partial->confirmed, 4u);
    QCOMPARE(read.at(1).request.direction, Direction::download);
    QCOMPARE(read.at(1).request.entries.first().path(), QStringLiteral("/srv/fotos"));
}

void tst_TransferRecords::copyWithoutItsNamesIsNoJob()
{
    QTemporaryDir folder;
    const TransferRecords records(folder.filePath(QStringLiteral("transfers.json")));
    QueuedTransfer row = copyRow(false);
    // Two entries are left with one name. save() still takes the row; it is load() that leaves it
    // out.
    row.request.targetNames.removeLast();
    QVERIFY(records.save({row}));
    // Which entry would take which name is lost: it must not copy under the wrong ones.
    QVERIFY(records.load().isEmpty());
}

// A run of a synchronization keeps its rows with both sides as they were compared, so that
// after a restart it still leaves alone what changed since; what it kept of files cut midway
// says which side each hidden file is on.
void tst_TransferRecords::synchronizationRoundTrips()
{
    QTemporaryDir folder;
    const TransferRecords records(folder.filePath(QStringLiteral("transfers.json")));
    QueuedTransfer row;
    row.id = QUuid::createUuid();
    row.name = QStringLiteral("Sincronización: sitio ⇄ /srv/sitio");
    row.server = QStringLiteral("ana@web.example:22");
    row.request.direction = Direction::upload;
    row.request.sync = true;
    row.request.syncPairID = QUuid::createUuid();
    // Both sides have the same path here, so a path alone cannot tell a local file from a remote
    // one. The mark set by SyncWork::localTarget below has to do that.
    row.request.local = QStringLiteral("/srv/sitio");
    row.request.remoteFolder = QStringLiteral("/srv/sitio");
    row.request.syncWork.localFolder = row.request.local;
    row.request.syncWork.remoteFolder = row.request.remoteFolder;
    SyncAction up;
    up.kind = SyncAction::Kind::upload;
    up.path = QStringLiteral("css/sitio.css");
    // The modes carry the file type as well as the permissions: 0100644 is a regular file with
    // 644, and 040755 further down is a folder with 755.
    up.local =
        SyncEntry{up.path, SyncEntry::Kind::file, 5'000'000'000ULL, 1700000000, 123456789, 0100644};
    up.remote = SyncEntry{up.path, SyncEntry::Kind::file, 10, 1600000000, 0, {}};
    SyncAction down;
    down.kind = SyncAction::Kind::download;
    down.path = QStringLiteral("fotos");
    down.folder = true;
    down.remote = SyncEntry{down.path, SyncEntry::Kind::folder, {}, 1600000001, 0, 040755};
    SyncAction gone;
    gone.kind = SyncAction::Kind::deleteLocal;
    gone.path = QStringLiteral("viejo.txt");
    // A size of 0 next to a time that is absent: the two must stay different when read back, and a
    // missing time must not turn into 0.
    gone.local = SyncEntry{gone.path, SyncEntry::Kind::file, 0, std::nullopt, 0, {}};
    row.request.syncWork.actions = {up, down, gone};
    row.partialFolder = std::make_shared<PartialFolder>();
    PartialFile remoteCut;
    remoteCut.path = QStringLiteral("/srv/sitio/css/.A.part");
    row.partialFolder->keep(QStringLiteral("/srv/sitio/css/sitio.css"), remoteCut);
    PartialFile localCut;
    localCut.path = QStringLiteral("/srv/sitio/fotos/.B.part");
    // localTarget() puts "local:" before the path, as the expected pairs at the end show. The
    // upload's record above has no mark, which means the server's side.
    row.partialFolder->keep(SyncWork::localTarget(QStringLiteral("/srv/sitio/fotos/a.jpg")),
                            localCut);
    QVERIFY(records.save({row}));

    const QList<QueuedTransfer> read = records.load();
    QCOMPARE(read.size(), 1);
    QCOMPARE(read.first().request, row.request);
    QVERIFY(!read.first().isSingleFile());
    QList<std::pair<QString, QString>> paths = read.first().partialPaths();
    // Sorting frees the check from the order in which the records are kept. '/' sorts before 'l',
    // so the server's path comes first.
    std::sort(paths.begin(), paths.end());
    QCOMPARE(paths, (QList<std::pair<QString, QString>>{
                        {QStringLiteral("/srv/sitio/css/sitio.css"), remoteCut.path},
                        {QStringLiteral("local:/srv/sitio/fotos/a.jpg"), localCut.path}}));
}

QTEST_GUILESS_MAIN(tst_TransferRecords)
#include "tst_TransferRecords.moc"
