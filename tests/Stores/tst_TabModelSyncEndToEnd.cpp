/*
 * Builds a local folder and one on the test server, writes a sync plan by hand with a row for each
 * case, applies it through the model and compares both disks with what the rows ask for.
 * writeFile() fixes contents and times, entryOf() records a path's state for the rows, and
 * treeOf() reads a whole side for the comparison at the end. The order matters: the rows are
 * recorded, then one server file changes, then the plan is applied, so that the job meets a file
 * that no longer matches its row.
 */
#include "Stores/SyncPairStore.h"
#include "Support/DiskTree.h"
#include "Support/ModelFixture.h"
#include "Support/RealModel.h"
#include "Support/RecordingWorkspace.h"
#include "Support/ScriptedPanels.h"
#include "Support/TestServer.h"
#include "Transfers/SyncComparer.h"
#include "Transfers/TransferQueue.h"

#include <QDir>
#include <QDirIterator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

void writeFile(const QString &path, const QByteArray &contents, qint64 time)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    file.write(contents);
    file.close();
    // Set after the file is closed, since writing moves the modification time to now. Both times
    // get whole seconds with 0 nanoseconds.
    const timespec both[2] = {{time_t(time), 0}, {time_t(time), 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), both, 0);
}

// State of one path read from the disk, or nothing when it does not exist, which is how a row gets
// an empty side. With `server` the nanoseconds become 0, as SFTP version 3 carries whole seconds;
// folders get no size. lstat() describes a link itself and not its target.
std::optional<SyncEntry> entryOf(const QString &root, const QString &relative, bool server)
{
    struct stat status
    {};
    if (::lstat(QFile::encodeName(root + u'/' + relative).constData(), &status) != 0)
        return std::nullopt;
    return SyncEntry{relative,
                     S_ISDIR(status.st_mode) ? SyncEntry::Kind::folder : SyncEntry::Kind::file,
                     S_ISDIR(status.st_mode) ? std::nullopt
                                             : std::optional<quint64>(quint64(status.st_size)),
                     qint64(status.st_mtim.tv_sec),
                     server ? 0 : qint64(status.st_mtim.tv_nsec),
                     quint32(status.st_mode)};
}

// Both sides as their listings give them, a folder before what it holds.
SyncTree treeOf(const QString &root, bool server)
{
    QStringList paths;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    // Cuts off the root and its slash: with root "/r", "/r/a/b" becomes "a/b".
    while (it.hasNext())
        paths << it.next().mid(root.size() + 1);
    // QDirIterator promises no order. Sorted, "a" comes before "a/b", so a folder precedes its
    // contents.
    paths.sort();
    SyncTree tree;
    for (const QString &path : std::as_const(paths))
        tree.entries << *entryOf(root, path, server);
    return tree;
}

} // namespace

// A synchronization applied through the tab's model with its real parts, against OpenSSH: the
// rows the user let go become one job of the queue, the trees on both disks end as the rows
// say, and the status line and the alert say what went and what was left alone.
class tst_TabModelSyncEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void appliedPlanIsOneJobOfTheQueue();
};

