/*
 * Checks, without a network, how a remote file is opened for editing and how later saves of the
 * local copy get back to the server. editSelected() downloads the selection into a working copy
 * and hands it to the recorded workspace; after that a test writes to the copy as an editor would
 * and lets the edit store look at it through scan(). Store time comes from the fixture's clock,
 * which moves in tick(), so delays of seconds are stepped over rather than waited for. The outcome
 * is read from the store's message, the server's files and its log of requests.
 */
#include "Models/Identifier.h"
#include "Models/RemoteName.h"
#include "Stores/RemoteEditStore.h"
#include "Support/Await.h"
#include "Support/ModelFixture.h"

#include <QDir>
#include <QDirIterator>
#include <QTest>
#include <sys/stat.h>

using namespace std::chrono_literals;

// Editing through the model: the working copy it prepares, and the upload function through
// which the edit store sends changes, against the in-memory server.
class tst_TabModelEdits : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void editHandsAWorkingCopyToTheStore();
    void fileInTheRootGoesBackToTheRoot();
    void twoEditsUseTwoFolders();
    void nothingToEdit_data();
    void nothingToEdit();
    void changesWaitForTheirServer_data();
    void changesWaitForTheirServer();
    void hostileNamesStayOutOfTheFileSystem_data();
    void hostileNamesStayOutOfTheFileSystem();
    void serverChangesAreCheckedBeforeUpload_data();
    void serverChangesAreCheckedBeforeUpload();
    void ownCutWriteIsNoConflict();
    void changeDuringTheDownloadIsNoticed();

private:
    static QString dataFolder()
    {
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    }
    static bool connectTo(ModelFixture &f, const ServerProfile &profile,
                          const QString &password = QStringLiteral("secreto"));
    // Edits `path` and waits until the editor was asked to open the working copy.
    static QString edit(ModelFixture &f, const QString &path);
    // Moves the edit store's clock on and runs one of its passes.
    static void tick(ModelFixture &f, std::chrono::milliseconds by = 700ms);
    // Two calls give the same host and user and still count as two servers:
    // changesWaitForTheirServer connects a second profile() as "another server" and keeps `mine`
    // to get back to the first. Reuse one object where an edit must find its server again.
    static ServerProfile profile(const QString &initialPath = QStringLiteral("/"))
    {
        ServerProfile p;
        p.host = QStringLiteral("memoria");
        p.username = QStringLiteral("ana");
        p.initialPath = initialPath;
        return p;
    }
    static void writeLocal(const QString &path, const QByteArray &contents)
    {
        QFile file(path);
        // Stops the whole run, because a QVERIFY here would return from this helper alone. The
        // file is closed on return, so the new bytes are on disk before the next tick().
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("cannot write %s", qPrintable(path));
        file.write(contents);
    }
};

void tst_TabModelEdits::init()
{
    // Qt Test calls init() before every test function and every data row. Some tests check which
    // folders exist below the data folder, so what an earlier row left there would make them fail.
    QDir(dataFolder()).removeRecursively();
}

bool tst_TabModelEdits::connectTo(ModelFixture &f, const ServerProfile &profile,
                                  const QString &password)
{
    // True means that the model has come to rest, not that it is connected: the "failed" row below
    // logs in with a wrong password and still gets true. Check connectionState() where it matters.
    f.model->connect(profile, password);
    return waitUntilSettled(*f.model);
}

QString tst_TabModelEdits::edit(ModelFixture &f, const QString &path)
{
    // Counted first, so that an earlier edit of the same path is not taken for this one. An entry
    // of `opened` holds the working copy's path and the editor; a timeout gives an empty string.
    const qsizetype before = f.workspace.opened.size();
    f.model->setSelection(path);
    f.model->editSelected();
    if (!QTest::qWaitFor([&] { return f.workspace.opened.size() > before; }, 10000))
        return {};
    return f.workspace.opened.last().first;
}

void tst_TabModelEdits::tick(ModelFixture &f, std::chrono::milliseconds by)
{
    // The clock moves before the pass, so the pass already sees the new time. A failed wait
    // returns from tick() alone, but the test is still marked as failed.
    f.clock.advance(by);
    QFuture<void> pass = f.model->edits().scan();
    QVERIFY(awaitFinished(pass, 10000));
}

