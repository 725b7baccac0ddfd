/*
 * Checks how SyncComparer turns two folder trees, the snapshot of the last run and optional
 * digests into a plan of uploads, downloads, deletions and conflicts, and which files it wants
 * digests for. The cases are written as short texts: tree() and snapshot() parse them, pairWith()
 * makes the pair from a Settings, and shownRows() turns the resulting plan back into text to
 * compare. No files are read or written by the tests themselves; everything is built in memory.
 * The expected rows hold the Spanish labels and reasons as the user sees them, so a change of
 * wording fails here too.
 */
#include "Transfers/SyncComparer.h"

#include <QTest>

class tst_SyncComparer : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs compare() once for each row that compare_data() adds, pairing them by the
    // `_data` suffix. The names and types in QFETCH have to match the columns.
    void compare_data();
    void compare();
    void snapshotAfterComparison();
    void needsContents_data();
    void needsContents();
    void unjoinableNamesAreSkipped();
};

namespace {

// One side's tree, entries apart by blanks: "d/" a folder, "a.txt:10@100" a file of 10 bytes
// changed at second 100 ("@100.5" half a second later), "l->" a link, "p*" neither file nor
// folder, "!d" a folder that could not be read.
SyncTree tree(const QString &text)
{
    // Entries keep the order of the text, so a row can hand the comparer an unsorted tree. Blanks
    // part the tokens, so a name here cannot hold one.
    SyncTree made;
    for (QString token : text.split(u' ', Qt::SkipEmptyParts)) {
        SyncEntry entry;
        if (token.startsWith(u'!')) {
            // Only the unreadable mark is made here. The folder itself needs its own "d/" token
            // beside "!d", or the tree would not list it.
            made.unreadable << token.mid(1);
            continue;
        }
        if (token.endsWith(u'/')) {
            entry.kind = SyncEntry::Kind::folder;
            token.chop(1);
        } else if (token.endsWith(QStringLiteral("->"))) {
            entry.kind = SyncEntry::Kind::link;
            token.chop(2);
        } else if (token.endsWith(u'*')) {
            entry.kind = SyncEntry::Kind::other;
            token.chop(1);
        } else {
            // A file's name ends at its first colon, so names with a colon cannot be written in
            // this notation.
            const qsizetype colon = token.indexOf(u':');
            const QString facts = token.mid(colon + 1);
            token = token.left(colon);
            const QStringList sizeAndTime = facts.split(u'@');
            entry.size = sizeAndTime.at(0).toULongLong();
            // Without "@" the time stays as SyncEntry sets it by default; "a.txt:11" uses this for
            // a server that gives no time.
            if (sizeAndTime.size() > 1) {
                const QStringList seconds = sizeAndTime.at(1).split(u'.');
                entry.modificationTime = seconds.at(0).toLongLong();
                // The digits after the point count tenths of a second: "100.5" gives 5 *
                // 100,000,000 ns, half a second. A second digit would be read wrongly, ".25" as 25
                // tenths.
                if (seconds.size() > 1)
                    entry.nanoseconds = seconds.at(1).toLongLong() * 100000000;
            }
        }
        entry.path = token;
        made.entries << entry;
    }
    return made;
}

// "a.txt:10@100" both sides as they were, "a.txt:10@100|12@300" local and remote apart,
// "d/" a folder.
SyncSnapshot snapshot(const QString &text)
{
    // Both value() calls give an empty text for a part left out, which reads as 0, so a side
    // without a time or a fraction still parses.
    const auto side = [](const QString &facts) {
        const QStringList sizeAndTime = facts.split(u'@');
        const QStringList seconds = sizeAndTime.value(1).split(u'.');
        return SyncSnapshot::Side{sizeAndTime.at(0).toULongLong(), seconds.at(0).toLongLong(),
                                  seconds.value(1).toLongLong() * 100000000};
    };
    SyncSnapshot made;
    for (const QString &token : text.split(u' ', Qt::SkipEmptyParts)) {
        if (token.endsWith(u'/')) {
            // For a folder only the flag and the path matter, so both sides stay empty.
            made.entries.insert(token.chopped(1), {true, {}, {}});
            continue;
        }
        const qsizetype colon = token.indexOf(u':');
        const QStringList sides = token.mid(colon + 1).split(u'|');
        // With no "|" the remote side is a copy of the local one, which is the usual case of a
        // file that was in step.
        SyncSnapshot::Entry entry{false, side(sides.at(0)), side(sides.value(1, sides.at(0)))};
        // The remote side is kept in whole seconds, even where the fraction was written for both
        // sides; only the local side can carry one.
        entry.remote.nanoseconds = 0;
        made.entries.insert(token.left(colon), entry);
    }
    return made;
}

// "Subir a.txt", "Conflicto a.txt: Cambiado en los dos lados desde la última vez".
QStringList shownRows(const SyncPlan &plan)
{
    // The plan's order is kept, so the tests check it as well. A reason is shown for conflicts
    // alone; one on another kind of action would go unnoticed here.
    QStringList shown;
    for (const SyncAction &action : plan.actions) {
        QString line = SyncAction::label(action.kind) + u' ' + action.path;
        if (action.kind == SyncAction::Kind::conflict)
            line += QStringLiteral(": ") + action.reason;
        shown << line;
    }
    return shown;
}

// What the cases vary in a SyncPair. `deleteExtra` is the box that the row names speak of; the
// rest of the pair is the same in all cases.
struct Settings
{
    SyncDirection direction = SyncDirection::upload;
    bool deleteExtra = false;
    bool contents = false;
};

SyncPair pairWith(const Settings &settings)
{
    SyncPair pair;
    pair.localFolder = QStringLiteral("/home/ana/sitio");
    pair.remoteFolder = QStringLiteral("/var/www/sitio");
    pair.direction = settings.direction;
    pair.deleteExtra = settings.deleteExtra;
    pair.comparison = settings.contents ? SyncComparison::contents : SyncComparison::dateAndSize;
    return pair;
}

// `contents` is left out in these six, so they compare by date and size.
const Settings upload{SyncDirection::upload, false};
const Settings uploadDeleting{SyncDirection::upload, true};
const Settings download{SyncDirection::download, false};
const Settings downloadDeleting{SyncDirection::download, true};
const Settings both{SyncDirection::both, false};
const Settings bothDeleting{SyncDirection::both, true};

} // namespace

