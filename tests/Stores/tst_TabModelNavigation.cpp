/*
 * Drives a TabModel through connecting, opening, going up and back, refreshing and disconnecting,
 * and compares its path, history, status and notifications with exact values. Each test builds its
 * own ModelFixture and fills the in-memory server before it connects. Server commands return
 * before their work is done, so a test waits with waitUntilSettled, or awaits the returned future,
 * before it reads the outcome. User texts are compared literally, in Spanish, so rewording one in
 * the model also means changing it here.
 */
#include "Support/Await.h"
#include "Support/ModelFixture.h"

#include <QTest>

// Connecting, listing and moving through folders, against the in-memory server.
class tst_TabModelNavigation : public QObject
{
    Q_OBJECT

private slots:
    void connectStatusesInOrder();
    void failedConnectKeepsEarlierConnection();
    void disconnectClearsListingKeepsFolder();
    void countIncludesHiddenEntries();
    void historyIntoAndBack();
    void historyUpAndInAgain();
    void failedGoBackLosesItsElement();
    void loadOfShownFolderAddsNoHistory();
    void goUpFromRootDoesNothing();
    void failedRefreshKeepsListing();
    void visibleItems_data();
    void visibleItems();
    void selectionNarrowsToVisibleRows_data();
    void selectionNarrowsToVisibleRows();

private:
    // Folders /a and /a/b, the model connected and showing /a.
    static TabModel &startInA(ModelFixture &f);
};

// Fails with qFatal because QVERIFY leaves by a bare return, which a function returning a
// reference can't have. /a/b is the sole entry of /a, so callers may take items().constFirst() as
// that folder.
TabModel &tst_TabModelNavigation::startInA(ModelFixture &f)
{
    f.server.addFolder("/a");
    f.server.addFolder("/a/b");
    TabModel &model = f.start();
    if (!f.connect("/a"))
        qFatal("could not connect to the in-memory server");
    return model;
}

// Pins the order of a successful connection: connecting, connected, history emptied, then the
// listing. The path changes after the "Leyendo" status and before the count.
void tst_TabModelNavigation::connectStatusesInOrder()
{
    ModelFixture f;
    f.server.addFolder("/srv");
    f.server.addFile("/srv/a.txt", "a");
    TabModel &model = f.start();
    // Attached after start(), so that the log covers the connection and not the setup.
    NotificationLog log(model);
    ServerProfile profile;
    profile.host = QStringLiteral("example.org");
    profile.username = QString(); // the label is "@host" then
    // The blanks and the final slash must go before the path is used: both the reading status and
    // currentPath are expected to say "/srv".
    profile.initialPath = QStringLiteral(" /srv/ ");
    model.connect(profile, f.server.password);
    // Busy has to be true as soon as connect() returns, before the event loop has run.
    QVERIFY(model.isBusy());
    QVERIFY(waitUntilSettled(model));
    QCOMPARE(log.only({"status", "connectionState", "history", "currentPath"}),
             (QStringList{"connectionState=connecting", "status=Conectando con example.org…",
                          "connectionState=connected(@example.org)", "history=",
                          "status=Leyendo /srv…", "currentPath=/srv", "status=1 elemento"}));
    QCOMPARE(model.connectedProfileID(), std::optional<QUuid>(profile.id));
    QVERIFY(!model.isBusy());
}

// A rejected password leaves the state disconnected, yet the connected profile, the folder and the
// rows are still those of the first connection.
void tst_TabModelNavigation::failedConnectKeepsEarlierConnection()
{
    ModelFixture f;
    f.server.addFolder("/a");
    TabModel &model = f.start();
    QVERIFY(f.connect("/a"));
    const std::optional<QUuid> earlier = model.connectedProfileID();
    const QList<RemoteItem> items = model.items();

    NotificationLog log(model);
    ServerProfile other;
    other.host = QStringLiteral("otro");
    model.connect(other, QStringLiteral("incorrecta"));
    QVERIFY(waitUntilSettled(model));
    // The error message is announced before the "Error" status.
    QCOMPARE(log.only({"status", "connectionState", "errorMessage"}),
             (QStringList{"connectionState=connecting", "status=Conectando con otro…",
                          "connectionState=disconnected", "errorMessage=contraseña rechazada",
                          "status=Error"}));
    QCOMPARE(model.connectedProfileID(), earlier);
    QCOMPARE(model.currentPath(), QStringLiteral("/a"));
    QCOMPARE(model.items(), items);
}