void tst_TabModelEdits::editHandsAWorkingCopyToTheStore()
{
    ModelFixture f;
    f.server.addFolder("/docs");
    f.server.addFile("/docs/nota.txt", "hola");
    TabModel &model = f.start();
    QVERIFY(connectTo(f, profile("/docs")));
    // No editor yet: the chooser is offered first.
    f.panels.editorAnswers.enqueue(QStringLiteral("/usr/bin/mi-editor"));
    // Started after connecting, so the notifications of the first listing are not in it.
    NotificationLog log(model);
    const QString copy = edit(f, "/docs/nota.txt");
    QCOMPARE(f.panels.editorDialogs, 1);
    QCOMPARE(f.workspace.opened.last().second, QStringLiteral("/usr/bin/mi-editor"));

    const QString folder = QFileInfo(copy).absolutePath();
    QCOMPARE(QFileInfo(folder).absolutePath(), dataFolder() + "/Quorvel/RemoteEdits");
    QVERIFY(Identifier::fromText(QFileInfo(folder).fileName()));
    QCOMPARE(QFileInfo(folder).fileName(), QFileInfo(folder).fileName().toUpper());
    QCOMPARE(QFileInfo(copy).fileName(), QStringLiteral("nota.txt"));
    struct stat info
    {};
    QCOMPARE(::stat(QFile::encodeName(folder).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, 0700u);
    QFile file(copy);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("hola"));
    QCOMPARE(model.edits().message(),
             QStringLiteral("Editando nota.txt · subida automática al guardar"));
    // Preparing an edit is no transfer: the status line and the listing stay.
    QVERIFY(log.only({"activity", "status", "items"}).isEmpty());

    // Three passes put 3 x 700 = 2100 ms on the store's clock, and tick() returns when its pass is
    // over, so the message can be read at once.
    writeLocal(copy, "hola, mundo");
    tick(f);
    tick(f);
    tick(f);
    QCOMPARE(model.edits().message(), QStringLiteral("Guardado en servidor: nota.txt"));
    QCOMPARE(f.server.file("/docs/nota.txt"), std::optional<QByteArray>("hola, mundo"));
    QVERIFY(log.only({"activity", "status", "items"}).isEmpty());
    QVERIFY(!model.errorMessage());
}

void tst_TabModelEdits::fileInTheRootGoesBackToTheRoot()
{
    ModelFixture f;
    f.server.addFile("/notes.txt", "1");
    f.start();
    f.settings.setValue(RemoteEditStore::editorKey, "/usr/bin/mi-editor");
    QVERIFY(connectTo(f, profile()));
    const QString copy = edit(f, "/notes.txt");
    QVERIFY(!copy.isEmpty());
    writeLocal(copy, "2");
    tick(f);
    tick(f, 1300ms);
    QCOMPARE(f.server.file("/notes.txt"), std::optional<QByteArray>("2"));
    // The upload goes to a hidden .part file and then replaces the target, once. The pattern also
    // fails on a doubled slash such as //notes.txt, easily made when the parent folder is "/".
    QCOMPARE(f.server.log().filter(QRegularExpression("^replace /\\..*\\.part /notes.txt$")).size(),
             1);
}

void tst_TabModelEdits::twoEditsUseTwoFolders()
{
    ModelFixture f;
    f.server.addFile("/a.txt", "a");
    f.start();
    f.settings.setValue(RemoteEditStore::editorKey, "/usr/bin/mi-editor");
    QVERIFY(connectTo(f, profile()));
    const QString first = edit(f, "/a.txt");
    const QString second = edit(f, "/a.txt");
    QVERIFY(!first.isEmpty() && !second.isEmpty());
    // Same remote file and same name: separate folders keep the second download from overwriting
    // changes in the first copy.
    QVERIFY(QFileInfo(first).absolutePath() != QFileInfo(second).absolutePath());
    QCOMPARE(QFileInfo(first).fileName(), QFileInfo(second).fileName());
}

void tst_TabModelEdits::nothingToEdit_data()
{
    QTest::addColumn<QString>("situation");
    QTest::newRow("nothing connected") << "disconnected";
    QTest::newRow("a folder selected") << "folder";
    QTest::newRow("editor chooser cancelled") << "cancelled";
}

