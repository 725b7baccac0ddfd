/*
 * Takes the application's main uses from the model down to an SSH server on the same machine:
 * saving and opening a server, transfers, renaming, deleting, editing with a program, and work in
 * two tabs. A test makes its own folder in the server user's home, named with the process id,
 * gives it to that user and removes it at the end. Since that disk is local, results are read from
 * the files themselves as well as from the model. The edit store runs on real time here, so tests
 * wait for messages or contents to appear instead of moving a clock.
 */
#include "Platform/Clock.h"
#include "Platform/DesktopWorkspace.h"
#include "Platform/LibsecretBackend.h"
#include "Services/Libssh/LibsshClient.h"
#include "Remote/SFTPService.h"
#include "Stores/AppModel.h"
#include "Stores/KeychainStore.h"
#include "Stores/ProfileStore.h"
#include "Stores/RemoteEditStore.h"
#include "Stores/TabModel.h"
#include "Support/ModelFixture.h"
#include "Support/RealModel.h"
#include "Support/RecordingWorkspace.h"
#include "Support/ScriptedPanels.h"
#include "Support/TestServer.h"
#include "Transfers/TransferQueue.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <unistd.h>

// The whole model with its real parts: the password in a real GNOME Keyring, libssh against
// the real OpenSSH server. Only the file dialogs and the file browser are stand-ins.
class tst_TabModelEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void savedServerRoundTrip();
    void editedFileReachesTheServer();
    void colleaguesChangeIsNeverOverwritten_data();
    void colleaguesChangeIsNeverOverwritten();
    void twoServersInTwoTabs();
};

