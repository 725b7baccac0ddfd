#include "Stores/RemoteEditStore.h"
#include "Support/Await.h"
#include "Support/ModelFixture.h"
#include "Transfers/TransferQueue.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

// Several tabs of one application, against the in-memory server (which answers every host):
// each tab's connection and folder are its own; links, jobs and edited files find the tab of
// their server.
class tst_AppModelTabs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qRegisterMetaType<TabModel *>(); }
    void tabsKeepTheirOwnState();
    void linksChooseTheirTab_data();
    void linksChooseTheirTab();
    void closingATabLeavesItsJobWaiting();
    void anEditGoesBackThroughATabOfItsServer();

private:
    // "web" (ana@web.example, start /srv) and "copias" (luis@copias.example:2222), saved.
    static std::pair<ServerProfile, ServerProfile> saveTwo(ModelFixture &f);
    static bool connectSaved(TabModel &tab, const ServerProfile &profile);
};

std::pair<ServerProfile, ServerProfile> tst_AppModelTabs::saveTwo(ModelFixture &f)
{
    ServerProfile web;
    web.name = QStringLiteral("web");
    web.host = QStringLiteral("web.example");
    web.username = QStringLiteral("ana");
    web.initialPath = QStringLiteral("/srv");
    ServerProfile copias;
    copias.name = QStringLiteral("copias");
    copias.host = QStringLiteral("copias.example");
    copias.port = 2222;
    copias.username = QStringLiteral("luis");
    f.model->save(web, f.server.password);
    f.model->save(copias, f.server.password);
    f.server.addFolder("/srv");
    f.server.addFolder("/srv/sub");
    f.server.addFile("/srv/.oculto", "x");
    f.server.addFile("/srv/a.txt", "a");
    f.server.addFolder("/var");
    f.server.addFolder("/var/www");
    return {web, copias};
}

bool tst_AppModelTabs::connectSaved(TabModel &tab, const ServerProfile &profile)
{
    tab.connectSaved(profile);
    return QTest::qWaitFor([&] { return !tab.connectionState().isConnecting(); }, 10000) &&
           waitUntilSettled(tab) && tab.connectionState().isConnected();
}

void tst_AppModelTabs::tabsKeepTheirOwnState()
{
    ModelFixture f;
    TabModel &first = f.start();
    const auto [web, copias] = saveTwo(f);
    TabModel &second = f.app->addTab();
    QCOMPARE(f.app->tabs(), (QList<TabModel *>{&first, &second}));
    // Saved servers are the application's: the new tab lists them too.
    QCOMPARE(second.profiles().size(), 2);

    QVERIFY(connectSaved(first, web));
    QVERIFY(connectSaved(second, copias));
    QCOMPARE(f.server.log().filter("connect "),
             (QStringList{"connect ana@web.example:22", "connect luis@copias.example:2222"}));
    first.setShowHiddenFiles(true);
    first.setSearchText("a");
    first.setSelection("/srv/a.txt");
    QVERIFY(awaitFinished(first.load("/srv/sub", true)));
    QVERIFY(awaitFinished(first.load("/srv", true)));
    QCOMPARE(first.history(), (QStringList{"/srv", "/srv/sub"}));
    QCOMPARE(second.currentPath(), QStringLiteral("/"));
    QCOMPARE(second.history(), QStringList());
    QCOMPARE(second.searchText(), QString());
    QVERIFY(!second.showHiddenFiles());
    QCOMPARE(second.selection(), std::nullopt);
    QCOMPARE(second.status(), QStringLiteral("2 elementos"));

    // Leaving one server touches nothing of the other tab.
    second.disconnect();
    QVERIFY(QTest::qWaitFor([&] { return second.status() == u"Sin conexión"; }));
    QVERIFY(first.connectionState().isConnected());
    QCOMPARE(first.currentPath(), QStringLiteral("/srv"));
    QVERIFY(awaitFinished(first.load("/srv/sub", true)));
    QCOMPARE(first.currentPath(), QStringLiteral("/srv/sub"));
    QCOMPARE(first.errorMessage(), std::nullopt);
}

void tst_AppModelTabs::linksChooseTheirTab_data()
{
    // The first tab is connected to "web", in /srv.
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("freeTab");   // a second tab, not connected, is there already
    QTest::addColumn<int>("tabs");       // tabs afterwards
    QTest::addColumn<int>("wanted");     // the tab shown for the link
    QTest::addColumn<QString>("server"); // what the wanted tab is connected to; empty: none
    QTest::addColumn<QString>("folder"); // its folder
    QTest::newRow("same server, its folder")
        << "sftp://ana@web.example/var/www" << false << 1 << 0 << "ana@web.example"
        << "/var/www";
    QTest::newRow("same server, no user named")
        << "sftp://WEB.example/var" << true << 2 << 0 << "ana@web.example"
        << "/var";
    QTest::newRow("another saved server: a new tab")
        << "sftp://copias.example:2222/var" << false << 2 << 1 << "luis@copias.example"
        << "/var";
    QTest::newRow("another saved server: the free tab")
        << "sftp://luis@copias.example:2222" << true << 2 << 1 << "luis@copias.example"
        << "/";
    QTest::newRow("a server not saved: a form in a new tab")
        << "sftp://eva@web.example/datos" << false << 2 << 1 << ""
        << "/";
}

