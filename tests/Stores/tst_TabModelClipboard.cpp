/*
 * Drives TabModel's cut, copy, paste, move, duplicate and drop against an in-memory server and
 * judges them by what they leave behind: the request log, the server's files, the questions
 * recorded by the panels and the rows of the transfer queue. A move within one server is expected
 * to change the files directly, while a copy, or anything between two servers, must become one job
 * of the queue. The clipboard belongs to the application, so what one tab cuts another can paste.
 * Tests mark the log's length after connecting and look only at what was added later. The tests
 * with a _data partner run once per row.
 */
#include "Stores/RemoteClipboard.h"
#include "Support/ModelFixture.h"
#include "Transfers/TransferQueue.h"
#include "Transfers/TransferRecords.h"

#include <QRegularExpression>
#include <QTest>

// QTest keeps column values as meta types, and the answers column of namesakeAnswers holds a QList
// of this one. The macro has to stand at global scope, ahead of that use.
Q_DECLARE_METATYPE(NamesakeAnswer)

// Cut, copy and paste, moves and their questions, against the in-memory server.
class tst_TabModelClipboard : public QObject
{
    Q_OBJECT

private slots:
    // QTest runs the private slots as tests and finds the rows of a test by its name plus _data,
    // so the two must be renamed together.
    void cutNeverPastedChangesNothing();
    void cutAndPasteMovesOnce();
    void moveRelistsAndSays_data();
    void moveRelistsAndSays();
    void refusalsSendNoRequest_data();
    void refusalsSendNoRequest();
    void namesakeAnswers_data();
    void namesakeAnswers();
    void otherKindIsRefusedTheRestMoves();
    void copyBecomesAJobOfTheQueue_data();
    void copyBecomesAJobOfTheQueue();
    void pasteFromAnotherServer_data();
    void pasteFromAnotherServer();
    void copyFromAServerNoTabReachesFails();
    void drops_data();
    void drops();
    void copyAsksAboutNamesakesToo();
    void aCutCopyGoesOnWhenRetried();

private:
    // Selects these entries of the listing shown.
    static void select(TabModel &model, const QStringList &names);
    // The requests the server got from now on that change something.
    static QStringList changes(const QStringList &log);
    // A second tab of the same application, connected as another server (the same memory).
    static TabModel &secondServer(ModelFixture &f, const QString &folder = QStringLiteral("/"));
};

// The names must be in the listing shown and there must be at least one, since first() may not be
// called on an empty list.
void tst_TabModelClipboard::select(TabModel &model, const QStringList &names)
{
    QStringList paths;
    for (const QString &name : names)
        paths << listedItem(model, name).path();
    model.setSelection(paths.first());
    model.setSelectedPaths(paths);
}

// Keeps the log lines that begin with one of the verbs and drops the rest, such as "read 0 ...".
// The space after each verb makes it match as a whole word, and as none is the beginning of
// another, a line is added once at most. An "open " counts as a change whatever it is for.
QStringList tst_TabModelClipboard::changes(const QStringList &log)
{
    QStringList changed;
    for (const QString &line : log)
        for (const char *verb :
             {"rename ", "replace ", "remove ", "rmdir ", "mkdir ", "open ", "write "})
            if (line.startsWith(QLatin1String(verb)))
                changed << line;
    return changed;
}

// Both tabs work on f.server's files, but host and user differ, so the application sees
// bea@otra:22 beside the first tab's ana@memoria:22. The tab lives in f.app, so the reference must
// not outlast the fixture.
TabModel &tst_TabModelClipboard::secondServer(ModelFixture &f, const QString &folder)
{
    TabModel &other = f.app->addTab();
    ServerProfile profile;
    profile.host = QStringLiteral("otra");
    profile.username = QStringLiteral("bea");
    profile.initialPath = folder;
    other.connect(profile, f.server.password);
    // QVERIFY returns without a value on failure, which a function returning a reference can't do,
    // so a failed connection ends the whole run with qFatal. Being connected is not enough: the
    // callers also need the tab settled before they use it.
    if (!QTest::qWaitFor([&] { return other.connectionState().isConnected(); }, 20000) ||
        !waitUntilSettled(other))
        qFatal("the second tab did not connect");
    return other;
}