// This has to stand outside the unnamed namespace, as it specialises a Qt template. It lets a
// Settings be a column of test data.
Q_DECLARE_METATYPE(Settings)

void tst_SyncComparer::compare_data()
{
    // Each row below streams its seven values in this order. A plain literal streamed into a
    // QString column is converted by Qt Test.
    QTest::addColumn<QString>("local");
    QTest::addColumn<QString>("remote");
    QTest::addColumn<QString>("before"); // the snapshot
    QTest::addColumn<Settings>("settings");
    QTest::addColumn<QStringList>("digests"); // "a.txt=x|y": local x, remote y
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("skipped");

    const QStringList none;
    const Settings contentsUpload{SyncDirection::upload, false, true};
    const Settings contentsBoth{SyncDirection::both, false, true};

    // Upload: the local folder gives.
    QTest::newRow("upload: new here") << "a.txt:10@100"
                                      << ""
                                      << "" << upload << none << QStringList{"Subir a.txt"} << none;
    // The tolerance goes both ways: 102 is two seconds after 100, and 198 two seconds before 200.
    QTest::newRow("upload: first run, same size within two seconds")
        << "a.txt:10@100 b.txt:5@200"
        << "a.txt:10@102 b.txt:5@198"
        << "" << upload << none << none << none;
    // 103 - 100 is more than two seconds, so the files differ. The server's is the newer one and
    // is replaced all the same: going one way, the direction decides.
    QTest::newRow("upload: first run, three seconds apart")
        << "a.txt:10@100"
        << "a.txt:10@103"
        << "" << upload << none << QStringList{"Subir a.txt"} << none;
    QTest::newRow("upload: first run, other size")
        << "a.txt:10@100"
        << "a.txt:11@100"
        << "" << upload << none << QStringList{"Subir a.txt"} << none;
    // Empty folders go over too, and a folder comes before its files so that it exists when they
    // arrive.
    QTest::newRow("upload: an empty folder, and a folder with a file")
        << "e/ d/ d/x:1@1"
        << ""
        << "" << upload << none << QStringList{"Subir d", "Subir d/x", "Subir e"} << none;
    // What is only on the server is left alone without a row or a skipped note.
    QTest::newRow("upload: only on the server, nothing deleted")
        << ""
        << "r.txt:1@1 old/ old/x:1@1"
        << "" << upload << none << none << none;
    QTest::newRow("upload: only on the server, deleted with the box ticked")
        << ""
        << "r.txt:1@1"
        << "" << uploadDeleting << none << QStringList{"Borrar en el servidor r.txt"} << none;
    // Deleting "old" takes all it holds, so "old/x" and "old/sub" get no rows of their own.
    QTest::newRow("upload: a folder deleted is one row")
        << ""
        << "old/ old/x:1@1 old/sub/ old/sub/y:2@2"
        << "" << uploadDeleting << none << QStringList{"Borrar en el servidor old"} << none;
    // The local file is still as the snapshot has it, so uploading would only undo the server's
    // change. That makes a conflict, even though the direction is upload.
    QTest::newRow("upload: changed on the server since, not here")
        << "a.txt:10@100"
        << "a.txt:12@500"
        << "a.txt:10@100" << upload << none
        << QStringList{"Conflicto a.txt: Cambiado en el servidor desde la última vez"} << none;
    // Against the snapshot the local time is compared to the nanosecond: 100.5 is not 100. The
    // two-second tolerance between the sides would have called these files equal.
    QTest::newRow("upload: changed here within the same second and size")
        << "a.txt:10@100.5"
        << "a.txt:10@100"
        << "a.txt:10@100" << upload << none << QStringList{"Subir a.txt"} << none;
    // Unlike the case where only the server changed, there is something new to send here, so the
    // direction settles it and the local file wins.
    QTest::newRow("upload: changed on both sides since")
        << "a.txt:11@200"
        << "a.txt:12@300"
        << "a.txt:10@100" << upload << none << QStringList{"Subir a.txt"} << none;
    // Each side is compared with its own half of the snapshot. The 3,600 s between the sides are
    // the same as last time, so nothing has changed.
    QTest::newRow("upload: a server clock an hour ahead, in step")
        << "a.txt:10@100"
        << "a.txt:10@3700"
        << "a.txt:10@100|10@3700" << upload << none << none << none;
    QTest::newRow("a server that cannot set times, in step")
        << "a.txt:10@100"
        << "a.txt:10@9000"
        << "a.txt:10@100|10@9000" << bothDeleting << none << none << none;
    QTest::newRow("first run: a FAT disk's even seconds") << "a.txt:10@100"
                                                          << "a.txt:10@101"
                                                          << "" << both << none << none << none;
    // The snapshot says the server's file is no longer the one that was deleted here, so not even
    // the ticked box deletes it unasked.
    QTest::newRow("upload: deleted here, changed on the server since")
        << ""
        << "a.txt:12@500"
        << "a.txt:10@100" << uploadDeleting << none
        << QStringList{"Conflicto a.txt: Cambiado en el servidor y borrado aquí desde la última "
                       "vez"}
        << none;
    // The server's file is still the one the snapshot knows, so deleting it loses no change.
    QTest::newRow("upload: deleted here, in step on the server")
        << ""
        << "a.txt:10@100"
        << "a.txt:10@100" << uploadDeleting << none << QStringList{"Borrar en el servidor a.txt"}
        << none;

    // Download: the mirror.
    QTest::newRow("download: new on the server")
        << ""
        << "a.txt:10@100 d/"
        << "" << download << none << QStringList{"Bajar a.txt", "Bajar d"} << none;
    // 900 is newer than 100, yet the server's file comes down, since time does not choose the
    // winner when going one way.
    QTest::newRow("download: newer here is still sent down")
        << "a.txt:10@900"
        << "a.txt:11@100"
        << "" << download << none << QStringList{"Bajar a.txt"} << none;
    QTest::newRow("download: only here, nothing deleted") << "a.txt:1@1"
                                                          << ""
                                                          << "" << download << none << none << none;
    QTest::newRow("download: only here, deleted with the box ticked")
        << "a.txt:1@1 d/ d/x:1@1"
        << ""
        << "" << downloadDeleting << none << QStringList{"Borrar aquí a.txt", "Borrar aquí d"}
        << none;
    // The mirror of the upload case: only the receiving side changed, so a download would
    // overwrite work that the other side does not have.
    QTest::newRow("download: changed here since, not on the server")
        << "a.txt:12@500"
        << "a.txt:10@100"
        << "a.txt:10@100" << download << none
        << QStringList{"Conflicto a.txt: Cambiado aquí desde la última vez"} << none;

    // Both ways.
    QTest::newRow("both: new on either side goes over")
        << "l.txt:1@1"
        << "r.txt:1@1"
        << "" << both << none << QStringList{"Subir l.txt", "Bajar r.txt"} << none;
    // The snapshot shows that the file was on both sides, so its absence is a deletion and not a
    // new file here. Without the box it is neither deleted here nor sent up again.
    QTest::newRow("both: deleted on the server since, nothing deleted without the box")
        << "a.txt:10@100"
        << ""
        << "a.txt:10@100" << both << none << none << none;
    QTest::newRow("both: deleted on the server since, deleted here")
        << "a.txt:10@100"
        << ""
        << "a.txt:10@100" << bothDeleting << none << QStringList{"Borrar aquí a.txt"} << none;
    // The local absence counts as a deletion only because the snapshot holds the file; with an
    // empty snapshot it would be new on the server and come down.
    QTest::newRow("both: deleted here since, deleted on the server")
        << ""
        << "a.txt:10@100"
        << "a.txt:10@100" << bothDeleting << none << QStringList{"Borrar en el servidor a.txt"}
        << none;
    QTest::newRow("both: changed here, deleted on the server")
        << "a.txt:11@200"
        << ""
        << "a.txt:10@100" << bothDeleting << none
        << QStringList{"Conflicto a.txt: Cambiado aquí y borrado en el servidor desde la última "
                       "vez"}
        << none;
    // The snapshot tells who changed, so the time does not matter: the file of second 50 replaces
    // that of second 100.
    QTest::newRow("both: only changed here wins, even when older")
        << "a.txt:11@50"
        << "a.txt:10@100"
        << "a.txt:10@100" << both << none << QStringList{"Subir a.txt"} << none;
    QTest::newRow("both: only changed on the server wins")
        << "a.txt:10@100"
        << "a.txt:11@50"
        << "a.txt:10@100" << both << none << QStringList{"Bajar a.txt"} << none;
    QTest::newRow("both: changed on both sides")
        << "a.txt:11@200"
        << "a.txt:12@300"
        << "a.txt:10@100" << both << none
        << QStringList{"Conflicto a.txt: Cambiado en los dos lados desde la última vez"} << none;
    // Both sides left the snapshot, but they agree with each other in size and to within a second,
    // so there is nothing to settle.
    QTest::newRow("both: changed on both sides to the same")
        << "a.txt:11@200"
        << "a.txt:11@201"
        << "a.txt:10@100" << both << none << none << none;
    // With no snapshot there is no telling who changed, so the later time wins, beyond the
    // two-second tolerance.
    QTest::newRow("both: first run, the newer wins")
        << "a.txt:10@200 b.txt:10@100"
        << "a.txt:11@100 b.txt:11@200"
        << "" << both << none << QStringList{"Subir a.txt", "Bajar b.txt"} << none;
    // 100 and 101 count as the same time, so neither side is newer, while the sizes prove that the
    // files differ.
    QTest::newRow("both: first run, same time, other size")
        << "a.txt:10@100"
        << "a.txt:11@101"
        << "" << both << none
        << QStringList{"Conflicto a.txt: La misma fecha en los dos lados y distinto tamaño"}
        << none;
    QTest::newRow("both: first run, no time on the server")
        << "a.txt:10@100"
        << "a.txt:11"
        << "" << both << none << QStringList{"Conflicto a.txt: No se sabe qué lado es más reciente"}
        << none;
    // Everything under "d" is as the snapshot has it, so the whole folder goes as one deletion.
    QTest::newRow("both: a folder deleted on the server in step is deleted whole")
        << "d/ d/x:1@1 d/s/ d/s/y:2@2"
        << ""
        << "d/ d/x:1@1 d/s/ d/s/y:2@2" << bothDeleting << none << QStringList{"Borrar aquí d"}
        << none;
    // "d/new" is not in the snapshot, so it was never on the server and must be kept. The folder
    // is made there again to hold it, and "d/old", which is unchanged, is deleted by itself.
    QTest::newRow("both: a folder deleted on the server keeps what is new in it")
        << "d/ d/old:1@1 d/new:2@2"
        << ""
        << "d/ d/old:1@1" << bothDeleting << none
        << QStringList{"Subir d", "Subir d/new", "Borrar aquí d/old"} << none;
    // "d/old" was 1 byte in the snapshot and has 5 now, so deleting it would lose a change. It
    // becomes a conflict, and "d" is made again on the server.
    QTest::newRow("both: a folder deleted on the server keeps what changed in it")
        << "d/ d/old:5@5"
        << ""
        << "d/ d/old:1@1" << bothDeleting << none
        << QStringList{"Subir d",
                       "Conflicto d/old: Cambiado aquí y borrado en el servidor desde la última "
                       "vez"}
        << none;
    // Without the box "d/old" gets no row at all: it was deleted on the server, so it is not sent
    // back, and it is not deleted here either.
    QTest::newRow("both: a folder deleted on the server, new file, no deletions")
        << "d/ d/old:1@1 d/new:2@2"
        << ""
        << "d/ d/old:1@1" << both << none << QStringList{"Subir d", "Subir d/new"} << none;
    // The snapshot knows "d/x" but not "d". As the folder counts as new, its file goes up with it
    // instead of being taken for one deleted on the server.
    QTest::newRow("both: a new folder's contents go over whatever the snapshot says")
        << "d/ d/x:1@1"
        << ""
        << "d/x:1@1" << bothDeleting << none << QStringList{"Subir d", "Subir d/x"} << none;

    // Contents.
    QTest::newRow("contents: same digests, other times")
        << "a.txt:10@100"
        << "a.txt:10@900"
        << "" << contentsBoth << QStringList{"a.txt=x|x"} << none << none;
    // By date and size these files are equal; the digests alone tell them apart.
    QTest::newRow("contents: other digests, same size and time")
        << "a.txt:10@100"
        << "a.txt:10@100"
        << "" << contentsUpload << QStringList{"a.txt=x|y"} << QStringList{"Subir a.txt"} << none;
    // One second apart is the same time, so neither side wins. The reason names the content here,
    // where the date-and-size case names the size.
    QTest::newRow("contents: other digests, both ways, same time")
        << "a.txt:10@100"
        << "a.txt:10@101"
        << "" << contentsBoth << QStringList{"a.txt=x|y"}
        << QStringList{"Conflicto a.txt: La misma fecha en los dos lados y distinto contenido"}
        << none;
    // No digests are given and none are missed: 10 against 11 bytes is already a difference.
    QTest::newRow("contents: other sizes need no digests")
        << "a.txt:10@100"
        << "a.txt:11@100"
        << "" << contentsUpload << none << QStringList{"Subir a.txt"} << none;
    // The local time moved from 100 to 500, which would count as a change, but equal digests
    // overrule it.
    QTest::newRow("contents: touched here only, same bytes")
        << "a.txt:10@500"
        << "a.txt:10@100"
        << "a.txt:10@100" << contentsBoth << QStringList{"a.txt=x|x"} << none << none;

    // What neither rule of a direction may settle.
    QTest::newRow("a file and a folder of one name")
        << "x:1@1"
        << "x/ x/in:1@1"
        << "" << uploadDeleting << none
        << QStringList{"Conflicto x: Un archivo y una carpeta con el mismo nombre"} << none;
    // The two names may be one file on a disk that ignores case. Both get a conflict, so neither
    // is copied over or deleted as if it were missing.
    QTest::newRow("names that differ only in case")
        << "Foto.JPG:1@1"
        << "foto.jpg:2@2"
        << "" << bothDeleting << none
        << QStringList{"Conflicto Foto.JPG: Los nombres solo difieren en mayúsculas",
                       "Conflicto foto.jpg: Los nombres solo difieren en mayúsculas"}
        << none;
    // "a.txt" has its exact match on the server, and the local side shows that it can hold both
    // names, so "A.txt" is simply new.
    QTest::newRow("a case twin where the other side holds both names")
        << "A.txt:1@1 a.txt:1@1"
        << "a.txt:1@1"
        << "" << upload << none << QStringList{"Subir A.txt"} << none;
    // "Docs/a" and "docs/a" differ only through their folders, and each folder is handled by its
    // own name. "docs/a" stays on the server, as nothing is deleted.
    QTest::newRow("a case twin in another folder is no conflict")
        << "Docs/ docs/ Docs/a:1@1"
        << "docs/ docs/a:1@1"
        << "" << upload << none << QStringList{"Subir Docs", "Subir Docs/a"} << none;
    // One link is enough on either side: "l" is a link here and a file there, and is still left
    // alone.
    QTest::newRow("links on either side are never copied or deleted")
        << "l->"
        << "l:1@1 m->"
        << "" << bothDeleting << none << none << QStringList{"l: es un enlace", "m: es un enlace"};
    // "d/x" looks missing here, since a link's contents are not in the tree. Without this rule the
    // ticked box would delete it on the server.
    QTest::newRow("a link meeting a folder, its contents untouched")
        << "d->"
        << "d/ d/x:1@1"
        << "" << uploadDeleting << none << none << QStringList{"d: es un enlace"};
    QTest::newRow("neither file nor folder")
        << "p*"
        << ""
        << "" << upload << none << none << QStringList{"p: no es un archivo ni una carpeta"};
    // What lies in an unread folder is unknown, not missing, so "d/x" and "d/y" are kept. One note
    // for the folder stands for all of it.
    QTest::newRow("a folder unreadable here deletes nothing below it")
        << "d/ !d"
        << "d/ d/x:1@1 d/y:2@2"
        << "" << uploadDeleting << none << none
        << QStringList{"d: no se pudo leer la carpeta aquí"};
    // The same caution when copying: "d/x" may well be on the server already, so it is not sent as
    // new.
    QTest::newRow("a folder unreadable on the server sends nothing below it")
        << "d/ d/x:1@1"
        << "d/ !d"
        << "" << both << none << none
        << QStringList{"d: no se pudo leer la carpeta en el servidor"};
    // "d" cannot go as one row, because that would take the unknown contents of "d/s" along.
    // "d/x", which was read, is deleted by itself.
    QTest::newRow("a folder with something unreadable is not deleted whole")
        << ""
        << "d/ d/x:1@1 d/s/ !d/s"
        << "" << uploadDeleting << none << QStringList{"Borrar en el servidor d/x"}
        << QStringList{"d/s: no se pudo leer la carpeta en el servidor"};
    // A lone surrogate cannot be written as UTF-8. The file is neither fetched nor deleted, and
    // the note shows U+FFFD in its place.
    QTest::newRow("a server name that is not UTF-8")
        << "" << QStringLiteral("r") + QChar(0xDC80) + QStringLiteral(".txt:1@1") << ""
        << bothDeleting << none << none
        << QStringList{QStringLiteral("r\uFFFD.txt: el nombre no es UTF-8 válido y este disco no "
                                      "lo puede guardar")};
    // The name has 256 bytes, one more than the 255 that common Linux file systems allow.
    QTest::newRow("a server name too long for this disk")
        << "" << QString(256, u'n') + QStringLiteral(":1@1") << "" << download << none << none
        << QStringList{QString(256, u'n') +
                       QStringLiteral(": el nombre es demasiado largo para este disco")};

    // In plain text order "-" and "." come before "/", which would put "a-b" and "a.txt" between
    // "a" and "a/b". The plan keeps a folder's contents right behind it; capitals come first, so
    // "B" leads.
    QTest::newRow("a folder before what it holds, by name")
        << "a-b:1@1 a/b:1@1 a/ a.txt:1@1 B:1@1"
        << ""
        << "" << upload << none
        << QStringList{"Subir B", "Subir a", "Subir a/b", "Subir a-b", "Subir a.txt"} << none;
}

