/*
 * Drives the upkeep of a folder pair through the real model and compares the result on the
 * server's own disk. A Pairing prepares both folders, a profile and a saved pair; the tests then
 * connect, switch the pair on, change local files with write() or run(), and wait until
 * serverTree() matches what they expect. The work happens while the event loop turns, so positive
 * results are waited for with a limit, and fixed pauses serve only to show that nothing more
 * happens. Tests that change files after the first run wait for idle() first, so that the change
 * is not taken into that run.
 */
#include "Stores/KeepUpdated.h"
#include "Stores/SyncPairStore.h"
#include "Support/DiskTree.h"
#include "Support/ModelFixture.h"
#include "Support/RealModel.h"
#include "Support/RecordingWorkspace.h"
#include "Support/ScriptedPanels.h"
#include "Support/TestServer.h"
#include "Transfers/TransferQueue.h"

#include <QDir>
#include <QHash>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Short, so that the tests do not wait 1.2 s at every step; the waits are on conditions.
constexpr auto stable = 150ms;
// In milliseconds, and only an upper limit: a wait returns as soon as its condition holds, so a
// large value costs time only when a test fails.
constexpr int patience = 40000;

// True only when the shell ended within 60 s with exit code 0. With commands joined by &&, the
// first that fails stops the rest and makes this false.
bool run(const QString &folder, const QString &command)
{
    QProcess shell;
    shell.setWorkingDirectory(folder);
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    return shell.waitForFinished(60000) && shell.exitCode() == 0;
}

// A local folder and a remote one on the suite's OpenSSH, a pair of them saved with the
// server, and the model with a tab connected to it.
struct Pairing
{
    // Held by reference, so the server object has to outlive the pairing.
    const TestServer &server;
    ScriptedPanels panels;
    RecordingWorkspace workspace;
    QTemporaryDir local;
    QString remote;
    ServerProfile profile;
    SyncPair pair;
    // Declared last and so destroyed first: the model is built on the panels and the workspace,
    // which must still exist while it goes.
    std::unique_ptr<RealModel> real;

    Pairing(const TestServer &testServer, const QStringList &localTree, bool deleteExtra = false)
        : server(testServer)
    {
        remote = DiskTree::make(server.home, server.user, {});
        // A line is cut at its first "=": "css/site.css=a" writes "a" to css/site.css, and any
        // later "=" belongs to the contents. "vacía/" has no "=", so the whole line is the path,
        // and its final slash makes it a folder.
        for (const QString &line : localTree)
            write(line.section(u'=', 0, 0), line.section(u'=', 1).toUtf8(), line.endsWith(u'/'));
        real = std::make_unique<RealModel>(panels, workspace, nullptr, stable);
        profile = server.profile(remote);
        // The id has to be set before the profile is handed to the app and copied into the pair,
        // since profileID is what ties the pair to this server.
        profile.id = QUuid::createUuid();
        real->app.setProfiles({profile});
        pair.id = QUuid::createUuid();
        pair.profileID = profile.id;
        pair.localFolder = local.path();
        pair.remoteFolder = remote;
        pair.deleteExtra = deleteExtra;
        real->app.syncPairs().save(pair);
    }
    // The remote folder is a plain path that nothing else removes; the local one goes with its
    // QTemporaryDir.
    ~Pairing() { QDir(remote).removeRecursively(); }

    KeepUpdated &keepUpdated() const { return real->app.keepUpdated(); }

    void write(const QString &path, const QByteArray &bytes, bool folder = false) const
    {
        const QString at = local.filePath(path);
        if (folder) {
            QDir().mkpath(at);
            return;
        }
        // Missing parent folders are made first, since QFile does not create them. An existing
        // file is emptied and written again in place.
        QDir().mkpath(QFileInfo(at).absolutePath());
        QFile file(at);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write the local file");
    }

    bool connect() const
    {
        // The call only starts the connection; the two waits below turn the event loop until it is
        // up and the model has settled. The test that disconnects calls this a second time with
        // the same profile.
        real->model.connect(profile, server.password);
        return QTest::qWaitFor([&] { return real->model.connectionState().isConnected(); },
                               patience) &&
               waitUntilSettled(real->model, 20000);
    }