void tst_TabModelClipboard::cutNeverPastedChangesNothing()
{
    ModelFixture f;
    f.start();
    f.server.addFolder("/d");
    f.server.addFile("/a.txt", "a");
    f.server.addFile("/b.txt", "b");
    QVERIFY(f.connect());
    QVERIFY(!f.model->canPaste());
    // Taken after connecting, so that the requests of the connection itself don't count.
    const qsizetype before = f.server.log().size();

    select(*f.model, {"a.txt"});
    f.model->cutSelected();
    QCOMPARE(f.model->status(), QStringLiteral("Cortado: a.txt"));
    QVERIFY(f.model->canPaste());
    // Another cut takes its place; the first is forgotten, nothing was moved.
    select(*f.model, {"a.txt", "b.txt"});
    f.model->cutSelected();
    // One entry is announced by its name, several by their number, in the plural.
    QCOMPARE(f.model->status(), QStringLiteral("Cortados: 2 elementos"));
    f.model->load("/d", true);
    QVERIFY(waitUntilSettled(*f.model));
    f.model->disconnect();
    QTRY_VERIFY(!f.model->connectionState().isConnected());
    // Pasting needs a connected tab, so the answer turns false here although nothing was pasted.
    QVERIFY(!f.model->canPaste());

    // Loading /d did send requests; changes() leaves out those that only read.
    QCOMPARE(changes(f.server.log().mid(before)), QStringList());
    QCOMPARE(f.server.files(), (QStringList{"/a.txt", "/b.txt"}));
}

void tst_TabModelClipboard::cutAndPasteMovesOnce()
{
    ModelFixture f;
    f.start();
    f.server.addFolder("/d");
    f.server.addFolder("/e");
    f.server.addFile("/a.txt", "a");
    QVERIFY(f.connect());
    select(*f.model, {"a.txt"});
    f.model->cutSelected();
    f.model->paste("/d");
    QTRY_COMPARE(f.server.files(), QStringList{"/d/a.txt"});
    // Checked without waiting: the clipboard must already be empty by the time the moved file
    // shows on the server. That is what keeps the same cut from being pasted twice.
    QVERIFY(f.app->clipboard().isEmpty());
    QVERIFY(!f.model->canPaste());
    // A second paste has nothing to move.
    const qsizetype before = f.server.log().size();
    f.model->paste("/e");
    // There is no event to wait for when nothing should happen, so a wrongly sent request gets 50
    // ms to reach the log.
    QTest::qWait(50);
    QCOMPARE(changes(f.server.log().mid(before)), QStringList());
    QCOMPARE(f.server.files(), QStringList{"/d/a.txt"});
}

void tst_TabModelClipboard::moveRelistsAndSays_data()
{
    QTest::addColumn<QStringList>("moved");
    QTest::addColumn<QString>("into");
    QTest::addColumn<QString>("status");
    // The order counts, because the listing is compared as a list: folders come first, then files.
    QTest::addColumn<QStringList>("listedAfter");
    QTest::newRow("one file out of the folder shown")
        << QStringList{"a.txt"} << "/d"
        << "Movido: a.txt" << QStringList{"d", "sub", "b.txt"};
    QTest::newRow("a folder and a file") << QStringList{"sub", "b.txt"} << "/d"
                                         << "Movidos: 2 elementos" << QStringList{"d", "a.txt"};
}

void tst_TabModelClipboard::moveRelistsAndSays()
{
    QFETCH(QStringList, moved);
    QFETCH(QString, into);
    QFETCH(QString, status);
    QFETCH(QStringList, listedAfter);
    ModelFixture f;
    f.start();
    f.server.addFolder("/d");
    f.server.addFolder("/sub");
    f.server.addFile("/sub/dentro.txt", "x");
    f.server.addFile("/a.txt", "a");
    f.server.addFile("/b.txt", "b");
    QVERIFY(f.connect());
    QList<RemoteItem> entries;
    for (const QString &name : moved)
        entries << listedItem(*f.model, name);
    // Calls the move directly with entries, without going through the selection or the clipboard.
    f.model->moveEntries(entries, into);
    // The status is the signal that the move is over. The listing is read right after it with no
    // further wait, so the tab has to list the folder again before it says "Movido".
    QTRY_COMPARE(f.model->status(), status);
    QStringList listed;
    for (const RemoteItem &item : f.model->items())
        listed << item.name;
    QCOMPARE(listed, listedAfter);
    // A moved name may be a file or a folder, so either counts as arrived.
    for (const QString &name : moved)
        QVERIFY(f.server.file(into + u'/' + name) || f.server.hasFolder(into + u'/' + name));
    // Moving a folder must carry its contents along: /sub/dentro.txt is found again as
    // /d/sub/dentro.txt.
    if (moved.contains("sub"))
        QCOMPARE(f.server.file("/d/sub/dentro.txt"), std::optional<QByteArray>("x"));
}

