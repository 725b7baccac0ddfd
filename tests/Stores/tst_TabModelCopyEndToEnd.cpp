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

private:
    static bool connectTab(TabModel &tab, const ServerProfile &profile, const QString &password);
    static void select(TabModel &model, const QStringList &names);
};

bool tst_TabModelCopyEndToEnd::connectTab(TabModel &tab, const ServerProfile &profile,
                                          const QString &password)
{
    tab.connect(profile, password);
    return QTest::qWaitFor([&] { return tab.connectionState().isConnected(); }, 40000) &&
           waitUntilSettled(tab, 20000);
}

void tst_TabModelCopyEndToEnd::select(TabModel &model, const QStringList &names)
{
    QStringList paths;
    for (const QString &name : names)
        paths << listedItem(model, name).path();
    model.setSelection(paths.first());
    model.setSelectedPaths(paths);
}

void tst_TabModelCopyEndToEnd::cutAndPasteMovesAndMerges()
{
    REQUIRE_TEST_SERVER(server);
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

QTEST_MAIN(tst_TabModelCopyEndToEnd)
#include "tst_TabModelCopyEndToEnd.moc"