void tst_SyncComparer::compare()
{
    QFETCH(QString, local);
    QFETCH(QString, remote);
    QFETCH(QString, before);
    QFETCH(Settings, settings);
    QFETCH(QStringList, digests);
    QFETCH(QStringList, rows);
    QFETCH(QStringList, skipped);

    // Each text is "path=local|remote". The letters stand in for real digests, as only their being
    // equal or not matters.
    SyncComparer::Digests sums;
    for (const QString &line : digests) {
        const QStringList parts = line.split(u'=');
        const QStringList sides = parts.at(1).split(u'|');
        sums.insert(parts.at(0), {sides.at(0).toUtf8(), sides.at(1).toUtf8()});
    }
    const SyncPair pair = pairWith(settings);
    const SyncPlan plan =
        SyncComparer::compare(pair, tree(local), tree(remote), snapshot(before), sums);
    QCOMPARE(shownRows(plan), rows);
    QCOMPARE(plan.skipped, skipped);
    QCOMPARE(plan.pair, pair);
    // A new plan leaves all decisions open: each action starts ticked and has no resolution yet,
    // conflicts too, and each refers to an entry on at least one side.
    for (const SyncAction &action : plan.actions) {
        QVERIFY(action.included);
        QVERIFY(!action.resolution);
        QVERIFY(action.local || action.remote);
    }
}

