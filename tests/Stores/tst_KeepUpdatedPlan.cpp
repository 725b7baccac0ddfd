/*
 * Checks the two functions that decide what an automatic run may do, without touching a disk or a
 * server. KeepUpdatedPlan::ofChanges turns settled paths, the last snapshot and a look at the
 * local disk into rows to carry out; KeepUpdatedPlan::unattended keeps, of a finished comparison,
 * the rows that can go without asking. The cases are tables in a small text notation: entry(),
 * disk(), snapshotOf() and action() read it, and written() turns the resulting rows back into it.
 * A change to the notation therefore has to be made on both sides, and the order of the rows
 * counts, since whole lists are compared.
 */
#include "Stores/KeepUpdatedPlan.h"

#include <QTest>

namespace {

// Entries as the rows below write them: "a.txt=5@100" a file of 5 bytes from second 100,
// "css/" a folder, "enlace>" a link.
SyncEntry entry(const QString &text)
{
    SyncEntry found;
    // The last character decides the kind and is cut from the path. Folders and links have no time
    // in the notation, so they get a fixed 50.
    if (text.endsWith(u'/')) {
        found.path = text.chopped(1);
        found.kind = SyncEntry::Kind::folder;
        found.modificationTime = 50;
    } else if (text.endsWith(u'>')) {
        found.path = text.chopped(1);
        found.kind = SyncEntry::Kind::link;
        found.modificationTime = 50;
    } else {
        // "a.txt=5@100" gives the path a.txt and the side "5@100", so size 5 and time 100. The
        // kind is not set here, so a new SyncEntry has to be a file by default.
        found.path = text.section(u'=', 0, 0);
        const QString side = text.section(u'=', 1);
        found.size = side.section(u'@', 0, 0).toULongLong();
        found.modificationTime = side.section(u'@', 1).toLongLong();
    }
    return found;
}

QHash<QString, std::optional<SyncEntry>> disk(const QStringList &lines)
{
    QHash<QString, std::optional<SyncEntry>> found;
    // A path that is not listed has no key at all, which is how these tables say that it is gone.
    // The key has no mark, so "n/" and "n>" would both be stored as n.
    for (const QString &line : lines) {
        const SyncEntry listed = entry(line);
        found.insert(listed.path, listed);
    }
    return found;
}

// "a.txt=5@100:7@200": the local side, then the server's; "css/" a folder.
SyncSnapshot snapshotOf(const QStringList &lines)
{
    SyncSnapshot snapshot;
    for (const QString &line : lines) {
        SyncSnapshot::Entry known;
        if (line.endsWith(u'/')) {
            // A folder is known by its name alone: its sides keep their default values.
            known.folder = true;
            snapshot.entries.insert(line.chopped(1), known);
            continue;
        }
        // For "a.txt=5@100:7@200" this is "5@100:7@200": the part before the colon gives the local
        // side, 5 bytes at 100, and the part after it the server's, 7 bytes at 200.
        const QString sides = line.section(u'=', 1);
        known.local = {sides.section(u':', 0, 0).section(u'@', 0, 0).toULongLong(),
                       sides.section(u':', 0, 0).section(u'@', 1).toLongLong(), 0};
        known.remote = {sides.section(u':', 1).section(u'@', 0, 0).toULongLong(),
                        sides.section(u':', 1).section(u'@', 1).toLongLong(), 0};
        snapshot.entries.insert(line.section(u'=', 0, 0), known);
    }
    return snapshot;
}

// A row as the tables write it: "Subir a.txt" (the server has none), "Subir a.txt ←7@200"
// (the server's side the run expects), "Subir css/" (a folder), "Borrar en el servidor d/",
// "Conflicto a.txt ←7@200".
QString written(const SyncAction &row)
{
    QString text = SyncAction::label(row.kind) + u' ' + row.path + (row.folder ? "/" : "");
    // The server's side is shown for files only, so a folder reads the same with or without one.
    // Both its size and its time must be set, since they are read without a check.
    if (row.remote && !row.folder)
        text += QStringLiteral(" ←%1@%2").arg(*row.remote->size).arg(*row.remote->modificationTime);
    return text;
}

SyncAction action(const QString &text)
{
    static const QList<SyncAction::Kind> kinds{
        SyncAction::Kind::upload, SyncAction::Kind::download, SyncAction::Kind::deleteRemote,
        SyncAction::Kind::deleteLocal, SyncAction::Kind::conflict};
    SyncAction row;
    QString rest;
    // A label can hold spaces, as "Borrar en el servidor" does, so the kind is found by its whole
    // label and the space after it, not by cutting at the first space.
    for (const SyncAction::Kind kind : kinds)
        if (text.startsWith(SyncAction::label(kind) + u' ')) {
            row.kind = kind;
            rest = text.mid(SyncAction::label(kind).size() + 1);
        }
    // The first space ends the path, so paths in these tables cannot contain one.
    const QString path = rest.section(u' ', 0, 0);
    row.folder = path.endsWith(u'/');
    row.path = row.folder ? path.chopped(1) : path;
    // "Conflicto a.txt ←7@200" leaves "←7@200" here, and without the arrow it becomes
    // entry("a.txt=7@200"). A file without an arrow gets no remote side, which means that the
    // server lacks it; a folder always gets one.
    if (const QString remote = rest.section(u' ', 1); remote.startsWith(u'←'))
        row.remote = entry(row.path + u'=' + remote.mid(1));
    else if (row.folder)
        row.remote = entry(path);
    return row;
}

} // namespace