void tst_TabModelNavigation::disconnectClearsListingKeepsFolder()
{
    ModelFixture f;
    f.server.addFolder("/a");
    f.server.addFile("/a/x", "x");
    TabModel &model = f.start();
    QVERIFY(f.connect("/a"));
    model.open(model.items().constFirst()); // a file: asks where to save, cancelled here
    // Moving from /a to / puts /a in the history. Without this there would be no history for
    // disconnect() to clear.
    model.goUp();
    QVERIFY(waitUntilSettled(model));
    QCOMPARE(model.history(), QStringList{"/a"});
    model.disconnect();
    QVERIFY(QTest::qWaitFor([&] { return model.status() == QStringLiteral("Sin conexión"); }));
    QCOMPARE(model.connectionState(), ConnectionState::disconnected());
    QVERIFY(model.items().isEmpty() && model.history().isEmpty());
    QCOMPARE(model.selection(), std::nullopt);
    QCOMPARE(model.connectedProfileID(), std::nullopt);
    QCOMPARE(model.currentPath(), QStringLiteral("/"));
    // Every later command finds no session.
    model.refresh();
    QVERIFY(waitUntilSettled(model));
    QCOMPARE(model.errorMessage(), std::optional<QString>("No hay una sesión SFTP activa."));
}

void tst_TabModelNavigation::countIncludesHiddenEntries()
{
    // With hidden files off, as in a new model, .profile is not a visible row, but the status
    // describes the whole folder: 3 counted, 2 visible.
    ModelFixture f;
    f.server.addFile("/.profile", "");
    f.server.addFile("/a", "");
    f.server.addFolder("/docs");
    TabModel &model = f.start();
    QVERIFY(f.connect());
    QCOMPARE(model.status(), QStringLiteral("3 elementos"));
    QCOMPARE(model.visibleItems().size(), 2);
}

// Opening a folder appends the one being left; going back takes the last element and appends
// nothing. From /a into /a/b the history is [/a], and after goBack() it is empty.
void tst_TabModelNavigation::historyIntoAndBack()
{
    ModelFixture f;
    TabModel &model = startInA(f);
    model.open(model.items().constFirst());
    QVERIFY(waitUntilSettled(model));
    QCOMPARE(model.currentPath(), QStringLiteral("/a/b"));
    QCOMPARE(model.history(), QStringList{"/a"});
    model.goBack();
    QVERIFY(waitUntilSettled(model));
    QCOMPARE(model.currentPath(), QStringLiteral("/a"));
    QVERIFY(model.history().isEmpty());
    // An empty history: nothing happens, no status.
    const QString status = model.status();
    model.goBack();
    QCOMPARE(model.status(), status);
}

// Going up is recorded like any other move, and repeated folders are kept: [/a] after opening b,
// [/a, /a/b] after going up, [/a, /a/b, /a] after opening b again.
void tst_TabModelNavigation::historyUpAndInAgain()
{
    ModelFixture f;
    TabModel &model = startInA(f);
    // A copy, because the listing it comes from is replaced before b is opened the second time.
    const RemoteItem b = model.items().constFirst();
    model.open(b);
    QVERIFY(waitUntilSettled(model));
    model.goUp();
    QVERIFY(waitUntilSettled(model));
    QCOMPARE(model.history(), (QStringList{"/a", "/a/b"}));
    model.open(b);
    QVERIFY(waitUntilSettled(model));
    QCOMPARE(model.history(), (QStringList{"/a", "/a/b", "/a"}));
}

