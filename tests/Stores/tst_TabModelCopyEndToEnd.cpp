/*
 * Builds a small folder tree on the test server's disk, moves or copies parts of it through one or
 * two tabs, and reads the disk again to see which files and contents are where. A test connects a
 * TabModel, selects listed names and calls cut, copy, duplicate or paste. Questions to the user
 * are answered from queues in ScriptedPanels, so answers must be queued before the action. The
 * work goes on after the call returns, so results are polled for with a timeout.
 */
#include "Stores/RemoteClipboard.h"
#include "Support/DiskTree.h"
#include "Support/ModelFixture.h"
#include "Support/RealModel.h"
#include "Support/RecordingWorkspace.h"
#include "Support/ScriptedPanels.h"
#include "Support/TestServer.h"
#include "Transfers/TransferQueue.h"

#include <QDir>
#include <QScopeGuard>
#include <QTest>
#include <sys/stat.h>

// Moves and copies through the whole model with its real parts, against OpenSSH; the trees
// compared on the server's disk. Two servers are the suite's two OpenSSH daemons (password
// and keyboard-interactive), which serve the same disk under different ports.
class tst_TabModelCopyEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void cutAndPasteMovesAndMerges();
    void duplicateKeepsBytesAndModes();
    void pasteBetweenServers_data();
    void pasteBetweenServers();

private:
    static bool connectTab(TabModel &tab, const ServerProfile &profile, const QString &password);
    static void select(TabModel &model, const QStringList &names);
};

bool tst_TabModelCopyEndToEnd::connectTab(TabModel &tab, const ServerProfile &profile,
                                          const QString &password)
{
    // Gives false on either timeout; a QVERIFY here would leave just this helper and let the test
    // go on. Being connected is not enough: the first listing has to be in as well, because
    // select() looks names up in it.
    tab.connect(profile, password);
    return QTest::qWaitFor([&] { return tab.connectionState().isConnected(); }, 40000) &&
           waitUntilSettled(tab, 20000);
}

void tst_TabModelCopyEndToEnd::select(TabModel &model, const QStringList &names)
{
    QStringList paths;
    for (const QString &name : names)
        paths << listedItem(model, name).path();
    // `names` must not be empty, as first() needs an element. With {"fotos", "notas.txt"} the
    // single selection is fotos and the selected paths are both.
    model.setSelection(paths.first());
    model.setSelectedPaths(paths);
}

void tst_TabModelCopyEndToEnd::cutAndPasteMovesAndMerges()
{
    REQUIRE_TEST_SERVER(server);
    // misma.jpg is on both sides with different bytes, queda.jpg just in the target, nueva.jpg and
    // viaje/ just in the source. A folder swapped whole would lose queda.jpg, so the result tells
    // a merge from a replacement.
    const QString top = DiskTree::make(
        server.home, server.user,
        {"fotos/nueva.jpg=N", "fotos/misma.jpg=nuevo", "fotos/viaje/b.jpg=B", "notas.txt=notas",
         "destino/fotos/misma.jpg=viejo", "destino/fotos/queda.jpg=Q", "destino/notas.txt=viejas"});
    const auto removeTree = qScopeGuard([&] { QDir(top).removeRecursively(); });
    ScriptedPanels panels;
    RecordingWorkspace workspace;
    RealModel real(panels, workspace);
    QVERIFY(connectTab(real.model, server.profile(top), server.password));

    select(real.model, {"fotos", "notas.txt"});
    real.model.cutSelected();
    QCOMPARE(real.model.status(), QStringLiteral("Cortados: 2 elementos"));
    // The folder merges; the file is left where it is.
    panels.namesakeAnswers.enqueue({NamesakeAnswer::Choice::replace, false});
    panels.namesakeAnswers.enqueue({NamesakeAnswer::Choice::skip, false});
    real.model.paste(top + QStringLiteral("/destino"));
    QVERIFY(QTest::qWaitFor([&] { return real.model.status() == u"Movido: fotos"; }, 20000));
    // misma.jpg clashes inside the folder as well, yet brings no third question: the answer for
    // fotos covers what is in it.
    QCOMPARE(panels.namesakeQuestions.size(), 2);
    QVERIFY(panels.namesakeQuestions.at(0).sourceIsFolder &&
            panels.namesakeQuestions.at(0).targetIsFolder);
    QCOMPARE(panels.namesakeQuestions.at(0).more, 1);
    QCOMPARE(DiskTree::of(top),
             (QStringList{"destino/", "destino/fotos/", "destino/fotos/misma.jpg=nuevo",
                          "destino/fotos/nueva.jpg=N", "destino/fotos/queda.jpg=Q",
                          "destino/fotos/viaje/", "destino/fotos/viaje/b.jpg=B",
                          "destino/notas.txt=viejas", "notas.txt=notas"}));
    // The folder shown was relisted.
    QStringList shown;
    for (const RemoteItem &item : real.model.items())
        shown << item.name;
    QCOMPARE(shown, (QStringList{"destino", "notas.txt"}));
}