// What "Mantener actualizado" sends for the paths that settled, and what it keeps of a
// comparison it runs without a preview.
class tst_KeepUpdatedPlan : public QObject
{
    Q_OBJECT

private slots:
    void ofChanges_data();
    void ofChanges();
    void unattended_data();
    void unattended();
};

void tst_KeepUpdatedPlan::ofChanges_data()
{
    QTest::addColumn<QStringList>("snapshot");
    QTest::addColumn<QStringList>("disk");  // what the look found; a path not here is gone
    QTest::addColumn<QStringList>("paths"); // what settled
    QTest::addColumn<bool>("deleteExtra");
    QTest::addColumn<QStringList>("exclusions");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("skipped");

    const QStringList none;
    QTest::newRow("new file") << none << QStringList{"a.txt=5@100"} << QStringList{"a.txt"} << false
                              << none << QStringList{"Subir a.txt"} << none;
    // The row carries 5@90, the server's side from the last run, and not the 6@150 just found
    // here: it tells the run what it should find on the server before it replaces it.
    QTest::newRow("changed file: the server's side is the snapshot's")
        << QStringList{"a.txt=5@100:5@90"} << QStringList{"a.txt=6@150"} << QStringList{"a.txt"}
        << false << none << QStringList{"Subir a.txt ←5@90"} << none;
    // 5@100 on disk equals the snapshot's local side, so a path that settled without a real change
    // gives no row.
    QTest::newRow("as it was sent last")
        << QStringList{"a.txt=5@100:5@90"} << QStringList{"a.txt=5@100"} << QStringList{"a.txt"}
        << false << none << none << none;
    // Only the file settled, but the server knows neither folder, so both get a row before it, the
    // outer one first.
    QTest::newRow("new file in new folders")
        << none << QStringList{"n/", "n/m/", "n/m/f=1@1"} << QStringList{"n/m/f"} << false << none
        << QStringList{"Subir n/", "Subir n/m/", "Subir n/m/f"} << none;
    // The file is listed before its folder here and must still come after it in the rows. css/ is
    // in the snapshot, so it gets none.
    QTest::newRow("new folder and what it holds, settled together")
        << QStringList{"css/"} << QStringList{"css/", "css/n/", "css/n/a=1@1"}
        << QStringList{"css/n/a", "css/n"} << false << none
        << QStringList{"Subir css/n/", "Subir css/n/a"} << none;
    QTest::newRow("empty new folder") << none << QStringList{"e/"} << QStringList{"e"} << false
                                      << none << QStringList{"Subir e/"} << none;
    QTest::newRow("gone, without «Borrar lo que sobra»")
        << QStringList{"a.txt=5@100:5@90"} << none << QStringList{"a.txt"} << false << none << none
        << none;
    QTest::newRow("gone, with «Borrar lo que sobra»")
        << QStringList{"a.txt=5@100:5@90"} << none << QStringList{"a.txt"} << true << none
        << QStringList{"Borrar en el servidor a.txt ←5@90"} << none;
    // Deletion is on, but the snapshot does not know the path, so there is nothing of the pair's
    // to delete on the server.
    QTest::newRow("gone before it was ever sent")
        << none << none << QStringList{"a.txt"} << true << none << none << none;
    // A rename is not treated as a move: the old name is deleted and the new one uploaded,
    // although size and time are the same.
    QTest::newRow("renamed: the new name goes, the old one is deleted")
        << QStringList{"a.txt=5@100:5@90"} << QStringList{"b.txt=5@100"}
        << QStringList{"a.txt", "b.txt"} << true << none
        << QStringList{"Borrar en el servidor a.txt ←5@90", "Subir b.txt"} << none;
    // Four paths settled, and the row of the outermost folder stands for what was below it.
    QTest::newRow("folder deleted with what it held: one row")
        << QStringList{"d/", "d/a=1@1:1@1", "d/e/", "d/e/b=1@1:1@1"} << none
        << QStringList{"d", "d/a", "d/e", "d/e/b"} << true << none
        << QStringList{"Borrar en el servidor d/"} << none;
    QTest::newRow("link") << none << QStringList{"enlace>"} << QStringList{"enlace"} << false
                          << none << none << QStringList{"enlace: es un enlace"};
    // lstat of "n/f" went through the link: nothing from there is the pair's.
    QTest::newRow("below a folder that became a link")
        << QStringList{"n/"} << QStringList{"n>", "n/f=1@1"} << QStringList{"n/f"} << false << none
        << none << none;
    // The look found n/f but no n, so the folder went away in between. Without its parent the file
    // is not sent, and it is not reported either.
    QTest::newRow("below a folder gone meanwhile")
        << none << QStringList{"n/f=1@1"} << QStringList{"n/f"} << false << none << none << none;
    // Even with deletion on, the server's folder is not removed to make room for the file; the
    // path is only reported.
    QTest::newRow("file where a folder was")
        << QStringList{"d/"} << QStringList{"d=1@1"} << QStringList{"d"} << true << none << none
        << QStringList{"d: un archivo y una carpeta con el mismo nombre"};
    // An excluded path leaves no trace: it is in neither the rows nor the skipped list.
    QTest::newRow("excluded by name")
        << none << QStringList{"a.tmp=1@1", "b.txt=1@1"} << QStringList{"a.tmp", "b.txt"} << false
        << QStringList{"*.tmp"} << QStringList{"Subir b.txt"} << none;
    // "build/" with its slash covers the folder and what is in it, but not the file src/build,
    // which goes together with its parent.
    QTest::newRow("excluded folder, and a file of that name")
        << none << QStringList{"build/", "build/x=1@1", "src/", "src/build=1@1"}
        << QStringList{"build", "build/x", "src/build"} << false << QStringList{"build/"}
        << QStringList{"Subir src/", "Subir src/build"} << none;
}