void tst_TabModelNavigation::failedGoBackLosesItsElement()
{
    ModelFixture f;
    TabModel &model = startInA(f);
    model.open(model.items().constFirst());
    QVERIFY(waitUntilSettled(model));
    // Dropped after /a/b has been listed, so that the listing asked for by goBack() is the one
    // that fails.
    f.server.dropChannel();
    model.goBack();
    QVERIFY(model.history().isEmpty()); // removed at once, before the listing
    QVERIFY(waitUntilSettled(model));
    QCOMPARE(model.status(), QStringLiteral("Error"));
    // The failed move leaves the user in /a/b, and the element taken from the history is not put
    // back.
    QCOMPARE(model.currentPath(), QStringLiteral("/a/b"));
    QVERIFY(model.history().isEmpty());
}

void tst_TabModelNavigation::loadOfShownFolderAddsNoHistory()
{
    ModelFixture f;
    f.server.addFolder("/a");
    f.server.addFile("/a/x", "");
    TabModel &model = f.start();
    QVERIFY(f.connect("/a"));
    model.setSelection(QStringLiteral("/a/x"));
    // From another folder this same call adds an entry, as goUpFromRootDoesNothing shows with "/".
    // Here the folder asked for is already the one shown, so none is added, but the selection is
    // still cleared.
    auto loaded = model.load("/a", true);
    AWAIT(loaded);
    QVERIFY(model.history().isEmpty());
    QCOMPARE(model.selection(), std::nullopt);
}

void tst_TabModelNavigation::goUpFromRootDoesNothing()
{
    ModelFixture f;
    f.server.addFolder("/a");
    TabModel &model = f.start();
    QVERIFY(f.connect());
    NotificationLog log(model);
    model.goUp();
    // Not even a status or a busy change may be announced at the root.
    QVERIFY(log.entries.isEmpty());

    // The contrast: below the root goUp() does move. Loading /a records "/", and going up records
    // "/a".
    auto into = model.load("/a", true);
    AWAIT(into);
    model.goUp();
    QVERIFY(waitUntilSettled(model));
    QCOMPARE(model.currentPath(), QStringLiteral("/"));
    QCOMPARE(model.history(), (QStringList{"/", "/a"}));
}

void tst_TabModelNavigation::failedRefreshKeepsListing()
{
    ModelFixture f;
    f.server.addFile("/a", "");
    TabModel &model = f.start();
    QVERIFY(f.connect());
    // Kept from before the failure, to show that a refresh doesn't empty the rows until it has new
    // ones.
    const QList<RemoteItem> items = model.items();
    f.server.dropChannel();
    model.refresh();
    QVERIFY(waitUntilSettled(model));
    QCOMPARE(model.items(), items);
    QCOMPARE(model.currentPath(), QStringLiteral("/"));
    QCOMPARE(model.status(), QStringLiteral("Error"));
    QCOMPARE(model.errorMessage(), std::optional<QString>("No hay una sesión SFTP activa."));
}

// The search is a substring match on the name that ignores case, and it applies together with the
// hidden filter. The expected lists are in display order, with the folder first.
void tst_TabModelNavigation::visibleItems_data()
{
    QTest::addColumn<bool>("showHidden");
    QTest::addColumn<QString>("search");
    QTest::addColumn<QStringList>("visible");
    QTest::newRow("hidden off") << false << "" << QStringList{"docs", "notas.md", "notes.txt"};
    QTest::newRow("hidden on") << true << ""
                               << QStringList{"docs", ".txt-cache", "notas.md", "notes.txt"};
    QTest::newRow("search TXT") << false << "TXT" << QStringList{"notes.txt"};
    QTest::newRow("search TXT, hidden on")
        << true << "TXT" << QStringList{".txt-cache", "notes.txt"};
    // Only case is ignored: "notás" is not part of "notas.md".
    QTest::newRow("accents must match") << false << "NOTÁS" << QStringList{};
    QTest::newRow("folders filtered alike") << false << "DOC" << QStringList{"docs"};
    // The leading blank counts as part of the search; trimmed, it would match notes.txt.
    QTest::newRow("not trimmed") << false << " notes" << QStringList{};
}

