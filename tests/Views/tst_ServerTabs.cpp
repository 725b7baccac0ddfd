/*
 * Drives the main window through key presses, mouse clicks and calls on the app model, then
 * compares the tab widget with the model behind it. Each test builds its own WindowFixture, so no
 * tabs, connections or server state carry over between tests or data rows. Where a test needs a
 * connect or a write to be under way, it tells the server to hold it first, checks what the window
 * shows meanwhile, and then releases it. Results that come through the event loop are awaited; a
 * plain comparison right after an action requires the change to be synchronous.
 */
#include "Stores/AppModel.h"
#include "Support/Await.h"
#include "Support/TabModelTestAccess.h"
#include "Support/WindowFixture.h"
#include "Transfers/TransferQueue.h"
#include "Views/ConnectionsView.h"
#include "Views/FileTable.h"
#include "Views/RemoteBrowserView.h"
#include "Views/ServerTabs.h"

#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTemporaryDir>

// The window's tabs as the user meets them: the keys and the mouse that open, switch and close
// them, what each tab says of its server, and the questions before work is left.
class tst_ServerTabs : public QObject
{
    Q_OBJECT

private slots:
    void newAndCloseTabs();
    void keysSwitchTabs_data();
    void keysSwitchTabs();
    void aTabSaysItsServer();
    void closingATabAsksWhileItsTransferRuns_data();
    void closingATabAsksWhileItsTransferRuns();
    void aLinkShowsTheTabOfItsServer();
    void closingTheWindowListsTheWorkOfEveryTab();

private:
    // Sends the keys to the focused widget, so it gets the chance to take them before the window's
    // shortcuts, as with real typing. With no focus, or focus in another window, the main window
    // gets them. The result of the activation wait is dropped, so the keys are sent even if the
    // window never became active.
    static void press(MainWindow &window, const QString &keys)
    {
        window.activateWindow();
        (void)QTest::qWaitForWindowActive(&window);
        QWidget *focus = QApplication::focusWidget();
        QTest::keySequence(focus && focus->window() == &window ? focus : &window,
                           QKeySequence(keys));
    }
    static QStringList titles(const ServerTabs *tabs)
    {
        QStringList found;
        for (int index = 0; index < tabs->count(); ++index)
            found << tabs->tabText(index);
        return found;
    }
};

void tst_ServerTabs::newAndCloseTabs()
{
    WindowFixture f;
    MainWindow &window = f.open();
    ServerTabs *tabs = window.tabs();
    // One tab: the window as it always looked, no bar.
    QVERIFY(!tabs->tabBar()->isVisible());
    // Connecting before the second tab opens is what gives the first tab the title "memoria"
    // compared below.
    QVERIFY(f.connect());

    press(window, "Ctrl+T");
    QCOMPARE(f.app->tabs().size(), 2);
    QVERIFY(tabs->tabBar()->isVisible());
    QCOMPARE(tabs->currentIndex(), 1);
    QCOMPARE(titles(tabs), (QStringList{"memoria", "Nueva pestaña"}));
    QVERIFY(qobject_cast<ConnectionsView *>(f.screen()));
    // The first tab still browses its server.
    QVERIFY(
        qobject_cast<RemoteBrowserView *>(static_cast<ContentView *>(tabs->widget(0))->screen()));

    press(window, "Ctrl+T");
    QCOMPARE(tabs->count(), 3);
    // A middle click closes the tab under it.
    const QRect second = tabs->tabBar()->tabRect(1);
    QTest::mouseClick(tabs->tabBar(), Qt::MiddleButton, {}, second.center());
    // The tab that was third now has index 1, so the close button looked up below belongs to it.
    QCOMPARE(tabs->count(), 2);
    QCOMPARE(f.app->tabs().size(), 2);
    // Its close button has a name for assistive tools.
    auto *close = qobject_cast<QAbstractButton *>(tabs->tabBar()->tabButton(1, QTabBar::RightSide));
    QVERIFY(close);
    QCOMPARE(close->objectName(), QStringLiteral("closeTabButton"));
    QCOMPARE(close->accessibleName(), QStringLiteral("Cerrar pestaña"));
    close->click();
    QCOMPARE(tabs->count(), 1);
    QVERIFY(QTest::qWaitFor([&] { return !tabs->tabBar()->isVisible(); }));
    // Closing the two other tabs must not touch the first one's connection.
    QVERIFY(f.model->connectionState().isConnected());

    // Ctrl+W on the last tab closes the window, as in the desktop's file managers.
    press(window, "Ctrl+W");
    QVERIFY(QTest::qWaitFor([&] { return !window.isVisible(); }));
}