void tst_AppModelTabs::linksChooseTheirTab()
{
    QFETCH(QString, link);
    QFETCH(bool, freeTab);
    QFETCH(int, tabs);
    QFETCH(int, wanted);
    QFETCH(QString, server);
    QFETCH(QString, folder);
    ModelFixture f;
    TabModel &first = f.start();
    const auto [web, copias] = saveTwo(f);
    QVERIFY(connectSaved(first, web));
    if (freeTab)
        f.app->addTab();
    QSignalSpy shown(f.app.get(), &AppModel::tabWanted);

    f.app->openUrl(SftpUrl::parse(link).value());
    QCOMPARE(f.app->tabs().size(), tabs);
    QCOMPARE(shown.size(), 1);
    TabModel *chosen = f.app->tabs().at(wanted);
    QCOMPARE(shown.first().first().value<TabModel *>(), chosen);
    QVERIFY(QTest::qWaitFor([&] {
        return !chosen->connectionState().isConnecting() && chosen->currentPath() == folder;
    }));
    QVERIFY(waitUntilSettled(*chosen));
    QCOMPARE(chosen->connectionState().isConnected() ? chosen->connectionState().label()
                                                     : QString(),
             server);
    QCOMPARE(chosen->draft().has_value(), server.isEmpty());
    // The first tab never left its server.
    QVERIFY(first.connectionState().isConnected());
    QCOMPARE(first.connectionState().label(), QStringLiteral("ana@web.example"));
    QCOMPARE(f.server.log().filter("disconnect").size(), 0);
}

void tst_AppModelTabs::closingATabLeavesItsJobWaiting()
{
    ModelFixture f;
    TabModel &first = f.start();
    // One job at a time, as with "Transferencias simultáneas" at 1.
    f.app->setSimultaneousTransfers(1);
    const auto [web, copias] = saveTwo(f);
    TabModel &second = f.app->addTab();
    QVERIFY(connectSaved(first, web));
    QVERIFY(connectSaved(second, copias));
    QTemporaryDir local;
    f.server.holdNextWrite();
    first.upload({writeLocalFile(local.path(), "uno.txt", "1")});
    QVERIFY(f.server.waitUntilHeld(5000));
    first.upload({writeLocalFile(local.path(), "dos.txt", "2")});
    second.upload({writeLocalFile(local.path(), "tres.txt", "3")});
    QVERIFY(QTest::qWaitFor([&] {
        return f.server.file("/tres.txt").has_value() && !second.activity() &&
               f.app->transfers().rows().last().isFinished();
    }));
    // The window's question names the work of every tab.
    QCOMPARE(f.app->transferWork(), (QStringList{"Subida en curso: uno.txt", "En cola: dos.txt"}));

    QPointer<TabModel> closing(&first);
    f.app->closeTab(first);
    QCOMPARE(f.app->tabs(), (QList<TabModel *>{&second}));
    f.server.release();
    // The tab goes once its job has stopped and its connection has closed.
    QVERIFY(QTest::qWaitFor([&] { return closing.isNull(); }, 5000));
    // Nothing was lost and nothing failed: the jobs wait for their server.
    QStringList states;
    for (const QueuedTransfer &row : f.app->transfers().rows())
        states << row.name + u' ' + row.stateText();
    QCOMPARE(states, (QStringList{"uno.txt En cola", "dos.txt En cola", "tres.txt Completado"}));
    // The last tab is never closed.
    f.app->closeTab(second);
    QCOMPARE(f.app->tabs().size(), 1);

    // A tab that connects to their server runs them.
    TabModel &third = f.app->addTab();
    QVERIFY(connectSaved(third, web));
    QVERIFY(QTest::qWaitFor([&] { return f.server.file("/srv/dos.txt").has_value(); }, 5000));
    QCOMPARE(f.server.file("/srv/uno.txt"), std::optional<QByteArray>("1"));
    QCOMPARE(f.server.file("/srv/dos.txt"), std::optional<QByteArray>("2"));
}

void tst_AppModelTabs::anEditGoesBackThroughATabOfItsServer()
{
    ModelFixture f;
    TabModel &first = f.start();
    const auto [web, copias] = saveTwo(f);
    f.settings.setValue(RemoteEditStore::editorKey, "/usr/bin/mi-editor");
    QVERIFY(connectSaved(first, web));
    first.setSelection("/srv/a.txt");
    first.editSelected();
    QVERIFY(QTest::qWaitFor([&] { return !f.workspace.opened.isEmpty(); }));
    const QString copy = f.workspace.opened.last().first;
    // The tab the edit began in goes elsewhere; another one opens the edit's server.
    first.disconnect();
    QVERIFY(connectSaved(first, copias));
    TabModel &second = f.app->addTab();
    QVERIFY(connectSaved(second, web));

    QFile file(copy);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("cambiado");
    file.close();
    for (const auto by : {700ms, 1300ms}) {
        f.clock.advance(by);
        QVERIFY(awaitFinished(f.app->edits().scan(), 10000));
    }
    // With two servers open, the line says which one the file went to.
    QVERIFY(QTest::qWaitFor(
        [&] { return f.app->edits().message() == u"Guardado en servidor: a.txt (web)"; }, 5000));
    QCOMPARE(f.server.file("/srv/a.txt"), std::optional<QByteArray>("cambiado"));
}

QTEST_MAIN(tst_AppModelTabs)
#include "tst_AppModelTabs.moc"