    // Every run of the pair in the queue has ended, and nothing waits to go.
    bool idle() const
    {
        for (const QueuedTransfer &row : real->app.transfers().rows())
            if (row.request.sync && !row.isFinished())
                return false;
        // An empty queue does not count as idle, so a wait straight after switchOn() cannot
        // succeed before the first run is queued. Finished rows stay enough for true, though, so
        // after a later change this has to be combined with a look at the server's tree.
        return !real->app.transfers().rows().isEmpty();
    }

    // For a failure's message: the status line and the queue's runs.
    QByteArray said() const
    {
        QStringList lines{real->app.keepUpdated().message()};
        for (const QueuedTransfer &row : real->app.transfers().rows())
            lines << row.name + QStringLiteral(": ") + row.stateText();
        return lines.join(QStringLiteral(" | ")).toUtf8();
    }

    QStringList serverTree() const { return DiskTree::of(remote); }
    QStringList localTree() const { return DiskTree::of(local.path()); }

    // How often each path was sent up by the runs in the queue.
    QHash<QString, int> uploads() const
    {
        // Counts planned file uploads over the sync runs in the queue: a path sent by two runs
        // gives 2. A row is counted whatever became of it, so the outcome has to be checked apart
        // from this.
        QHash<QString, int> sent;
        for (const QueuedTransfer &row : real->app.transfers().rows())
            if (row.request.sync)
                for (const SyncAction &action : row.request.syncWork.actions)
                    if (action.kind == SyncAction::Kind::upload && !action.folder)
                        ++sent[action.path];
        return sent;
    }
};

} // namespace

// "Mantener actualizado" through the model with its real parts, against OpenSSH: files saved
// in the local folder go to the server's disk, compared there.
class tst_KeepUpdatedEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void savedFileGoesUp();
    void thousandFilesArriveEachOnce();
    void renameAndDelete_data();
    void renameAndDelete();
    void changedOnTheServerIsNotOverwritten();
    void waitsForTheConnection();
    void onlyUploadPairs();
};

void tst_KeepUpdatedEndToEnd::savedFileGoesUp()
{
    REQUIRE_TEST_SERVER(server);
    // A file at the top, one inside a folder and an empty folder: the last has no file to bring it
    // along, so it must be sent for its own sake.
    Pairing f(server, {"index.html=uno", "css/site.css=a", "vacía/"});
    QVERIFY(f.connect());
    QSignalSpy state(&f.keepUpdated(), &KeepUpdated::stateChanged);
    f.keepUpdated().switchOn(f.pair.id);
    QVERIFY(f.keepUpdated().isOn(f.pair.id));
    // Checked with no event loop in between, so the signal has to come from within switchOn()
    // itself, and once.
    QCOMPARE(state.count(), 1);
    // Saved with the pair, for the next start.
    QVERIFY(f.real->app.syncPairs().find(f.pair.id)->keepUpdated);
    // What was there when it was switched on goes first.
    QVERIFY2(QTest::qWaitFor([&] { return f.serverTree() == f.localTree(); }, patience),
             f.said().constData());

    // The files can match before the run's row has ended; writing earlier could mix the next save
    // with this run.
    QVERIFY(QTest::qWaitFor([&] { return f.idle(); }, patience));
    f.write(QStringLiteral("index.html"), "dos");
    QVERIFY(QTest::qWaitFor(
        [&] { return f.serverTree().contains(QStringLiteral("index.html=dos")); }, patience));
    // The contents can be on the disk a moment before the status line says so, hence a wait here
    // too.
    QTRY_COMPARE_WITH_TIMEOUT(f.keepUpdated().message(),
                              QStringLiteral("Actualizado en el servidor: index.html"), patience);
    QCOMPARE(f.serverTree(), f.localTree());
    // Its time too, so that the next comparison finds the two the same.
    QCOMPARE(QFileInfo(f.remote + QStringLiteral("/index.html")).lastModified().toSecsSinceEpoch(),
             QFileInfo(f.local.filePath(QStringLiteral("index.html")))
                 .lastModified()
                 .toSecsSinceEpoch());

    f.keepUpdated().switchOff(f.pair.id);
    QVERIFY(!f.keepUpdated().isOn(f.pair.id));
    QVERIFY(!f.real->app.syncPairs().find(f.pair.id)->keepUpdated);
    // Anything already under way ends first, so that the write below can only be picked up by a
    // pair that is still on.
    QVERIFY(QTest::qWaitFor([&] { return f.idle(); }, patience));
    f.write(QStringLiteral("index.html"), "tres");
    // Four times 150 ms, so 600 ms: there is no condition to wait for when nothing may happen,
    // only a time well past the one a change needs to settle.
    QTest::qWait(int(stable.count()) * 4);
    QVERIFY(f.serverTree().contains(QStringLiteral("index.html=dos")));
}