void tst_KeepUpdatedPlan::ofChanges()
{
    QFETCH(QStringList, snapshot);
    QFETCH(QStringList, disk);
    QFETCH(QStringList, paths);
    QFETCH(bool, deleteExtra);
    QFETCH(QStringList, exclusions);
    QFETCH(QStringList, rows);
    QFETCH(QStringList, skipped);

    SyncPair pair;
    pair.id = QUuid::createUuid();
    // Neither folder is created: what the local disk holds reaches the function through its last
    // argument.
    pair.localFolder = QStringLiteral("/home/ana/sitio");
    pair.remoteFolder = QStringLiteral("/var/www/sitio");
    pair.deleteExtra = deleteExtra;
    pair.exclusions = exclusions;
    const SyncSnapshot known = snapshotOf(snapshot);
    // The fetched list named disk hides the helper of the same name, hence the leading "::".
    const SyncPlan plan = KeepUpdatedPlan::ofChanges(pair, known, paths, ::disk(disk));
    QStringList found;
    for (const SyncAction &row : plan.actions) {
        found << written(row);
        // No one is there to tick rows, so each must come ready to run.
        QVERIFY(row.included);
        if (row.kind == SyncAction::Kind::upload)
            QCOMPARE(row.local.value().path, row.path);
    }
    QCOMPARE(found, rows);
    QCOMPARE(plan.skipped, skipped);
    QCOMPARE(plan.pair, pair);
    // The whole snapshot travels with the run, which saves it with what it did.
    QCOMPARE(plan.snapshot, known);
}