// A folder can't go into itself or anywhere below itself, however deep: /fotos/2024/enero is two
// levels down. The message column holds only the beginning of the error expected.
void tst_TabModelClipboard::refusalsSendNoRequest_data()
{
    QTest::addColumn<bool>("copy");
    QTest::addColumn<QString>("into");
    QTest::addColumn<QString>("message");
    QTest::newRow("move into itself") << false << "/fotos"
                                      << "No se puede mover «fotos»";
    QTest::newRow("move into its subfolder") << false << "/fotos/2024/enero"
                                             << "No se puede mover «fotos»";
    QTest::newRow("copy into its subfolder") << true << "/fotos/2024"
                                             << "No se puede copiar «fotos»";
}

void tst_TabModelClipboard::refusalsSendNoRequest()
{
    QFETCH(bool, copy);
    QFETCH(QString, into);
    QFETCH(QString, message);
    ModelFixture f;
    f.start();
    f.server.addFolder("/fotos");
    f.server.addFolder("/fotos/2024");
    f.server.addFolder("/fotos/2024/enero");
    f.server.addFile("/notas.txt", "n");
    QVERIFY(f.connect());
    const qsizetype before = f.server.log().size();
    // The file comes first on purpose for the check: it could be moved or copied by itself, so the
    // test fails if entries are handled one by one until the bad one is met.
    const QList<RemoteItem> entries{listedItem(*f.model, "notas.txt"),
                                    listedItem(*f.model, "fotos")};
    if (copy)
        f.model->copyEntries(entries, into);
    else
        f.model->moveEntries(entries, into);
    // Refused at once, before the folder is even listed; the file beside it goes nowhere.
    QVERIFY(f.model->errorMessage());
    QVERIFY2(f.model->errorMessage()->startsWith(message), qPrintable(*f.model->errorMessage()));
    QTest::qWait(50);
    // Compares the whole log and not just changes(), so even a listing of the target folder would
    // fail the test.
    QCOMPARE(f.server.log().mid(before), QStringList());
    QVERIFY(f.app->transfers().rows().isEmpty());
}

void tst_TabModelClipboard::namesakeAnswers_data()
{
    using Choice = NamesakeAnswer::Choice;
    QTest::addColumn<QList<NamesakeAnswer>>("answers");
    // The number is how many further namesakes wait after this one. For a.txt it is 2, for b.txt
    // and c.txt; n.txt has no namesake in /d and is not counted.
    QTest::addColumn<QStringList>("asked"); // "name more"
    QTest::addColumn<QStringList>("filesAfter");

    // The state before the paste, in the "path=contents" form that the test builds from the
    // server.
    const QStringList untouched{"/d/a.txt=viejo a", "/d/b.txt=viejo b", "/d/c.txt=viejo c",
                                "/o/a.txt=nuevo a", "/o/b.txt=nuevo b", "/o/c.txt=nuevo c",
                                "/o/n.txt=n"};
    QTest::newRow("replace each") << QList<NamesakeAnswer>{{Choice::replace, false},
                                                           {Choice::replace, false},
                                                           {Choice::replace, false}}
                                  << QStringList{"a.txt 2", "b.txt 1", "c.txt 0"}
                                  << QStringList{"/d/a.txt=nuevo a", "/d/b.txt=nuevo b",
                                                 "/d/c.txt=nuevo c", "/d/n.txt=n"};
    QTest::newRow("replace, applied to all")
        << QList<NamesakeAnswer>{{Choice::replace, true}} << QStringList{"a.txt 2"}
        << QStringList{"/d/a.txt=nuevo a", "/d/b.txt=nuevo b", "/d/c.txt=nuevo c", "/d/n.txt=n"};
    // The skip holds for a.txt alone. The replace given for b.txt applies to all that are left, so
    // c.txt is replaced without a question of its own.
    QTest::newRow("skip one, replace the rest")
        << QList<NamesakeAnswer>{{Choice::skip, false}, {Choice::replace, true}}
        << QStringList{"a.txt 2", "b.txt 1"}
        << QStringList{"/d/a.txt=viejo a", "/d/b.txt=nuevo b", "/d/c.txt=nuevo c", "/d/n.txt=n",
                       "/o/a.txt=nuevo a"};
    // Skipped files stay in /o with their contents, while n.txt, which collides with nothing, is
    // moved all the same.
    QTest::newRow("skip all: the others still move")
        << QList<NamesakeAnswer>{{Choice::skip, true}} << QStringList{"a.txt 2"}
        << QStringList{"/d/a.txt=viejo a", "/d/b.txt=viejo b", "/d/c.txt=viejo c", "/d/n.txt=n",
                       "/o/a.txt=nuevo a", "/o/b.txt=nuevo b", "/o/c.txt=nuevo c"};
    // a.txt is already answered with replace when b.txt is cancelled, yet it must not have moved.
    // The answers therefore have to be gathered before the first change is sent.
    QTest::newRow("cancel after a replace changes nothing at all")
        << QList<NamesakeAnswer>{{Choice::replace, false}, {Choice::cancel, false}}
        << QStringList{"a.txt 2", "b.txt 1"} << untouched;
}