void tst_TabModelEdits::nothingToEdit()
{
    QFETCH(QString, situation);
    ModelFixture f;
    f.server.addFolder("/docs");
    f.server.addFile("/a.txt", "a");
    TabModel &model = f.start();
    // With no editor in the settings and no answer queued, the chooser is shown and returns
    // nothing, which is the cancelled case. The other two must stop before the chooser, so their
    // dialog count is 0.
    if (situation != "cancelled")
        f.settings.setValue(RemoteEditStore::editorKey, "/usr/bin/mi-editor");
    if (situation != "disconnected")
        QVERIFY(connectTo(f, profile()));
    const QStringList before = f.server.log();
    model.setSelection(situation == "folder" ? "/docs" : "/a.txt");
    model.editSelected();
    // There is no event to wait for when nothing should happen; 100 ms let work already queued run
    // before the log is compared.
    QTest::qWait(100);
    QCOMPARE(f.server.log(), before);
    QVERIFY(f.workspace.opened.isEmpty());
    QVERIFY(!model.errorMessage());
    QVERIFY(!QFileInfo::exists(dataFolder() + "/Quorvel/RemoteEdits"));
    QCOMPARE(f.panels.editorDialogs, situation == "cancelled" ? 1 : 0);
}

void tst_TabModelEdits::changesWaitForTheirServer_data()
{
    QTest::addColumn<QString>("situation");
    QTest::newRow("another server connected") << "other";
    QTest::newRow("no server connected") << "none";
    QTest::newRow("same server, reconnect failed") << "failed";
}

void tst_TabModelEdits::changesWaitForTheirServer()
{
    QFETCH(QString, situation);
    ModelFixture f;
    f.server.addFile("/a.txt", "a");
    TabModel &model = f.start();
    f.settings.setValue(RemoteEditStore::editorKey, "/usr/bin/mi-editor");
    const ServerProfile mine = profile();
    QVERIFY(connectTo(f, mine));
    const QString copy = edit(f, "/a.txt");
    QVERIFY(!copy.isEmpty());

    if (situation == "other") {
        QVERIFY(connectTo(f, profile()));
        QVERIFY(model.connectionState().isConnected());
    } else if (situation == "none") {
        model.disconnect();
        QVERIFY(QTest::qWaitFor([&] { return model.status() == "Sin conexión"; }));
    } else {
        QVERIFY(connectTo(f, mine, "equivocada"));
        QVERIFY(!model.connectionState().isConnected());
        // The profile's id still matches after the refused login, so the id alone must not be
        // taken as leave to upload.
        QCOMPARE(model.connectedProfileID(), std::optional<QUuid>(mine.id));
    }
    writeLocal(copy, "b");
    tick(f);
    tick(f, 1300ms);
    QCOMPARE(model.edits().message(),
             QStringLiteral("Pendiente de subir: a.txt · Reconecta al servidor original para "
                            "subir los cambios. La copia local se conserva."));
    QCOMPARE(f.server.file("/a.txt"), std::optional<QByteArray>("a"));

    // Back on the edit's server, the change arrives once the wait is over.
    QVERIFY(connectTo(f, mine));
    tick(f, 10100ms);
    QCOMPARE(model.edits().message(), QStringLiteral("Guardado en servidor: a.txt"));
    QCOMPARE(f.server.file("/a.txt"), std::optional<QByteArray>("b"));
}

void tst_TabModelEdits::hostileNamesStayOutOfTheFileSystem_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("listed");
    // The listing already drops what cannot name an entry of the folder.
    QTest::newRow("../../x") << "../../x" << false;
    QTest::newRow("a/b") << "a/b" << false;
    QTest::newRow("..") << ".." << false;
    QTest::newRow(".") << "." << false;
    QTest::newRow("empty") << "" << false;
    // A NUL would cut the name short on the wire: not an entry either.
    QTest::newRow("NUL inside") << QStringLiteral("nul%1byte").arg(QChar(0)) << false;
    // These reach the model, which must refuse them itself.
    QTest::newRow("bytes that are not UTF-8")
        << QStringLiteral("caf%1.txt").arg(QChar(0xDCE9)) << true;
    // 300 characters are more than the 255 bytes that common Linux file systems allow for one
    // name.
    QTest::newRow("longer than a file name may be") << QString(300, u'x') << true;
}