void tst_TabModelNavigation::visibleItems()
{
    QFETCH(bool, showHidden);
    QFETCH(QString, search);
    QFETCH(QStringList, visible);
    ModelFixture f;
    f.server.addFolder("/docs");
    // Added in another order than the expected one, so the comparison also covers the sorting.
    for (const char *name : {"/notes.txt", "/notas.md", "/.txt-cache"})
        f.server.addFile(QString::fromUtf8(name), "");
    TabModel &model = f.start();
    QVERIFY(f.connect());
    model.setShowHiddenFiles(showHidden);
    model.setSearchText(search);
    QStringList names;
    for (const RemoteItem &item : model.visibleItems())
        names << item.name;
    QCOMPARE(names, visible);
}

// "selected" holds names in row order, "current" the path of the current row, empty when there is
// none.
void tst_TabModelNavigation::selectionNarrowsToVisibleRows_data()
{
    QTest::addColumn<QString>("search");
    QTest::addColumn<bool>("hiddenAfter");
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QString>("current");
    // The current row, .txt-cache, doesn't match "notes", so the first selected row still shown
    // becomes current.
    QTest::newRow("search") << "notes" << true << QStringList{"notes.txt"} << "/notes.txt";
    QTest::newRow("hidden switched off")
        << "" << false << QStringList{"docs", "notas.md", "notes.txt"} << "/docs";
    QTest::newRow("nothing left") << "zzz" << true << QStringList{} << "";
}

// Ctrl+A, then a search or "Ocultos": the commands must act on the rows still shown, not on
// the ones the user can no longer see.
void tst_TabModelNavigation::selectionNarrowsToVisibleRows()
{
    QFETCH(QString, search);
    QFETCH(bool, hiddenAfter);
    QFETCH(QStringList, selected);
    QFETCH(QString, current);
    ModelFixture f;
    f.server.addFolder("/docs");
    // Makes /docs a folder with content, so the row that deletes it covers removing a non-empty
    // folder.
    f.server.addFile("/docs/inside", "x");
    for (const char *name : {"/notes.txt", "/notas.md", "/.txt-cache"})
        f.server.addFile(QString::fromUtf8(name), "");
    TabModel &model = f.start();
    QVERIFY(f.connect());
    model.setShowHiddenFiles(true);
    QStringList all;
    for (const RemoteItem &item : model.items())
        all << item.path();
    model.setSelectedPaths(all);
    // Sets the current row without shrinking the selected set. It is .txt-cache because every data
    // row hides that one, which forces the current row to move or vanish.
    model.setSelection(QStringLiteral("/.txt-cache"));
    model.setShowHiddenFiles(hiddenAfter);
    model.setSearchText(search);
    // Clearing the search afterwards brings no hidden row back into the set.
    model.setSearchText(QString());
    QStringList names;
    for (const RemoteItem &item : model.selectedItems())
        names << item.name;
    QCOMPARE(names, selected);
    QCOMPARE(model.selection().value_or(QString()), current);

    // "Eliminar…" on what is selected removes exactly that.
    model.deleteEntries(model.selectedItems());
    // Of 4 entries 3, 1 and 4 remain in the three data rows. With nothing selected the delete must
    // leave everything in place.
    QTRY_COMPARE(model.items().size(), all.size() - selected.size());
    QVERIFY(!model.errorMessage());
    for (const QString &path : all) {
        const bool there = f.server.file(path).has_value() || f.server.hasFolder(path);
        // Everything is in the root, so dropping the leading slash turns a path into the name used
        // in the data.
        QCOMPARE(there, !selected.contains(path.mid(1)));
    }
}

// Runs with a QCoreApplication, without a display. The moc include below is needed because the
// Q_OBJECT class is defined in this .cpp.
QTEST_GUILESS_MAIN(tst_TabModelNavigation)
#include "tst_TabModelNavigation.moc"