void tst_TabModelClipboard::namesakeAnswers()
{
    QFETCH(QList<NamesakeAnswer>, answers);
    QFETCH(QStringList, asked);
    QFETCH(QStringList, filesAfter);
    ModelFixture f;
    f.start();
    f.server.addFolder("/d");
    f.server.addFolder("/o");
    // left(1) gives the letter of the name, so /d/a.txt holds "viejo a" and /o/a.txt "nuevo a".
    // The contents then tell which of the two files survived.
    for (const char *name : {"a.txt", "b.txt", "c.txt"}) {
        f.server.addFile(QStringLiteral("/d/%1").arg(QLatin1String(name)),
                         "viejo " + QByteArray(name).left(1));
        f.server.addFile(QStringLiteral("/o/%1").arg(QLatin1String(name)),
                         "nuevo " + QByteArray(name).left(1));
    }
    f.server.addFile("/o/n.txt", "n");
    QVERIFY(f.connect("/o"));
    // Queued before the paste, because the questions come up while it runs. Each row supplies as
    // many answers as it expects questions.
    for (const NamesakeAnswer &answer : answers)
        f.panels.namesakeAnswers.enqueue(answer);
    const qsizetype before = f.server.log().size();
    select(*f.model, {"a.txt", "b.txt", "c.txt", "n.txt"});
    f.model->cutSelected();
    f.model->paste("/d");
    // Waits for the number of questions expected, then a little longer, so that one question too
    // many or a late move would still be seen below.
    QTRY_COMPARE(f.panels.namesakeQuestions.size(), asked.size());
    QTest::qWait(100);
    QVERIFY(waitUntilSettled(*f.model));
    QStringList questions;
    for (const NamesakeQuestion &question : std::as_const(f.panels.namesakeQuestions)) {
        QCOMPARE(question.folder, QStringLiteral("/d"));
        QVERIFY(!question.copy && !question.sourceIsFolder && !question.targetIsFolder);
        questions << QStringLiteral("%1 %2").arg(question.name).arg(question.more);
    }
    QCOMPARE(questions, asked);
    QStringList files;
    for (const QString &path : f.server.files())
        files << path + u'=' + QString::fromUtf8(*f.server.file(path));
    QCOMPARE(files, filesAfter);
    // A cancelled paste keeps what was cut for another try.
    const bool cancelled = answers.last().choice == NamesakeAnswer::Choice::cancel;
    QCOMPARE(f.app->clipboard().isEmpty(), !cancelled);
    // Spells out the untouched list of the data function, which is local there; a change to one
    // needs the same change in the other. Only the cancelled row matches. For it the log must be
    // clean too, since files moved and then moved back would look the same.
    if (filesAfter == QStringList{"/d/a.txt=viejo a", "/d/b.txt=viejo b", "/d/c.txt=viejo c",
                                  "/o/a.txt=nuevo a", "/o/b.txt=nuevo b", "/o/c.txt=nuevo c",
                                  "/o/n.txt=n"})
        QCOMPARE(changes(f.server.log().mid(before)), QStringList());
}

void tst_TabModelClipboard::otherKindIsRefusedTheRestMoves()
{
    ModelFixture f;
    f.start();
    f.server.addFolder("/d");
    f.server.addFolder("/d/x");
    f.server.addFile("/x", "archivo");
    f.server.addFile("/y", "y");
    QVERIFY(f.connect());
    // /d/x is a folder and /x a file, so x can't be moved there, but y can. Unlike a folder moved
    // into itself, this clash doesn't stop the entries beside it.
    f.model->moveEntries({listedItem(*f.model, "x"), listedItem(*f.model, "y")}, "/d");
    QTRY_VERIFY(f.model->errorMessage());
    QVERIFY2(f.model->errorMessage()->contains("«x» es una carpeta en el destino"),
             qPrintable(*f.model->errorMessage()));
    // Never asked: no answer could put a file in a folder's place.
    QVERIFY(f.panels.namesakeQuestions.isEmpty());
    // Read with no wait after the error appears, so y must have been moved by then.
    QCOMPARE(f.server.files(), (QStringList{"/d/y", "/x"}));
    QVERIFY(f.server.hasFolder("/d/x"));
}