void tst_TabModelCopyEndToEnd::duplicateKeepsBytesAndModes()
{
    REQUIRE_TEST_SERVER(server);
    // "informe (copia).pdf" is taken beforehand, so the duplicate of informe.pdf has to move on to
    // "informe (copia 2).pdf" and leave the existing file's bytes alone.
    const QString top = DiskTree::make(server.home, server.user,
                                       {"informe.pdf=contenido", "informe (copia).pdf=otra",
                                        "fotos/a.jpg=A", "fotos/sub/b.jpg=B"});
    const auto removeTree = qScopeGuard([&] { QDir(top).removeRecursively(); });
    // A new file does not get an execute bit by default, so the comparison of permissions below
    // fails if the mode is not carried over.
    QFile::setPermissions(top + QStringLiteral("/informe.pdf"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    ScriptedPanels panels;
    RecordingWorkspace workspace;
    RealModel real(panels, workspace);
    QVERIFY(connectTab(real.model, server.profile(top), server.password));

    select(real.model, {"fotos", "informe.pdf"});
    real.model.duplicateSelected();
    QVERIFY(QTest::qWaitFor(
        [&] {
            // The row may not exist yet on the first polls, so isEmpty() has to come before
            // first(). The 0 leaves the waiting to the outer qWaitFor.
            return !real.app.transfers().rows().isEmpty() &&
                   real.app.transfers().rows().first().isFinished() &&
                   waitUntilSettled(real.model, 0);
        },
        40000));
    const QueuedTransfer row = real.app.transfers().rows().first();
    QVERIFY2(row.state == QueuedTransfer::State::completed, qPrintable(row.stateText()));
    QVERIFY(panels.namesakeQuestions.isEmpty());
    QCOMPARE(DiskTree::of(top),
             (QStringList{"fotos (copia)/", "fotos (copia)/a.jpg=A", "fotos (copia)/sub/",
                          "fotos (copia)/sub/b.jpg=B", "fotos/", "fotos/a.jpg=A", "fotos/sub/",
                          "fotos/sub/b.jpg=B", "informe (copia 2).pdf=contenido",
                          "informe (copia).pdf=otra", "informe.pdf=contenido"}));
    QCOMPARE(QFileInfo(top + QStringLiteral("/informe (copia 2).pdf")).permissions(),
             QFileInfo(top + QStringLiteral("/informe.pdf")).permissions());
    QCOMPARE(real.model.status(), QStringLiteral("Copiado: 2 elementos"));
    QVERIFY(real.model.items().size() == 5);
}

void tst_TabModelCopyEndToEnd::pasteBetweenServers_data()
{
    QTest::addColumn<bool>("cut");
    QTest::newRow("copy") << false;
    QTest::newRow("cut: the originals go after the copy") << true;
}

void tst_TabModelCopyEndToEnd::pasteBetweenServers()
{
    QFETCH(bool, cut);
    REQUIRE_TEST_SERVER(server);
    // 3145745 bytes, an odd length, so the end does not fall on a block boundary. The letters run
    // a, h, o, v, c and repeat after 26 bytes, as 7 and 26 share no factor; a block put in the
    // wrong place would show.
    QByteArray large(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    for (qsizetype i = 0; i < large.size(); ++i)
        large[i] = char('a' + i * 7 % 26);
    const QString top = DiskTree::make(
        server.home, server.user,
        {"origen/fotos/a.jpg=A", "origen/fotos/sub/b.jpg=B", "origen/grande.bin=x", "destino/"});
    const auto removeTree = qScopeGuard([&] { QDir(top).removeRecursively(); });
    {
        // Refills the file made above, which keeps its owner. The inner scope closes it, so the
        // buffered bytes are on disk before a tab lists or sends it.
        QFile file(top + QStringLiteral("/origen/grande.bin"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(large);
    }
    ScriptedPanels panels;
    RecordingWorkspace workspace;
    RealModel real(panels, workspace);
    TabModel &source = real.model;
    TabModel &target = real.app.addTab();
    ServerProfile other = server.profile(top + QStringLiteral("/destino"));
    other.port = server.keyboardInteractivePort;
    QVERIFY(connectTab(source, server.profile(top + QStringLiteral("/origen")), server.password));
    QVERIFY(connectTab(target, other, server.password));

    select(source, {"fotos", "grande.bin"});
    if (cut)
        source.cutSelected();
    else
        source.copySelected();
    // paste() without a path goes into the folder the target tab shows, here destino. What was cut
    // or copied in one tab has to be available to the other.
    target.paste();
    // Counted with no wait in between, so the question has to be asked before paste() returns. A
    // copy asks nothing.
    QCOMPARE(panels.moveBetweenServersQuestions.size(), cut ? 1 : 0);
    QVERIFY(QTest::qWaitFor(
        [&] {
            return !real.app.transfers().rows().isEmpty() &&
                   real.app.transfers().rows().first().isFinished() && waitUntilSettled(target, 0);
        },
        60000));
    const QueuedTransfer row = real.app.transfers().rows().first();
    QVERIFY2(row.state == QueuedTransfer::State::completed, qPrintable(row.stateText()));
    QCOMPARE(row.request.sourceServer,
             QStringLiteral("%1@%2:%3").arg(server.user, server.host).arg(server.port));
    const QStringList copied{"fotos/", "fotos/a.jpg=A", "fotos/sub/", "fotos/sub/b.jpg=B",
                             "grande.bin=" + QString::fromUtf8(large)};
    QCOMPARE(DiskTree::of(top + QStringLiteral("/destino")), copied);
    QStringList shown;
    for (const RemoteItem &item : target.items())
        shown << item.name;
    QCOMPARE(shown, (QStringList{"fotos", "grande.bin"}));
    if (cut) {
        // The source tab has to notice the removal and relist by itself; the wait above covered
        // the transfer and the target tab.
        QVERIFY(QTest::qWaitFor([&] { return source.items().isEmpty(); }, 20000));
        QCOMPARE(DiskTree::of(top + QStringLiteral("/origen")), QStringList());
    } else {
        QCOMPARE(DiskTree::of(top + QStringLiteral("/origen")), copied);
    }
}

QTEST_MAIN(tst_TabModelCopyEndToEnd)
#include "tst_TabModelCopyEndToEnd.moc"