namespace {
// An executable shell script in `folder`: an editor as Quorvel starts any executable.
QString script(const QTemporaryDir &folder, const QString &name, const QByteArray &body)
{
    const QString path = folder.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write("#!/bin/sh\n" + body + "\n");
    // Closed before anything runs it: the bytes have to leave QFile's buffer, and Linux refuses to
    // execute a file that is still open for writing.
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

QStringList names(const QList<RemoteItem> &items)
{
    // Keeps the order of the listing, so comparisons with names() check the sorting too.
    QStringList result;
    for (const RemoteItem &item : items)
        result << item.name;
    return result;
}
} // namespace

void tst_TabModelEndToEnd::savedServerRoundTrip()
{
    REQUIRE_TEST_SERVER(server);
    const QString folder = server.home + QStringLiteral("/e2e-%1").arg(getpid());
    QDir().mkpath(folder);
    QDir(folder).mkdir(QStringLiteral("sub"));
    // Also runs when a failed check returns early, so no folder stays in the server user's home.
    const auto removeFolder = qScopeGuard([&] { QDir(folder).removeRecursively(); });
    // The server's user must be able to write there; the suite runs as root.
    QVERIFY(QProcess::execute(QStringLiteral("chown"),
                              {QStringLiteral("-R"), server.user, folder}) == 0);

    ScriptedPanels panels;
    RecordingWorkspace workspace;
    RealModel real(panels, workspace);
    QSettings &settings = real.settings;
    TabModel &model = real.model;

    const ServerProfile profile = server.profile(folder);
    model.save(profile, server.password);
    QCOMPARE(model.status(), QStringLiteral("Servidor guardado"));
    // The password is in the keyring and nowhere in the settings.
    QVERIFY(!QFile(settings.fileName()).open(QIODevice::ReadOnly) ||
            !QFile(settings.fileName()).readAll().contains(server.password.toUtf8()));

    // No password is passed here, so it has to come back from the keyring where save() put it.
    model.connectSaved(model.profiles().constFirst());
    QVERIFY(waitUntilSettled(model, 40000));
    QCOMPARE(model.connectionState(), ConnectionState::connected(server.user + u'@' + server.host));
    QCOMPARE(model.currentPath(), folder);
    QCOMPARE(model.status(), QStringLiteral("1 elemento"));
    QVERIFY(QFileInfo::exists(SFTPService::defaultKnownHostsFile()));

    QTemporaryDir local;
    QList<QUrl> batch;
    for (const char *name : {"uno.txt", "dos.bin", "tres.txt"}) {
        QFile file(local.filePath(QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The contents are built from the name: dos.bin has 7 characters, so 700000 bytes, and
        // tres.txt 800000. Files mixed up on the way would differ in their bytes.
        file.write(QByteArray(name).repeated(100000));
        batch << QUrl::fromLocalFile(file.fileName());
    }
    model.upload(batch);
    QVERIFY(waitUntilSettled(model, 40000));
    // The folder comes first, then the files by name, not in the order of the batch. The steps
    // below rely on it: at(1) is dos.bin and constFirst() is sub.
    QCOMPARE(names(model.items()), (QStringList{"sub", "dos.bin", "tres.txt", "uno.txt"}));
    QFile onServer(folder + QStringLiteral("/dos.bin"));
    QVERIFY(onServer.open(QIODevice::ReadOnly));
    QCOMPARE(onServer.readAll(), QByteArray("dos.bin").repeated(100000));

    const QString saved = local.filePath(QStringLiteral("copia.bin"));
    // Queued before open(), which for a file asks where to save it and downloads; for a folder, as
    // further down, open() enters it.
    panels.downloadAnswers.enqueue(saved);
    model.open(model.items().at(1));
    QVERIFY(waitUntilSettled(model, 40000));
    QCOMPARE(model.status(), QStringLiteral("Descargado: dos.bin"));
    QFile copy(saved);
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), QByteArray("dos.bin").repeated(100000));
    QCOMPARE(workspace.shown, QStringList{saved});

    model.setSelection(folder + QStringLiteral("/uno.txt"));
    model.renameSelected(QStringLiteral("primero.txt"));
    // Waits for the relisting; otherwise the next check could count entries of an older listing.
    QVERIFY(QTest::qWaitFor([&] { return names(model.items()).contains("primero.txt"); }, 10000));
    model.setSelection(folder + QStringLiteral("/tres.txt"));
    model.deleteSelected();
    // Four entries less the deleted one leave 3: sub, dos.bin and primero.txt.
    QVERIFY(QTest::qWaitFor([&] { return model.items().size() == 3; }, 10000));
    QCOMPARE(QDir(folder).entryList(QDir::Files), (QStringList{"dos.bin", "primero.txt"}));

    model.open(model.items().constFirst());
    QVERIFY(waitUntilSettled(model, 40000));
    QCOMPARE(model.currentPath(), folder + QStringLiteral("/sub"));
    // The history holds the folder left behind, not the current one.
    QCOMPARE(model.history(), QStringList{folder});

    model.disconnect();
    QVERIFY(QTest::qWaitFor([&] { return model.status() == QStringLiteral("Sin conexión"); }));
    QCOMPARE(model.errorMessage(), std::nullopt);
}

void tst_TabModelEndToEnd::editedFileReachesTheServer()
{
    REQUIRE_TEST_SERVER(server);
    const QString folder = server.home + QStringLiteral("/edit-%1").arg(getpid());
    QDir().mkpath(folder);
    const auto removeFolder = qScopeGuard([&] { QDir(folder).removeRecursively(); });
    const QString remoteFile = folder + QStringLiteral("/nota.txt");
    {
        QFile file(remoteFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("hola\n");
    }
    QVERIFY(QProcess::execute(QStringLiteral("chown"),
                              {QStringLiteral("-R"), server.user, folder}) == 0);
    // Opens the file anew at every call, as a replaced file is a new one under the same name. An
    // unreadable file gives empty bytes, which lets a polling check simply try again.
    const auto onServer = [&] {
        QFile file(remoteFile);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };

    // An editor that adds a line and quits, started the way Quorvel starts any executable.
    QTemporaryDir tools;
    // The program gets the working copy's path as $1; the quotes keep a path with spaces in one
    // piece. It appends one line and exits, which must not end the watch on the copy: a later save
    // is still uploaded below.
    const QString editor =
        script(tools, QStringLiteral("anadir-linea"), "printf 'desde el editor\\n' >> \"$1\"");

    ScriptedPanels panels;
    // The real workspace, because the editor has to be started as a process. The copy's path is
    // therefore searched for on disk later.
    DesktopWorkspace workspace;
    RealModel real(panels, workspace);
    TabModel &model = real.model;

    // Kept for the second connect() below: the waiting change belongs to this profile.
    const ServerProfile profile = server.profile(folder);
    model.connect(profile, server.password);
    QVERIFY(waitUntilSettled(model, 40000));
    QVERIFY(model.connectionState().isConnected());
    panels.editorAnswers.enqueue(editor);
    model.setSelection(remoteFile);
    model.editSelected();
    QVERIFY2(QTest::qWaitFor([&] { return onServer() == "hola\ndesde el editor\n"; }, 15000),
             onServer().constData());
    // The bytes can be on the server a moment before the message changes, so it gets a wait of its
    // own.
    QVERIFY(QTest::qWaitFor(
        [&] { return model.edits().message() == QStringLiteral("Guardado en servidor: nota.txt"); },
        5000));

    QString workingCopy;
    QDirIterator found(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                           QStringLiteral("/Quorvel/RemoteEdits"),
                       {QStringLiteral("nota.txt")}, QDir::Files, QDirIterator::Subdirectories);
    // Takes the first nota.txt found below RemoteEdits, whose subfolder names are not known in
    // advance.
    QVERIFY(found.hasNext());
    workingCopy = found.next();

    // Saved while disconnected: it waits, and says why.
    model.disconnect();
    // The connection must be gone before the copy is changed, or the change could still go up over
    // it.
    QVERIFY(QTest::qWaitFor([&] { return model.status() == QStringLiteral("Sin conexión"); }));
    {
        QFile file(workingCopy);
        QVERIFY(file.open(QIODevice::Append));
        file.write("sin conexión\n");
    }
    QVERIFY(QTest::qWaitFor(
        [&] {
            return model.edits().message() ==
                   QStringLiteral("Pendiente de subir: nota.txt · Reconecta al servidor original "
                                  "para subir los cambios. La copia local se conserva.");
        },
        10000));
    QCOMPARE(onServer(), QByteArray("hola\ndesde el editor\n"));

    // Back on the same server, the change arrives by itself.
    model.connect(profile, server.password);
    QVERIFY(waitUntilSettled(model, 40000));
    QVERIFY2(QTest::qWaitFor([&] { return onServer() == "hola\ndesde el editor\nsin conexión\n"; },
                             20000),
             onServer().constData());
    QCOMPARE(model.errorMessage(), std::nullopt);
}

void tst_TabModelEndToEnd::colleaguesChangeIsNeverOverwritten_data()
{
    QTest::addColumn<QByteArray>("theirs");
    QTest::addColumn<bool>("laterTime"); // their save also moves the time a minute on
    QTest::newRow("another size") << QByteArray("hola, soy otra persona\n") << false;
    // Same size: only the modification time tells.
    QTest::newRow("same size, later time") << QByteArray("HOLA\n") << true;
}

void tst_TabModelEndToEnd::colleaguesChangeIsNeverOverwritten()
{
    QFETCH(QByteArray, theirs);
    QFETCH(bool, laterTime);
    REQUIRE_TEST_SERVER(server);
    // editedFileReachesTheServer and an earlier row leave working copies of the same name. They
    // have to go first, since the search below takes the first nota.txt it finds.
    QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
         QStringLiteral("/Quorvel/RemoteEdits"))
        .removeRecursively();
    const QString folder = server.home + QStringLiteral("/conflict-%1").arg(getpid());
    QDir().mkpath(folder);
    const auto removeFolder = qScopeGuard([&] { QDir(folder).removeRecursively(); });
    const QString remoteFile = folder + QStringLiteral("/nota.txt");
    // Takes the path because it also plays the user's editor: further down it writes the working
    // copy.
    const auto writeOnServer = [](const QString &path, const QByteArray &bytes) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(bytes);
    };
    const auto onServer = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    writeOnServer(remoteFile, "hola\n");
    QVERIFY(QProcess::execute(QStringLiteral("chown"),
                              {QStringLiteral("-R"), server.user, folder}) == 0);