// Each row gives the starting index, the keys and the index expected, counted from 0, while the
// Alt digits count from 1: Alt+2 leads to index 1.
void tst_ServerTabs::keysSwitchTabs_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<int>("to");
    // Three tabs.
    QTest::newRow("Ctrl+Tab") << 0 << "Ctrl+Tab" << 1;
    QTest::newRow("Ctrl+Tab wraps") << 2 << "Ctrl+Tab" << 0;
    QTest::newRow("Ctrl+AvPág") << 1 << "Ctrl+PgDown" << 2;
    QTest::newRow("Ctrl+Mayús+Tab wraps") << 0 << "Ctrl+Shift+Tab" << 2;
    QTest::newRow("Ctrl+RePág") << 2 << "Ctrl+PgUp" << 1;
    QTest::newRow("Alt+2") << 0 << "Alt+2" << 1;
    QTest::newRow("Alt+1") << 2 << "Alt+1" << 0;
    QTest::newRow("Alt+9 is the last") << 0 << "Alt+9" << 2;
    // Starting from the middle tab tells "stays" apart from a jump to the first or last tab, which
    // would give 0 or 2.
    QTest::newRow("Alt+5 past the end stays") << 1 << "Alt+5" << 1;
}

void tst_ServerTabs::keysSwitchTabs()
{
    QFETCH(int, from);
    QFETCH(QString, keys);
    QFETCH(int, to);
    WindowFixture f;
    f.server.addFile("/a.txt", "a");
    MainWindow &window = f.open();
    f.app->addTab();
    f.app->addTab();
    // Adding a tab also shows it, so the starting tab has to be chosen after both are added.
    window.tabs()->setCurrentIndex(from);
    // From the table of a connected tab too: the table would take Ctrl+Tab for itself.
    if (from == 0) {
        QVERIFY(f.connect());
        // The file table belongs to the browser screen, so wait for that screen before looking the
        // table up.
        QVERIFY(QTest::qWaitFor([&] { return qobject_cast<RemoteBrowserView *>(f.screen()); }));
        f.find<FileTable>("fileTable")->setFocus();
    }
    press(window, keys);
    QCOMPARE(window.tabs()->currentIndex(), to);
    // The commands act on the tab shown.
    QCOMPARE(window.findChild<QAction *>("refreshAction")->isEnabled(),
             window.tabs()->current().connectionState().isConnected());
}

void tst_ServerTabs::aTabSaysItsServer()
{
    WindowFixture f;
    f.server.addFolder("/docs");
    MainWindow &window = f.open();
    f.app->addTab();
    ServerTabs *tabs = window.tabs();
    ServerProfile profile;
    profile.name = QStringLiteral("Producción & copias");
    profile.host = QStringLiteral("memoria");
    profile.username = QStringLiteral("ana");
    profile.port = 2200;
    // Must come before the connect: held, the connection stays in its connecting state long enough
    // to read the tab's texts.
    f.server.holdNextConnect();
    f.model->connect(profile, f.server.password);
    // A tab bar reads a single & as a mnemonic mark, so the name's "&" is doubled in the title to
    // be drawn as one.
    QCOMPARE(tabs->tabText(0), QStringLiteral("Producción && copias (conectando…)"));
    QCOMPARE(tabs->tabToolTip(0), QStringLiteral("ana@memoria:2200\nConectando…"));
    f.server.release();
    QVERIFY(waitUntilSettled(*f.model));
    QVERIFY(f.model->connectionState().isConnected());
    QVERIFY(awaitFinished(f.model->load("/docs", true)));
    QCOMPARE(tabs->tabText(0), QStringLiteral("Producción && copias"));
    QCOMPARE(tabs->tabToolTip(0), QStringLiteral("ana@memoria:2200\n/docs"));

    // A command that finds the connection gone marks the tab.
    f.server.dropChannel();
    f.model->refresh();
    QVERIFY(QTest::qWaitFor([&] { return f.model->connectionLost(); }));
    QCOMPARE(tabs->tabText(0), QStringLiteral("Producción && copias (conexión perdida)"));
    f.model->setErrorMessage(std::nullopt);

    f.model->disconnect();
    // The title returns to that of an unused tab only once the disconnect has gone through, hence
    // the wait.
    QVERIFY(QTest::qWaitFor([&] { return tabs->tabText(0) == u"Nueva pestaña"; }));
    QCOMPARE(tabs->tabToolTip(0), QStringLiteral("Sin conexión"));
}