void tst_TabModelClipboard::copyBecomesAJobOfTheQueue_data()
{
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<bool>("duplicate"); // else copied and pasted into /d
    QTest::addColumn<QStringList>("targetNames");
    QTest::addColumn<QString>("folder");
    // "a (copia).txt" is already there, so the next free name is "a (copia 2).txt", with the mark
    // placed before the extension.
    QTest::newRow("duplicate counts on past the copies there")
        << QStringList{"a.txt"} << true << QStringList{"a (copia 2).txt"} << "/";
    // The leading dot of .bashrc doesn't start an extension, so the mark goes at the very end, as
    // it does for a folder.
    QTest::newRow("duplicate of a folder and a dot file")
        << QStringList{"fotos", ".bashrc"} << true
        << QStringList{"fotos (copia)", ".bashrc (copia)"} << "/";
    QTest::newRow("copy and paste elsewhere keeps the names")
        << QStringList{"fotos", "a.txt"} << false << QStringList{"fotos", "a.txt"} << "/d";
}

void tst_TabModelClipboard::copyBecomesAJobOfTheQueue()
{
    QFETCH(QStringList, selected);
    QFETCH(bool, duplicate);
    QFETCH(QStringList, targetNames);
    QFETCH(QString, folder);
    ModelFixture f;
    f.start();
    f.server.addFolder("/d");
    f.server.addFolder("/fotos");
    f.server.addFile("/a.txt", "a");
    f.server.addFile("/a (copia).txt", "a");
    f.server.addFile("/.bashrc", "b");
    QVERIFY(f.connect());
    // Without this .bashrc would not be among the listed entries that select() looks through.
    f.model->setShowHiddenFiles(true);
    select(*f.model, selected);
    const qsizetype before = f.server.log().size();
    if (duplicate) {
        f.model->duplicateSelected();
    } else {
        f.model->copySelected();
        // The number is fixed, so a new row that pastes has to select two entries.
        QCOMPARE(f.model->status(), QStringLiteral("Copiados: 2 elementos"));
        f.model->paste(folder);
        // A copy can be pasted again.
        QVERIFY(f.model->canPaste());
    }
    QTRY_COMPARE(f.app->transfers().rows().size(), 1);
    const QueuedTransfer row = f.app->transfers().rows().first();
    QVERIFY(row.request.copy);
    QCOMPARE(row.request.targetNames, targetNames);
    QCOMPARE(row.request.remoteFolder, folder);
    QCOMPARE(row.request.entries.size(), selected.size());
    QCOMPARE(row.request.entries.first().name, selected.first());
    QCOMPARE(row.server, QStringLiteral("ana@memoria:22"));
    // An empty source server stands for a copy within the server the job runs on.
    // pasteFromAnotherServer checks the filled case.
    QVERIFY(row.request.sourceServer.isEmpty());
    // Nothing is asked about a duplicate: its name is free.
    QVERIFY(f.panels.namesakeQuestions.isEmpty());
    QVERIFY(!f.server.log().mid(before).filter(QStringLiteral("rename")).size());
}

void tst_TabModelClipboard::pasteFromAnotherServer_data()
{
    QTest::addColumn<bool>("cut");
    QTest::addColumn<bool>("agreed");
    // Only takes effect once the job runs, so it is combined with an agreed move.
    QTest::addColumn<bool>("readFails");
    QTest::newRow("copy") << false << true << false;
    QTest::newRow("cut, agreed") << true << true << false;
    QTest::newRow("cut, refused") << true << false << false;
    QTest::newRow("cut, the copy fails: the originals stay") << true << true << true;
}