void tst_TabModelSyncEndToEnd::appliedPlanIsOneJobOfTheQueue()
{
    REQUIRE_TEST_SERVER(server);
    QTemporaryDir here;
    const QString local = here.filePath(QStringLiteral("sitio"));
    // ambos, dejado and cambia exist on both sides with different contents, nuevo and fuera here
    // alone, remoto and sobra on the server alone.
    writeFile(local + QStringLiteral("/nuevo.txt"), "nuevo", 1600000000);
    writeFile(local + QStringLiteral("/ambos.txt"), "ganó el local", 1600000100);
    writeFile(local + QStringLiteral("/dejado.txt"), "dejado local", 1600000200);
    writeFile(local + QStringLiteral("/fuera.txt"), "fuera", 1600000300);
    writeFile(local + QStringLiteral("/cambia.txt"), "local", 1600000400);
    const QString top =
        DiskTree::make(server.home, server.user,
                       {"remoto.txt=remoto", "sobra.txt=sobra", "ambos.txt=el del servidor",
                        "dejado.txt=dejado remoto", "cambia.txt=remoto"});
    // A failing check returns from the test early; the guard removes the server's tree then too.
    const auto removeTree = qScopeGuard([&] { QDir(top).removeRecursively(); });
    ScriptedPanels panels;
    RecordingWorkspace workspace;
    RealModel real(panels, workspace);
    real.model.connect(server.profile(top), server.password);
    QVERIFY(QTest::qWaitFor([&] { return real.model.connectionState().isConnected(); }, 40000));
    QVERIFY(waitUntilSettled(real.model, 20000));

    SyncPlan plan;
    plan.pair.id = QUuid::createUuid();
    plan.pair.localFolder = local;
    plan.pair.remoteFolder = top;
    plan.pair.direction = SyncDirection::both;
    plan.pair.deleteExtra = true;
    // Takes both sides from the disk at the moment of the call, so each row must be made before
    // cambia.txt is rewritten below.
    const auto action = [&](const QString &path, SyncAction::Kind kind) {
        SyncAction made;
        made.kind = kind;
        made.path = path;
        made.local = entryOf(local, path, false);
        made.remote = entryOf(top, path, true);
        return made;
    };
    // A conflict with a resolution is carried out as that kind, here an upload; the one without
    // stays untouched on both sides.
    SyncAction settled = action(QStringLiteral("ambos.txt"), SyncAction::Kind::conflict);
    settled.resolution = SyncAction::Kind::upload;
    SyncAction unsettled = action(QStringLiteral("dejado.txt"), SyncAction::Kind::conflict);
    SyncAction leftOut = action(QStringLiteral("fuera.txt"), SyncAction::Kind::upload);
    leftOut.included = false;
    plan.actions = {settled,
                    action(QStringLiteral("cambia.txt"), SyncAction::Kind::upload),
                    unsettled,
                    leftOut,
                    action(QStringLiteral("nuevo.txt"), SyncAction::Kind::upload),
                    action(QStringLiteral("remoto.txt"), SyncAction::Kind::download),
                    action(QStringLiteral("sobra.txt"), SyncAction::Kind::deleteRemote)};
    // Someone changes a file on the server after the comparison.
    writeFile(top + QStringLiteral("/cambia.txt"), "otro lo cambió", 1700000000);

    // The pair is stored before the run because its last run and snapshot are looked up by this id
    // at the end.
    real.app.syncPairs().save(plan.pair);
    real.model.applySync(plan);
    QCOMPARE(real.app.transfers().rows().size(), 1);
    const QUuid id = real.app.transfers().rows().first().id;
    QVERIFY(QTest::qWaitFor(
        [&] {
            // A timeout of 0 merely polls the model: the job has to be finished and the model
            // settled at the same time.
            const QueuedTransfer *row = real.app.transfers().find(id);
            return row && row->isFinished() && waitUntilSettled(real.model, 0);
        },
        60000));
    const QueuedTransfer row = *real.app.transfers().find(id);
    // A file left alone because it changed meanwhile does not fail the job; the note tells of it.
    QVERIFY2(row.state == QueuedTransfer::State::completed, qPrintable(row.stateText()));
    QVERIFY(row.request.sync);
    QCOMPARE(row.request.syncPairID, plan.pair.id);
    QCOMPARE(row.name, QStringLiteral("Sincronización: %1").arg(plan.pair.title()));
    QCOMPARE(row.request.local, local);
    QCOMPARE(row.request.remoteFolder, top);

    QCOMPARE(DiskTree::of(top),
             (QStringList{"ambos.txt=ganó el local", "cambia.txt=otro lo cambió",
                          "dejado.txt=dejado remoto", "nuevo.txt=nuevo", "remoto.txt=remoto"}));
    QCOMPARE(DiskTree::of(local),
             (QStringList{"ambos.txt=ganó el local", "cambia.txt=local", "dejado.txt=dejado local",
                          "fuera.txt=fuera", "nuevo.txt=nuevo", "remoto.txt=remoto"}));
    // The upload carries the local modification time over instead of leaving the time of the
    // transfer.
    QCOMPARE(QFileInfo(top + QStringLiteral("/nuevo.txt")).lastModified().toSecsSinceEpoch(),
             1600000000);
    // The uploads are ambos and nuevo, the download is remoto and the deletion is sobra;
    // cambia.txt is not counted.
    QTRY_COMPARE_WITH_TIMEOUT(
        real.model.status(), QStringLiteral("Sincronizado: 2 subidos, 1 bajado, 1 borrado"), 10000);
    const QString told =
        QStringLiteral("1 archivo cambió en el servidor mientras tanto y no se tocó: cambia.txt");
    QCOMPARE(real.model.errorMessage().value_or(QString()), told);
    QCOMPARE(row.note, told);

    // The pair's snapshot now holds both sides of what went as they are: compared again, those
    // are equal, and only what was left alone still differs.
    QVERIFY(real.app.syncPairs().find(plan.pair.id)->lastRun);
    const SyncPlan again = SyncComparer::compare(plan.pair, treeOf(local, false), treeOf(top, true),
                                                 real.app.syncPairs().snapshot(plan.pair.id));
    QStringList differ;
    for (const SyncAction &left : again.actions)
        differ << left.path;
    // cambia.txt differs since the server's change, dejado.txt is an unresolved conflict, and
    // fuera.txt exists on one side only.
    QCOMPARE(differ, (QStringList{"cambia.txt", "dejado.txt", "fuera.txt"}));
}

QTEST_MAIN(tst_TabModelSyncEndToEnd)
#include "tst_TabModelSyncEndToEnd.moc"