void tst_KeepUpdatedEndToEnd::thousandFilesArriveEachOnce()
{
    REQUIRE_TEST_SERVER(server);
    Pairing f(server, {"index.html=uno"});
    QVERIFY(f.connect());
    f.keepUpdated().switchOn(f.pair.id);
    QVERIFY2(QTest::qWaitFor([&] { return f.idle() && f.serverTree() == f.localTree(); }, patience),
             f.said().constData());

    // Made beside it, then dropped in at once.
    QTemporaryDir outside;
    // 500 rounds with two files each make 1000 files, prepared outside the watched folder so that
    // their making is not seen there.
    QVERIFY(run(outside.path(), QStringLiteral("mkdir -p fotos/a fotos/b && for i in $(seq 500); "
                                               "do echo a$i > fotos/a/$i.txt; "
                                               "echo b$i > fotos/b/$i.txt; done")));
    QVERIFY(run(f.local.path(), QStringLiteral("cp -r '%1/fotos' .").arg(outside.path())));
    // Both conditions are needed: idle() is still true from the first run until a new one is
    // queued, and the trees can match before the last run has ended.
    QVERIFY2(QTest::qWaitFor([&] { return f.idle() && f.serverTree() == f.localTree(); }, 120000),
             f.said().constData());
    const QHash<QString, int> uploads = f.uploads();
    qsizetype photos = 0;
    for (auto it = uploads.cbegin(); it != uploads.cend(); ++it) {
        QVERIFY2(it.value() == 1, qPrintable(it.key()));
        // The comparison adds 1 for a path below fotos/ and 0 for index.html, which the first run
        // sent.
        photos += it.key().startsWith(QStringLiteral("fotos/"));
    }
    QCOMPARE(photos, 1000);
    // idle() accepts a run that ended in any way; only here is it required that they succeeded.
    for (const QueuedTransfer &row : f.real->app.transfers().rows())
        QVERIFY2(row.state == QueuedTransfer::State::completed, qPrintable(row.stateText()));
}

void tst_KeepUpdatedEndToEnd::renameAndDelete_data()
{
    QTest::addColumn<bool>("deleteExtra");
    QTest::newRow("the old name stays on the server") << false;
    QTest::newRow("«Borrar lo que sobra»: the old name goes") << true;
}

void tst_KeepUpdatedEndToEnd::renameAndDelete()
{
    QFETCH(bool, deleteExtra);
    REQUIRE_TEST_SERVER(server);
    Pairing f(server, {"a.txt=A", "viejo.txt=V", "carpeta/b.txt=B", "carpeta/c/d.txt=D"},
              deleteExtra);
    QVERIFY(f.connect());
    f.keepUpdated().switchOn(f.pair.id);
    QVERIFY2(QTest::qWaitFor([&] { return f.idle() && f.serverTree() == f.localTree(); }, patience),
             f.said().constData());

    QVERIFY(run(f.local.path(), QStringLiteral("mv a.txt nuevo.txt && rm viejo.txt && "
                                               "mv carpeta otra")));
    // The new names are expected in both cases. Without deletion the six old entries stay beside
    // these five, which makes eleven.
    QStringList expected{"nuevo.txt=A", "otra/", "otra/b.txt=B", "otra/c/", "otra/c/d.txt=D"};
    if (!deleteExtra)
        expected << QStringList{"a.txt=A",         "viejo.txt=V", "carpeta/",
                                "carpeta/b.txt=B", "carpeta/c/",  "carpeta/c/d.txt=D"};
    // The comparison is between lists, so the appended old names have to be put in the order in
    // which the tree is listed.
    expected.sort();
    QVERIFY2(QTest::qWaitFor([&] { return f.idle() && f.serverTree() == expected; }, patience),
             f.said().constData());
    // The tree matched once; this pause gives a late run time to spoil it, such as one that
    // deletes an old name.
    QTest::qWait(int(stable.count()) * 4);
    QCOMPARE(f.serverTree(), expected);
}