void tst_TabModelClipboard::pasteFromAnotherServer()
{
    QFETCH(bool, cut);
    QFETCH(bool, agreed);
    QFETCH(bool, readFails);
    ModelFixture f;
    f.start();
    f.server.addFolder("/d");
    f.server.addFile("/a.txt", "a");
    f.server.addFolder("/fotos");
    f.server.addFile("/fotos/b.jpg", "b");
    QVERIFY(f.connect());
    TabModel &other = secondServer(f, "/d");
    select(*f.model, {"a.txt", "fotos"});
    if (cut)
        f.model->cutSelected();
    else
        f.model->copySelected();
    // The second tab has copied nothing itself; it sees what the first one put on the shared
    // clipboard.
    QVERIFY(other.canPaste());
    f.panels.moveBetweenServersAnswer = agreed;
    // The job is queued as usual and then fails on its second read, after the copy has begun.
    if (readFails)
        f.server.failReadNumber(2);
    other.paste();
    // Checked right after paste() returns, so the question must be asked within the call. Only a
    // cut brings it up, and it names the source first, then the target.
    QCOMPARE(f.panels.moveBetweenServersQuestions,
             cut ? QStringList{"ana@memoria:22 → bea@otra:22"} : QStringList());
    if (!agreed) {
        QTest::qWait(50);
        QVERIFY(f.app->transfers().rows().isEmpty());
        // Refusing loses nothing: what was cut can still be pasted.
        QVERIFY(!f.app->clipboard().isEmpty());
        return;
    }
    QTRY_COMPARE(f.app->transfers().rows().size(), 1);
    QueuedTransfer row = f.app->transfers().rows().first();
    QVERIFY(row.request.copy);
    QCOMPARE(row.server, QStringLiteral("bea@otra:22"));
    QCOMPARE(row.request.sourceServer, QStringLiteral("ana@memoria:22"));
    QCOMPARE(row.request.sourceProfileID, f.model->connectedProfileID().value_or(QUuid()));
    // A move between servers is a copy job that also deletes its sources; this flag is the only
    // mark of the cut on the request.
    QCOMPARE(row.request.deleteSources, cut);
    QCOMPARE(row.request.remoteFolder, QStringLiteral("/d"));
    // A cut leaves the clipboard when the job is queued, not when it succeeds, so this holds for
    // the failing row as well.
    QCOMPARE(f.app->clipboard().isEmpty(), cut);
    QTRY_VERIFY(f.app->transfers().rows().first().isFinished());
    // The row is a copy taken before the job ended, so it has to be fetched again to see the final
    // state.
    row = f.app->transfers().rows().first();
    QCOMPARE(row.state,
             readFails ? QueuedTransfer::State::failed : QueuedTransfer::State::completed);
    // The originals go only once everything arrived whole, and on the server they came from.
    QTRY_COMPARE(f.server.files().contains("/a.txt"), !cut || readFails);
    QTest::qWait(50);
    // The originals remain after a copy (cut is false) and after a failed cut (readFails is true).
    // Only the cut that succeeded expects them gone.
    QCOMPARE(f.server.files().contains("/fotos/b.jpg"), !cut || readFails);
    if (!readFails) {
        QCOMPARE(f.server.file("/d/a.txt"), std::optional<QByteArray>("a"));
        QCOMPARE(f.server.file("/d/fotos/b.jpg"), std::optional<QByteArray>("b"));
        // The status says "Copiado" for the cut too, and the two items are a.txt and fotos, listed
        // in /d without a reload by the test.
        QTRY_COMPARE(other.status(), QStringLiteral("Copiado: 2 elementos"));
        QCOMPARE(other.items().size(), 2);
    }
}

void tst_TabModelClipboard::copyFromAServerNoTabReachesFails()
{
    ModelFixture f;
    f.start();
    f.server.addFolder("/d");
    f.server.addFile("/a.txt", "a");
    QVERIFY(f.connect());
    TabModel &other = secondServer(f, "/d");
    select(*f.model, {"a.txt"});
    f.model->copySelected();
    // The clipboard still names ana@memoria:22 after this, but no connected tab can read from it
    // any more.
    f.model->disconnect();
    QTRY_VERIFY(!f.model->connectionState().isConnected());
    other.paste();
    // The paste is accepted and queued all the same; the missing connection shows only when the
    // job runs, as the error of its row.
    QTRY_COMPARE(f.app->transfers().rows().size(), 1);
    QTRY_VERIFY(f.app->transfers().rows().first().isFinished());
    const QueuedTransfer row = f.app->transfers().rows().first();
    QCOMPARE(row.state, QueuedTransfer::State::failed);
    QVERIFY2(row.error.contains(QStringLiteral("ninguna pestaña conectada a ana@memoria:22")),
             qPrintable(row.error));
    QCOMPARE(f.server.file("/a.txt"), std::optional<QByteArray>("a"));
}