void tst_TabModelEdits::hostileNamesStayOutOfTheFileSystem()
{
    QFETCH(QString, name);
    QFETCH(bool, listed);
    ModelFixture f;
    // The listing is set by hand, with the name as a server might send it and the mode of a
    // regular file. The file is added too, so a download would find it: if nothing is requested,
    // that is the model's doing.
    f.server.setListing("/", {{name, "-rw-r--r-- 1 u u 1 Jan 1 x", 1, 0100644, {}}});
    f.server.addFile(SFTPService::join("/", name), "x");
    TabModel &model = f.start();
    f.settings.setValue(RemoteEditStore::editorKey, "/usr/bin/mi-editor");
    QVERIFY(connectTo(f, profile()));
    QCOMPARE(model.items().size(), listed ? 1 : 0);
    if (listed)
        model.setSelection(model.items().constFirst().path());
    const QStringList before = f.server.log();
    model.editSelected();
    QTest::qWait(100);
    QCOMPARE(f.server.log(), before);
    QVERIFY(f.workspace.opened.isEmpty());
    if (listed)
        QCOMPARE(model.errorMessage(),
                 std::optional<QString>(
                     QStringLiteral("No se puede editar «%1»: su nombre no sirve como nombre de "
                                    "archivo en este equipo.")
                         .arg(RemoteName::displayed(name))));
    // Nothing written anywhere but the folders Quorvel keeps.
    QStringList written;
    // Hidden entries and subfolders are included, so a file written under an odd name would show.
    // Paths are cut to the part below the data folder, and sorted because QDirIterator promises no
    // order.
    QDirIterator it(dataFolder(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        written << it.next().mid(dataFolder().size());
    written.sort();
    // A refused name gets as far as RemoteEdits, but leaves no folder or file inside it.
    const QStringList kept =
        listed ? QStringList{"/Quorvel", "/Quorvel/RemoteEdits"} : QStringList{"/Quorvel"};
    QCOMPARE(written, kept);
}

void tst_TabModelEdits::serverChangesAreCheckedBeforeUpload_data()
{
    QTest::addColumn<QByteArray>("theirs"); // empty: nobody else saved
    QTest::addColumn<qint64>("theirTime");  // -1: the server gives no time at all
    QTest::addColumn<bool>("uploaded");
    QTest::newRow("unchanged") << QByteArray() << qint64(1700000000) << true;
    QTest::newRow("another size") << QByteArray("suyo, más largo") << qint64(1700000000) << false;
    // SUYO and hola both have 4 bytes, so the time, 500 s later, is the one difference the check
    // can use.
    QTest::newRow("same size, other time") << QByteArray("SUYO") << qint64(1700000500) << false;
    // Without times only the size can tell: a change of the same size goes unnoticed.
    QTest::newRow("no times, same size") << QByteArray("SUYO") << qint64(-1) << true;
    // The á takes two bytes in UTF-8, so this is 10 bytes against the 4 of hola.
    QTest::newRow("no times, another size") << QByteArray("suyo, más") << qint64(-1) << false;
}

void tst_TabModelEdits::serverChangesAreCheckedBeforeUpload()
{
    QFETCH(QByteArray, theirs);
    QFETCH(qint64, theirTime);
    QFETCH(bool, uploaded);
    ModelFixture f;
    f.server.addFile("/nota.txt", "hola");
    // The baseline has to be set before edit(), which is when the store learns size and time. Rows
    // with -1 begin without a time as well.
    f.server.setModificationTime("/nota.txt", theirTime < 0 ? -1 : 1700000000);
    f.settings.setValue("externalEditorPath", "/usr/bin/editor");
    f.start();
    QVERIFY(connectTo(f, profile()));
    const QString copy = edit(f, "/nota.txt");
    QVERIFY(!copy.isEmpty());
    if (!theirs.isEmpty())
        f.server.addFile("/nota.txt", theirs);
    f.server.setModificationTime("/nota.txt", theirTime);

    writeLocal(copy, "mío");
    tick(f);
    tick(f, 1500ms);
    // The upload may still be running when the pass ends; the message starts with "Subiendo" until
    // it is over.
    QVERIFY(QTest::qWaitFor([&] { return !f.model->edits().message().startsWith("Subiendo"); }));
    if (uploaded) {
        QCOMPARE(f.model->edits().message(), QStringLiteral("Guardado en servidor: nota.txt"));
        QCOMPARE(f.server.file("/nota.txt"), std::optional<QByteArray>("mío"));
    } else {
        QCOMPARE(f.model->edits().message(),
                 QStringLiteral("«nota.txt» ha cambiado en el servidor desde que lo abriste"));
        QCOMPARE(f.server.file("/nota.txt"), std::optional<QByteArray>(theirs));
        QCOMPARE(f.server.log().filter("open /nota.txt").size(), 1); // the download alone
    }
}

// A file that cannot be replaced is written in place; an upload cut there changes it. That
// change is Quorvel's own: the next save is uploaded, not held as somebody else's change.
void tst_TabModelEdits::ownCutWriteIsNoConflict()
{
    ModelFixture f;
    f.server.addFile("/nota.txt", "hola");
    f.server.setPermissions("/nota.txt", 0444);
    f.settings.setValue("externalEditorPath", "/usr/bin/editor");
    f.start();
    QVERIFY(connectTo(f, profile()));
    const QString copy = edit(f, "/nota.txt");
    QVERIFY(!copy.isEmpty());
    writeLocal(copy, "mío, primera versión");
    f.server.failWriteNumber(1);
    tick(f);
    tick(f, 1500ms);
    QVERIFY(QTest::qWaitFor([&] { return !f.model->edits().message().startsWith("Subiendo"); }));
    // Makes sure that the cut upload really altered the file. If it still held hola, the second
    // save would go up without testing anything.
    QVERIFY(f.server.file("/nota.txt") != std::optional<QByteArray>("hola"));

    writeLocal(copy, "mío");
    // 11 s is longer than the 10.1 s after which changesWaitForTheirServer expects a held change
    // to be tried again.
    tick(f, 11s);
    tick(f, 1500ms);
    QVERIFY(QTest::qWaitFor([&] { return !f.model->edits().message().startsWith("Subiendo"); }));
    QCOMPARE(f.model->edits().message(), QStringLiteral("Guardado en servidor: nota.txt"));
    QCOMPARE(f.server.file("/nota.txt"), std::optional<QByteArray>("mío"));
}

// A colleague saves while the working copy is being downloaded: the baseline is the file as
// the download opened it, so the user's first save does not overwrite the colleague's unseen.
void tst_TabModelEdits::changeDuringTheDownloadIsNoticed()
{
    ModelFixture f;
    f.server.addFile("/nota.txt", "hola");
    f.settings.setValue("externalEditorPath", "/usr/bin/editor");
    f.start();
    QVERIFY(connectTo(f, profile()));
    f.server.holdNextRead();
    // edit() cannot be used here: it waits for the editor, which is not asked to open anything
    // while the read is held.
    f.model->setSelection(QStringLiteral("/nota.txt"));
    f.model->editSelected();
    // The change below must come after the download has opened the file and before its bytes are
    // read; made sooner, it would belong to the baseline and there would be no conflict to notice.
    QVERIFY(f.server.waitUntilHeld(5000));
    f.server.addFile("/nota.txt", "hola, de otra persona");
    f.server.setModificationTime("/nota.txt", 1700000900);
    f.server.release();
    QVERIFY(QTest::qWaitFor([&] { return !f.workspace.opened.isEmpty(); }, 10000));
    const QString copy = f.workspace.opened.last().first;

    writeLocal(copy, "mío");
    tick(f);
    tick(f, 1500ms);
    QVERIFY(QTest::qWaitFor([&] { return !f.model->edits().message().startsWith("Subiendo"); }));
    QCOMPARE(f.model->edits().message(),
             QStringLiteral("«nota.txt» ha cambiado en el servidor desde que lo abriste"));
    QCOMPARE(f.server.file("/nota.txt"), std::optional<QByteArray>("hola, de otra persona"));
}

QTEST_GUILESS_MAIN(tst_TabModelEdits)
#include "tst_TabModelEdits.moc"