    // An editor that opens nothing: the test writes the working copy itself.
    QTemporaryDir tools;
    const QString editor = script(tools, QStringLiteral("nada"), "exit 0");
    ScriptedPanels panels;
    DesktopWorkspace workspace;
    RealModel real(panels, workspace);
    TabModel &model = real.model;
    model.connect(server.profile(folder), server.password);
    QVERIFY(waitUntilSettled(model, 40000));
    panels.editorAnswers.enqueue(editor);
    model.setSelection(remoteFile);
    model.editSelected();
    // Once this message is up, the working copy exists and its baseline is taken; changing the
    // server's file sooner could make the change part of the baseline.
    QVERIFY(QTest::qWaitFor([&] { return model.edits().message().startsWith("Editando"); }, 10000));
    QDirIterator found(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                           QStringLiteral("/Quorvel/RemoteEdits"),
                       {QStringLiteral("nota.txt")}, QDir::Files, QDirIterator::Subdirectories);
    QVERIFY(found.hasNext());
    const QString workingCopy = found.next();

    // Somebody else saves on the server; then the user saves.
    writeOnServer(remoteFile, theirs);
    if (laterTime) {
        QFile file(remoteFile);
        // Opened without truncating, since just the time is to change. SFTP version 3 carries
        // times in whole seconds, and a save within the same second could look unchanged; 60 s
        // ahead leaves no doubt.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(60),
                                 QFileDevice::FileModificationTime));
    }
    writeOnServer(workingCopy, "hola\nlo mío\n");
    QVERIFY(QTest::qWaitFor(
        [&] {
            return model.edits().message() ==
                   QStringLiteral("«nota.txt» ha cambiado en el servidor desde que lo abriste");
        },
        10000));
    QTest::qWait(2500); // several passes: still nothing sent
    QCOMPARE(onServer(remoteFile), theirs);
    QCOMPARE(onServer(workingCopy), QByteArray("hola\nlo mío\n"));

    // "Guardar como…" keeps both: theirs under the name, the user's beside it.
    model.edits().saveAs(QStringLiteral("nota (mía).txt"));
    QVERIFY(QTest::qWaitFor(
        [&] { return onServer(folder + "/nota (mía).txt") == "hola\nlo mío\n"; }, 10000));
    QCOMPARE(onServer(remoteFile), theirs);
    // Waits for the store to be done with this upload before the copy is written again. The edit
    // now belongs to the new name, so the next save goes to nota (mía).txt.
    QVERIFY(QTest::qWaitFor(
        [&] { return model.edits().message() == "Guardado en servidor: nota (mía).txt"; }));

    // Unchanged since: the next save goes up as usual.
    writeOnServer(workingCopy, "hola\nlo mío\nmás\n");
    QVERIFY(QTest::qWaitFor(
        [&] { return onServer(folder + "/nota (mía).txt") == "hola\nlo mío\nmás\n"; }, 10000));
    QCOMPARE(model.errorMessage(), std::nullopt);
}