void tst_SyncComparer::snapshotAfterComparison()
{
    // Found equal now (recorded), in step before and still (kept), gone from both sides
    // (dropped), gone on one side only (kept: it tells the next run who deleted it), different
    // (kept until a run copies it), below a folder that could not be read (kept: unknown).
    const SyncTree local = tree("d/ d/same:5@5 kept:1@1 onlyHere:3@3 differs:9@9 u/ !u");
    const SyncTree remote = tree("d/ d/same:5@6 kept:1@1 differs:8@8 u/");
    const SyncSnapshot before =
        snapshot("kept:1@1 onlyHere:3@3 gone:4@4 old/ old/x:1@1 differs:7@7 u/ u/inside:2@2");
    // `both` deletes nothing, so "onlyHere" gives no row, and the conflict checked at the end is
    // the only action.
    const SyncPlan plan = SyncComparer::compare(pairWith(both), local, remote, before);

    QCOMPARE(plan.equal, 3); // d, d/same, kept
    QStringList paths = plan.snapshot.entries.keys();
    // Sorted so that the check does not rest on the order in which the container gives its keys.
    paths.sort();
    QCOMPARE(paths, (QStringList{"d", "d/same", "differs", "kept", "onlyHere", "u", "u/inside"}));
    const SyncSnapshot::Entry same = plan.snapshot.entries.value("d/same");
    QVERIFY(!same.folder);
    // The sides are one second apart and count as equal, yet each keeps its own time, 5 here and 6
    // on the server. The next run compares each side with its own.
    QVERIFY((same.local == SyncSnapshot::Side{5, 5, 0}));
    QVERIFY((same.remote == SyncSnapshot::Side{5, 6, 0}));
    QVERIFY(plan.snapshot.entries.value("d").folder);
    // Recording either current side would make the next run believe that the two had been in step,
    // and hide the conflict.
    QVERIFY(plan.snapshot.entries.value("differs") == before.entries.value("differs"));
    QCOMPARE(shownRows(plan), (QStringList{"Conflicto differs: Cambiado en los dos lados desde la "
                                           "última vez"}));
}