void tst_TabModelClipboard::drops_data()
{
    QTest::addColumn<bool>("fromOtherServer");
    QTest::addColumn<bool>("move");
    QTest::addColumn<QString>("folder");
    // "copy job" also covers the move between servers, which is a copy that deletes its sources
    // afterwards.
    QTest::addColumn<QString>("result"); // "moved", "copy job", "nothing"
    QTest::addColumn<bool>("asked");     // the question before a move between servers
    // Ctrl and Shift in the row names describe the gesture; no key is pressed here. dropEntries()
    // is simply told whether to move.
    QTest::newRow("plain drop on this server moves") << false << true << "/d"
                                                     << "moved" << false;
    QTest::newRow("Ctrl drop on this server copies") << false << false << "/d"
                                                     << "copy job" << false;
    // a.txt already lies in "/", so the move would change nothing and must send nothing.
    QTest::newRow("onto the folder it is in, nothing") << false << true << "/"
                                                       << "nothing" << false;
    QTest::newRow("plain drop from another server copies") << true << false << "/d"
                                                           << "copy job" << false;
    QTest::newRow("Shift drop from another server asks, then moves") << true << true << "/d"
                                                                     << "copy job" << true;
}

void tst_TabModelClipboard::drops()
{
    QFETCH(bool, fromOtherServer);
    QFETCH(bool, move);
    QFETCH(QString, folder);
    QFETCH(QString, result);
    QFETCH(bool, asked);
    ModelFixture f;
    f.start();
    f.server.addFolder("/d");
    f.server.addFile("/a.txt", "a");
    QVERIFY(f.connect());
    // Opened in all rows, even those that don't use it, and before the log is marked, so its own
    // connection is never counted.
    TabModel &other = secondServer(f);
    TabModel &target = fromOtherServer ? other : *f.model;
    const qsizetype before = f.server.log().size();
    // Called on the tab that receives the drop, with the tab the entries come from as the first
    // argument.
    target.dropEntries(*f.model, {listedItem(*f.model, "a.txt")}, folder, move);
    QCOMPARE(f.panels.moveBetweenServersQuestions.size(), asked ? 1 : 0);
    if (result == u"moved") {
        QTRY_COMPARE(f.server.files(), QStringList{"/d/a.txt"});
    } else if (result == u"copy job") {
        QTRY_COMPARE(f.app->transfers().rows().size(), 1);
        const QueuedTransfer row = f.app->transfers().rows().first();
        QVERIFY(row.request.copy);
        QCOMPARE(row.request.sourceServer,
                 fromOtherServer ? QStringLiteral("ana@memoria:22") : QString());
        // The sources are deleted in just the row that asks. The test sets no answer, so that row
        // relies on the fixture agreeing by default.
        QCOMPARE(row.request.deleteSources, asked);
    } else {
        QTest::qWait(50);
        QCOMPARE(f.server.log().mid(before), QStringList());
        QVERIFY(f.app->transfers().rows().isEmpty());
    }
}

void tst_TabModelClipboard::copyAsksAboutNamesakesToo()
{
    ModelFixture f;
    f.start();
    f.server.addFolder("/d");
    f.server.addFolder("/d/fotos");
    f.server.addFolder("/fotos");
    f.server.addFile("/d/a.txt", "viejo");
    f.server.addFile("/a.txt", "a");
    f.server.addFile("/n.txt", "n");
    QVERIFY(f.connect());
    // One answer for each namesake, in the order of the entries: replace for the folder fotos,
    // skip for a.txt. Nothing is queued for n.txt, which is new in /d.
    f.panels.namesakeAnswers.enqueue({NamesakeAnswer::Choice::replace, false});
    f.panels.namesakeAnswers.enqueue({NamesakeAnswer::Choice::skip, false});
    f.model->copyEntries({listedItem(*f.model, "fotos"), listedItem(*f.model, "a.txt"),
                          listedItem(*f.model, "n.txt")},
                         "/d");
    QTRY_COMPARE(f.app->transfers().rows().size(), 1);
    QCOMPARE(f.panels.namesakeQuestions.size(), 2);
    QVERIFY(f.panels.namesakeQuestions.first().copy);
    QVERIFY(f.panels.namesakeQuestions.first().sourceIsFolder);
    // Only a.txt is still to be asked about after fotos; n.txt doesn't count.
    QCOMPARE(f.panels.namesakeQuestions.first().more, 1);
    // The folder merges into its namesake; the skipped file stays out of the job.
    QCOMPARE(f.app->transfers().rows().first().request.targetNames,
             (QStringList{"fotos", "n.txt"}));
    QTRY_VERIFY(f.app->transfers().rows().first().isFinished());
    // The skipped file keeps its old contents in /d while n.txt beside it is copied.
    QCOMPARE(f.server.file("/d/a.txt"), std::optional<QByteArray>("viejo"));
    QCOMPARE(f.server.file("/d/n.txt"), std::optional<QByteArray>("n"));
}