// Two servers of the suite (the password server and the keyboard-interactive one) open at
// once, each in its tab: a transfer in one while the other lists, a link that finds its tab,
// and one tab leaving its server while the other goes on.
void tst_TabModelEndToEnd::twoServersInTwoTabs()
{
    REQUIRE_TEST_SERVER(server);
    const QString folder = server.home + QStringLiteral("/pestanas-%1").arg(getpid());
    QDir().mkpath(folder + QStringLiteral("/sub"));
    const auto removeFolder = qScopeGuard([&] { QDir(folder).removeRecursively(); });
    QFile small(folder + QStringLiteral("/sub/nota.txt"));
    QVERIFY(small.open(QIODevice::WriteOnly));
    small.write("hola desde la otra pestaña");
    // Closed by hand, as the object lives to the end of the test and its bytes could stay in the
    // buffer.
    small.close();
    QVERIFY(QProcess::execute(QStringLiteral("chown"),
                              {QStringLiteral("-R"), server.user, folder}) == 0);

    ScriptedPanels panels;
    RecordingWorkspace workspace;
    RealModel real(panels, workspace);
    TabModel &first = real.model;
    TabModel &second = real.app.addTab();
    // Same user, host and disk; the port is what makes it another server, and it starts in sub.
    ServerProfile interactive = server.profile(folder + QStringLiteral("/sub"));
    interactive.port = server.keyboardInteractivePort;
    first.connect(server.profile(folder), server.password);
    // Started without waiting for the first connection, so both logins can run side by side.
    second.connect(interactive, server.password);
    QVERIFY(QTest::qWaitFor(
        [&] {
            return first.connectionState().isConnected() &&
                   second.connectionState().isConnected() && waitUntilSettled(first, 0) &&
                   waitUntilSettled(second, 0);
        },
        40000));
    QCOMPARE(names(first.items()), QStringList{"sub"});
    QCOMPARE(names(second.items()), QStringList{"nota.txt"});

    // 64 MiB up in the first tab while the second downloads.
    QTemporaryDir local;
    QFile big(local.filePath(QStringLiteral("grande.bin")));
    QVERIFY(big.open(QIODevice::WriteOnly));
    // One buffer refilled 64 times: 64 x 1048576 = 67108864 bytes. A block holds a single letter,
    // and the 27th begins again with a.
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    for (int i = 0; i < 64; ++i) {
        block.fill(char('a' + i % 26));
        big.write(block);
    }
    big.close();
    first.upload({QUrl::fromLocalFile(big.fileName())});
    // The upload has to be under way before the download starts, or the two might not overlap.
    QVERIFY(QTest::qWaitFor([&] { return first.activity().has_value(); }, 10000));
    const QString saved = local.filePath(QStringLiteral("nota.txt"));
    panels.downloadAnswers.enqueue(saved);
    second.open(second.items().constFirst());
    QVERIFY(QTest::qWaitFor([&] { return second.status() == u"Descargado: nota.txt"; }, 40000));
    QFile copy(saved);
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), QByteArray("hola desde la otra pestaña"));
    // The queue is shared by the tabs, and its first row is the upload, which was begun first. The
    // tab's relisting is waited for as well, because its items are compared next.
    QVERIFY(QTest::qWaitFor(
        [&] {
            return real.app.transfers().rows().first().state == QueuedTransfer::State::completed &&
                   waitUntilSettled(first, 0);
        },
        60000));
    QCOMPARE(names(first.items()), (QStringList{"sub", "grande.bin"}));
    QCOMPARE(QFileInfo(folder + QStringLiteral("/grande.bin")).size(), big.size());
    QCOMPARE(real.app.transfers().rows().size(), 2);

    // A link to the first server goes to the first tab.
    real.app.openUrl(SftpUrl::parse(QStringLiteral("sftp://%1@%2:%3%4/sub")
                                        .arg(server.user, server.host)
                                        .arg(server.port)
                                        .arg(folder))
                         .value());
    // The port alone tells the first tab's server from the second's, since user and host are the
    // same in both. The link's folder is opened in the tab found, with no new one added.
    QVERIFY(QTest::qWaitFor([&] { return first.currentPath() == folder + QStringLiteral("/sub"); },
                            20000));
    QCOMPARE(real.app.tabs().size(), 2);
    QCOMPARE(second.currentPath(), folder + QStringLiteral("/sub"));

    // Leaving one server touches nothing of the other tab.
    second.disconnect();
    QVERIFY(QTest::qWaitFor([&] { return second.status() == u"Sin conexión"; }, 10000));
    // A refresh needs a live connection, so it shows that the first tab kept its own. That tab is
    // in sub since the link, hence nota.txt in the list.
    first.refresh();
    QVERIFY(waitUntilSettled(first, 20000));
    QCOMPARE(names(first.items()), QStringList{"nota.txt"});
    QCOMPARE(first.errorMessage(), std::nullopt);
    first.disconnect();
    QVERIFY(QTest::qWaitFor([&] { return first.status() == u"Sin conexión"; }, 10000));
}

QTEST_GUILESS_MAIN(tst_TabModelEndToEnd)
#include "tst_TabModelEndToEnd.moc"