void tst_KeepUpdatedPlan::unattended_data()
{
    QTest::addColumn<QStringList>("snapshot");
    QTest::addColumn<bool>("deleteExtra");
    QTest::addColumn<QStringList>("compared"); // the comparison's rows
    QTest::addColumn<QStringList>("rows");     // those that go
    QTest::addColumn<QStringList>("leftAlone");

    const QStringList none;
    // The rule in these rows: a file's upload or deletion goes only if the server has no such file
    // or still holds what the snapshot recorded for it.
    QTest::newRow("a file the server lacks")
        << none << false << QStringList{"Subir a.txt"} << QStringList{"Subir a.txt"} << none;
    QTest::newRow("a file the server holds as the pair left it")
        << QStringList{"a.txt=5@100:7@200"} << false << QStringList{"Subir a.txt ←7@200"}
        << QStringList{"Subir a.txt ←7@200"} << none;
    // The comparison saw 8@300 on the server where the snapshot has 7@200, so someone else changed
    // it, and the path is handed back instead of being overwritten.
    QTest::newRow("changed on the server too")
        << QStringList{"a.txt=5@100:7@200"} << false << QStringList{"Subir a.txt ←8@300"} << none
        << QStringList{"a.txt"};
    // With no snapshot entry there is no proof that the server's file came from this pair, so it
    // is treated like a changed one.
    QTest::newRow("on the server, never in step")
        << none << false << QStringList{"Subir a.txt ←8@300"} << none << QStringList{"a.txt"};
    QTest::newRow("a conflict") << QStringList{"a.txt=5@100:7@200"} << false
                                << QStringList{"Conflicto a.txt ←8@300"} << none
                                << QStringList{"a.txt"};
    // action() gives this folder a remote side that the empty snapshot does not know, yet it goes:
    // the check made for files does not hold back a folder's upload.
    QTest::newRow("a folder") << none << false << QStringList{"Subir css/"}
                              << QStringList{"Subir css/"} << none;
    QTest::newRow("deleted here, as the pair left it on the server")
        << QStringList{"a.txt=5@100:7@200"} << true
        << QStringList{"Borrar en el servidor a.txt ←7@200"}
        << QStringList{"Borrar en el servidor a.txt ←7@200"} << none;
    QTest::newRow("deleted here, changed on the server")
        << QStringList{"a.txt=5@100:7@200"} << true
        << QStringList{"Borrar en el servidor a.txt ←9@900"} << none << QStringList{"a.txt"};
    // Deletion is on and the folder exists only on the server, but the pair never had it in step,
    // so it stays. It is reported without its slash.
    QTest::newRow("on the server only, never in step")
        << none << true << QStringList{"Borrar en el servidor x/"} << none << QStringList{"x"};
}

void tst_KeepUpdatedPlan::unattended()
{
    QFETCH(QStringList, snapshot);
    QFETCH(bool, deleteExtra);
    QFETCH(QStringList, compared);
    QFETCH(QStringList, rows);
    QFETCH(QStringList, leftAlone);

    SyncPlan plan;
    plan.pair.deleteExtra = deleteExtra;
    plan.snapshot = snapshotOf(snapshot);
    for (const QString &line : compared)
        plan.actions << action(line);
    QStringList alone;
    // The second argument is filled by the call with the paths that were held back.
    const SyncPlan going = KeepUpdatedPlan::unattended(plan, alone);
    QStringList found;
    for (const SyncAction &row : going.actions)
        found << written(row);
    QCOMPARE(found, rows);
    QCOMPARE(alone, leftAlone);
    // The snapshot passes through whole, including the entries of paths left alone, so that a
    // later run can still tell that the server's side differs.
    QCOMPARE(going.snapshot, plan.snapshot);
}

QTEST_GUILESS_MAIN(tst_KeepUpdatedPlan)
#include "tst_KeepUpdatedPlan.moc"