void tst_KeepUpdatedEndToEnd::changedOnTheServerIsNotOverwritten()
{
    REQUIRE_TEST_SERVER(server);
    Pairing f(server, {"index.html=uno", "otro.html=x"});
    QVERIFY(f.connect());
    f.keepUpdated().switchOn(f.pair.id);
    QVERIFY2(QTest::qWaitFor([&] { return f.idle() && f.serverTree() == f.localTree(); }, patience),
             f.said().constData());

    // Someone else writes the server's copy; then the local one is saved too.
    QFile other(f.remote + QStringLiteral("/index.html"));
    // Written straight to the server's disk, past the model. The new text has 15 bytes and "uno"
    // had 3, so the two differ in size even when both were written within the same second.
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.write("de otra persona");
    other.close();
    QSignalSpy state(&f.keepUpdated(), &KeepUpdated::stateChanged);
    f.write(QStringLiteral("index.html"), "mío");
    f.write(QStringLiteral("otro.html"), "y");
    QTRY_COMPARE_WITH_TIMEOUT(f.keepUpdated().conflicts(f.pair.id), QStringList{"index.html"},
                              patience);
    QVERIFY(state.count() >= 1);
    QCOMPARE(f.keepUpdated().message(),
             QStringLiteral("Conflicto: index.html cambió en el servidor; no se ha subido"));
    QVERIFY(QTest::qWaitFor([&] { return f.idle(); }, patience));
    // The conflict holds back only its own path: otro.html, saved at the same time, has gone up.
    QCOMPARE(f.serverTree(), (QStringList{"index.html=de otra persona", "otro.html=y"}));

    // Saved again: still never over the other's file.
    f.write(QStringLiteral("index.html"), "mío, otra vez");
    QTest::qWait(int(stable.count()) * 4);
    QVERIFY(QTest::qWaitFor([&] { return f.idle(); }, patience));
    QCOMPARE(f.serverTree(), (QStringList{"index.html=de otra persona", "otro.html=y"}));
}

void tst_KeepUpdatedEndToEnd::waitsForTheConnection()
{
    REQUIRE_TEST_SERVER(server);
    Pairing f(server, {"index.html=uno"});
    QVERIFY(f.connect());
    f.keepUpdated().switchOn(f.pair.id);
    QVERIFY2(QTest::qWaitFor([&] { return f.idle() && f.serverTree() == f.localTree(); }, patience),
             f.said().constData());

    f.real->model.disconnect();
    QVERIFY(QTest::qWaitFor(
        [&] {
            return f.real->model.connectionState().kind() == ConnectionState::Case::disconnected;
        },
        patience));
    f.write(QStringLiteral("index.html"), "sin conexión");
    f.write(QStringLiteral("nuevo.html"), "también");
    // Only the beginning is compared, as the rest of the text depends on the connection.
    QTRY_VERIFY_WITH_TIMEOUT(
        f.keepUpdated().message().startsWith(QStringLiteral("Esperando la conexión con")),
        patience);
    QCOMPARE(f.serverTree(), QStringList{"index.html=uno"});

    // The pair is not switched on again: it stayed on while disconnected, and the changed and the
    // new file both go once the connection is back.
    QVERIFY(f.connect());
    QVERIFY2(QTest::qWaitFor([&] { return f.idle() && f.serverTree() == f.localTree(); }, patience),
             f.said().constData());
}

void tst_KeepUpdatedEndToEnd::onlyUploadPairs()
{
    REQUIRE_TEST_SERVER(server);
    Pairing f(server, {"index.html=uno"});
    f.pair.direction = SyncDirection::both;
    f.real->app.syncPairs().save(f.pair);
    // No connection is made: the refusal of a pair that works in both directions is checked
    // directly after the call, in the state, in the saved pair and in the message.
    f.keepUpdated().switchOn(f.pair.id);
    QVERIFY(!f.keepUpdated().isOn(f.pair.id));
    QVERIFY(!f.real->app.syncPairs().find(f.pair.id)->keepUpdated);
    QVERIFY(f.keepUpdated().message().startsWith(QStringLiteral("Mantener actualizado solo")));
}

QTEST_MAIN(tst_KeepUpdatedEndToEnd)
#include "tst_KeepUpdatedEndToEnd.moc"