void tst_ServerTabs::closingATabAsksWhileItsTransferRuns_data()
{
    QTest::addColumn<bool>("answer");
    QTest::newRow("no: the tab stays") << false;
    QTest::newRow("yes: the job waits for its server") << true;
}

void tst_ServerTabs::closingATabAsksWhileItsTransferRuns()
{
    QFETCH(bool, answer);
    WindowFixture f;
    MainWindow &window = f.open();
    TabModel &other = f.app->addTab();
    // Turns null when the model is destroyed, so the end of the closed tab can be seen without
    // touching a dangling pointer.
    QPointer<TabModel> first(f.model);
    window.tabs()->setCurrentIndex(0);
    QVERIFY(f.connect());
    QTemporaryDir local;
    f.server.holdNextWrite();
    f.model->upload({writeLocalFile(local.path(), "uno.txt", "1")});
    // The upload is now stopped in the middle of its write, so it is surely running when the tab
    // is closed.
    QVERIFY(f.server.waitUntilHeld(5000));
    // Set before the key press, because the question is asked and answered while the keys are
    // handled.
    f.panels.leaveTransfersAnswer = answer;

    press(window, "Ctrl+W");
    // Only this tab's work is named.
    QCOMPARE(f.panels.leaveTransfersQuestions, (QList<QStringList>{{"Subida en curso: uno.txt"}}));
    QCOMPARE(window.tabs()->count(), answer ? 1 : 2);
    f.server.release();
    if (!answer) {
        // Refusing must leave the upload alone: once released, it still reaches the server.
        QVERIFY(QTest::qWaitFor([&] { return f.server.file("/uno.txt").has_value(); }));
        return;
    }
    QCOMPARE(&window.tabs()->current(), &other);
    // The tab goes from the window at once, but its model may be destroyed later.
    QVERIFY(QTest::qWaitFor([&] { return first.isNull(); }, 5000));
    // The job outlives its tab in the app's transfer queue, back in the waiting state.
    QCOMPARE(f.app->transfers().rows().first().stateText(), QStringLiteral("En cola"));
}

void tst_ServerTabs::aLinkShowsTheTabOfItsServer()
{
    WindowFixture f;
    f.server.addFolder("/docs");
    MainWindow &window = f.open();
    QVERIFY(f.connect());
    f.app->addTab();
    QCOMPARE(window.tabs()->currentIndex(), 1);
    f.app->openUrl(SftpUrl::parse("sftp://ana@memoria/docs").value());
    // The link has the user and host of the first tab, so that tab is shown at once and no third
    // is added; its folder loads afterwards.
    QCOMPARE(window.tabs()->currentIndex(), 0);
    QVERIFY(QTest::qWaitFor([&] { return f.model->currentPath() == u"/docs"; }));
    QCOMPARE(f.app->tabs().size(), 2);
}

void tst_ServerTabs::closingTheWindowListsTheWorkOfEveryTab()
{
    WindowFixture f;
    MainWindow &window = f.open();
    TabModel &other = f.app->addTab();
    window.tabs()->setCurrentIndex(0);
    QVERIFY(f.connect());
    QTemporaryDir local;
    f.server.holdNextWrite();
    f.model->upload({writeLocalFile(local.path(), "uno.txt", "1")});
    QVERIFY(f.server.waitUntilHeld(5000));
    // The other tab's download, as its status line would show it.
    TransferActivity download;
    download.direction = Direction::download;
    download.name = QStringLiteral("copia.tar");
    // Sets the activity directly, so the second tab counts as busy without a connection or a real
    // transfer.
    TabModelTestAccess::setActivity(other, download);

    window.close();
    // The close call returns with the question still open, which lets the test read and answer it
    // here.
    auto *question = f.openDialog<QMessageBox>("closeQuestion");
    QVERIFY(question);
    // One line for each busy tab, in tab order; the wording after them is left free.
    QVERIFY2(question->informativeText().startsWith(
                 "Subida en curso: uno.txt\nDescarga en curso: copia.tar\n"),
             qPrintable(question->informativeText()));
    f.find<QPushButton>("cancelQuitButton")->click();
    // No real transfer stands behind this download, so nothing else would end it.
    TabModelTestAccess::setActivity(other, std::nullopt);
    f.server.release();
    QVERIFY(window.isVisible());
}

// The class is declared in a .cpp file, so its moc output has to be included here for the Q_OBJECT
// code to be built.
QTEST_MAIN(tst_ServerTabs)
#include "tst_ServerTabs.moc"