void tst_SyncComparer::needsContents_data()
{
    QTest::addColumn<QString>("local");
    QTest::addColumn<QString>("remote");
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("contents");
    QTest::addColumn<QStringList>("paths");

    // "c" is left out because 3 against 4 bytes already tells them apart; reading it would be
    // wasted work.
    QTest::newRow("same size, whatever the times") << "a:10@1 b:10@500 c:3@3"
                                                   << "a:10@1 b:10@9 c:4@3"
                                                   << "" << true << QStringList{"a", "b"};
    // "a" is as the snapshot has it on both sides, so it is known to be in step. "b" moved from
    // second 1 to 2 on both sides, so only its contents can tell.
    QTest::newRow("settled by the snapshot") << "a:10@1 b:10@2"
                                             << "a:10@1 b:10@2"
                                             << "a:10@1 b:10@1" << true << QStringList{"b"};
    // Two folders, a file against a folder, a link against a file and a file on one side only:
    // none gives two files to compare.
    QTest::newRow("files only, on both sides") << "d/ x:1@1 l-> only:1@1"
                                               << "d/ x/ l:1@1"
                                               << "" << true << QStringList{};
    QTest::newRow("not when comparing date and size") << "a:10@1"
                                                      << "a:10@5"
                                                      << "" << false << QStringList{};
}

void tst_SyncComparer::needsContents()
{
    QFETCH(QString, local);
    QFETCH(QString, remote);
    QFETCH(QString, before);
    QFETCH(bool, contents);
    QFETCH(QStringList, paths);
    const SyncPair pair = pairWith({SyncDirection::both, false, contents});
    QCOMPARE(SyncComparer::needsContents(pair, tree(local), tree(remote), snapshot(before)), paths);
}

void tst_SyncComparer::unjoinableNamesAreSkipped()
{
    // tree() has no sign for such names, so this one is added by hand, below a folder that is
    // otherwise in order.
    SyncTree remote = tree("d/");
    remote.unjoinable << QStringLiteral("d/a\\b");
    const SyncPlan plan =
        SyncComparer::compare(pairWith(downloadDeleting), tree(""), remote, SyncSnapshot{});
    // The bad name does not hold back its folder: "d" still comes down, and the name itself is
    // only noted as skipped.
    QCOMPARE(shownRows(plan), QStringList{"Bajar d"});
    QCOMPARE(plan.skipped,
             QStringList{QStringLiteral("d/a\\b: el nombre no se puede usar en una ruta")});
}

QTEST_GUILESS_MAIN(tst_SyncComparer)
#include "tst_SyncComparer.moc"