// A copy whose large file fails midway: "Reintentar" leaves what it copied whole and goes on
// from the hidden file beside the target, as a folder transfer does.
void tst_TabModelClipboard::aCutCopyGoesOnWhenRetried()
{
    ModelFixture f;
    f.start();
    f.app->setTransferPanelShown(true);
    QByteArray contents(4 * SFTPService::chunkSize, Qt::Uninitialized);
    // The values run 0, 7, 14 up to 245, then 1 at index 36, and repeat after 251 bytes. As 251 is
    // prime, the pattern doesn't line up with chunks whose size isn't a multiple of it, so a piece
    // written at the wrong place would show in the comparison.
    for (qsizetype i = 0; i < contents.size(); ++i)
        contents[i] = char(i * 7 % 251);
    f.server.addFolder("/d");
    f.server.addFolder("/carpeta");
    f.server.addFile("/carpeta/a.txt", "1");
    f.server.addFile("/carpeta/datos.bin", contents);
    QVERIFY(f.connect());
    // With a reply holding one chunk at most, the four chunks of datos.bin need at least four
    // reads. Failing the fourth read of the job therefore stops it before that file is complete.
    f.server.setReadReplyLimit(quint32(SFTPService::chunkSize));
    f.server.failReadNumber(4);
    f.model->copyEntries({listedItem(*f.model, "carpeta")}, "/d");
    // The check for an empty list must come first, because first() may not be called on one.
    QTRY_VERIFY(!f.app->transfers().rows().isEmpty() &&
                f.app->transfers().rows().first().isFinished());
    const QueuedTransfer cut = f.app->transfers().rows().first();
    QCOMPARE(cut.state, QueuedTransfer::State::failed);
    QVERIFY(cut.hasKeptProgress());
    // Kept for the next start as well, as a copy.
    QCoreApplication::processEvents();
    // Reads the records back from the file with a new object, as the next start would, instead of
    // asking the running application.
    const QList<QueuedTransfer> recorded = TransferRecords(TransferRecords::defaultFile()).load();
    QCOMPARE(recorded.size(), 1);
    QVERIFY(recorded.first().request.copy);
    QCOMPARE(recorded.first().partialFolder->cutFiles().keys(),
             cut.partialFolder->cutFiles().keys());
    // Marked before the retry, so that the reads of the first run are left out below.
    const qsizetype logBefore = f.server.log().size();

    f.app->retryTransfer(cut.id);
    QTRY_COMPARE(f.app->transfers().rows().first().state, QueuedTransfer::State::completed);
    const QueuedTransfer done = f.app->transfers().rows().first();
    // Only the beginning of the note is compared; the point it went on from is left open.
    QVERIFY2(done.note.startsWith(QStringLiteral("continuada desde ")), qPrintable(done.note));
    QCOMPARE(f.server.file("/d/carpeta/datos.bin"), std::optional<QByteArray>(contents));
    QCOMPARE(f.server.file("/d/carpeta/a.txt"), std::optional<QByteArray>("1"));
    // Exactly the two finished files may remain under /d, so the hidden partial file must be gone
    // after the retry.
    QCOMPARE(f.server.files().filter("/d/"),
             (QStringList{"/d/carpeta/a.txt", "/d/carpeta/datos.bin"}));
    // The second run read less than the whole large file again.
    const QStringList second = f.server.log().mid(logBefore);
    // One line that begins with "read 0 " is allowed, two are not. If the check fails, the whole
    // log of the second run is printed.
    QVERIFY2(second.filter(QRegularExpression("^read 0 ")).size() < 2,
             qPrintable(second.join(u'\n')));
}

// Supplies main() with an application object and its event loop, which the waits above depend on.
// The class with Q_OBJECT is defined in this source file and not in a header, so the code moc
// generates for it has to be included at the end.
QTEST_MAIN(tst_TabModelClipboard)
#include "tst_TabModelClipboard.moc"
