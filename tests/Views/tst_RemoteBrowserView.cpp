/*
 * Drives the remote file browser through its widgets against an in-memory server and checks what
 * the user, the model and the server each end up with. Tests that need a window build their own
 * WindowFixture, fill its server, and then connect, so that the first listing already holds the
 * entries. Actions go in as mouse, key, drag and drop events, as triggered actions or as direct
 * calls on the view or model. Results are read from the widgets, from f.model, and from the
 * server's files and request log. Much of the work finishes later than the call that starts it, so
 * checks wait for a state to appear. Tests that expect nothing to happen wait a short fixed time
 * or compare the log before and after.
 */
#include "Models/RemoteName.h"
#include "Models/SftpUrl.h"
#include "Services/TerminalCommand.h"
#include "Stores/RemoteEditStore.h"
#include "Support/Await.h"
#include "Support/TabModelTestAccess.h"
#include "Support/WindowFixture.h"
#include "Views/ElidedLabel.h"
#include "Views/FileTable.h"
#include "Views/FileTableModel.h"
#include "Views/NameSheet.h"
#include "Views/RemoteBrowserView.h"
#include "Views/TransferStatusBar.h"

#include <QAccessible>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QToolButton>
#include <QTreeWidget>

// The remote browser against the in-memory server, driven as a user would.
// Rows of the table clicked in turn, each with its keyboard modifiers.
using Clicks = QList<QPair<int, int>>;

// Qt Test runs the private slots in the order they are declared. A slot whose name ends in _data
// fills a table first, and the test of the same name then runs once per row, reading its columns
// with QFETCH. The private static helpers are not slots, so they are not run as tests.
class tst_RemoteBrowserView : public QObject
{
    Q_OBJECT

private slots:
    void recentFoldersNewestFirst();
    void recentFoldersOnceEach_data();
    void recentFoldersOnceEach();
    void pathBarButtons();
    void commandsFollowTheSelection();
    void everyRowMenuReadsToAssistiveTools();
    void percentText_data();
    void percentText();
    void transferInTheStatusBar();
    void overlayHiddenWhileBusy();
    void tableShowsSizesDatesAndIcons();
    void doubleClickOpensOnlyFromTheName();
    void searchFiltersAtEveryKeystroke();
    void dropOfThreeFilesIsOneUpload();
    void dropOfAFolderSendsItsTree();
    void commandsFollowTheSelectedSet_data();
    void commandsFollowTheSelectedSet();
    void newFolderSheet();
    void newFileSheet();
    void pathsAndLinksCopied();
    void terminalOpensInTheFolder();
    void renameSheetAndItsInput();
    void deleteConfirmation();
    void folderDeleteSaysWhatGoesWithIt_data();
    void folderDeleteSaysWhatGoesWithIt();
    void severalRowsAreDeletedTogether_data();
    void severalRowsAreDeletedTogether();
    void editStatusLineTakesNoSpaceWhenEmpty();
    void untouchedRenameKeepsTheNameBytes();
    void longTextsNeverWidenTheWindow();
    void pathCopiesWhole();
    void dropsThatCanDoNothing_data();
    void dropsThatCanDoNothing();
    void dropDuringATransferWaitsItsTurn();
    void transferCanBeCancelled_data();
    void transferCanBeCancelled();
    void conflictOffersItsChoices();
    void namesInTooltipsReadAsTheyAre();

private:
    // Call this after filling the server: the folder at path must exist by then, and entries added
    // later show only after another listing.
    static void connectTo(WindowFixture &f, const QString &path = QStringLiteral("/"));
    static FileTable *table(WindowFixture &f) { return f.find<FileTable>("fileTable"); }
    // The centre of a cell in viewport coordinates. Mouse events for an item view must therefore
    // be sent to its viewport, not to the table itself. The row counts the rows shown, after
    // sorting and filtering, with folders before files.
    static QPoint cell(WindowFixture &f, int row, int column)
    {
        FileTable *t = table(f);
        return t->visualRect(t->model()->index(row, column)).center();
    }
    // What the platform delivers for a double click: press, release, then press and
    // double-click for the second click, and its release.
    static void doubleClick(WindowFixture &f, int row, int column)
    {
        QWidget *target = table(f)->viewport();
        const QPointF at = cell(f, row, column);
        const QPointF global = target->mapToGlobal(at);
        for (QEvent::Type type :
             {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonPress,
              QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
            // The buttons argument of a mouse event is the state after the event, so a release
            // carries no button while the press and double-click events carry the left one.
            const bool down = type != QEvent::MouseButtonRelease;
            QMouseEvent event(type, at, global, Qt::LeftButton,
                              down ? Qt::LeftButton : Qt::NoButton, {});
            // Sent straight to the viewport, which makes the sequence independent of the system's
            // double-click interval. Delivery is synchronous: the view has handled all five events
            // when the helper returns.
            QApplication::sendEvent(target, &event);
        }
    }
    // A plain click on the name column. Without a modifier it replaces the earlier selection and
    // makes the row the current one; tests that need several rows click with Ctrl or Shift
    // themselves.
    static void select(WindowFixture &f, int row)
    {
        QTest::mouseClick(table(f)->viewport(), Qt::LeftButton, {}, cell(f, row, 0));
    }
    // Opens the menu near the top left corner of the viewport, which is over the first row when
    // there is one, and maps each item's text to whether it is enabled. The point stays the same
    // whatever is selected, so differences between two calls come from the selection and not from
    // the row under the pointer.
    static QMap<QString, bool> menuStates(WindowFixture &f)
    {
        return f.states(f.openMenu(table(f)->viewport(), QPoint(5, 5)));
    }
};

void tst_RemoteBrowserView::connectTo(WindowFixture &f, const QString &path)
{
    // The window has to be open before connecting, and the browser may replace the former screen
    // some time after the connection succeeds. Waiting for the view's type lets callers look up
    // its widgets and cast f.screen() straight away.
    f.open();
    QVERIFY(f.connect(path));
    QVERIFY(QTest::qWaitFor([&] { return qobject_cast<RemoteBrowserView *>(f.screen()); }));
}

void tst_RemoteBrowserView::recentFoldersNewestFirst()
{
    WindowFixture f;
    // Eleven folders give ten departures, two more than the sidebar lists, so the limit on the
    // rows is exercised as well as their order.
    for (int i = 1; i <= 11; ++i)
        f.server.addFolder(QStringLiteral("/%1").arg(i));
    connectTo(f, "/1");
    auto *places = f.find<QTreeWidget>("browserPlaces");
    QCOMPARE(places->topLevelItemCount(), 1); // no "Recientes" without history
    for (int i = 2; i <= 11; ++i) {
        // The test passes true so that the folder being left goes into the history. Each load is
        // awaited before the next one starts, which keeps the order of departures known.
        auto listed = f.model->load(QStringLiteral("/%1").arg(i), true);
        QVERIFY(awaitFinished(listed));
    }
    // The history holds /1 to /10; the folder now shown, /11, has not been left and is not in it.
    QCOMPARE(f.model->history().size(), 10);
    QCOMPARE(places->topLevelItemCount(), 2);
    QTreeWidgetItem *recent = places->topLevelItem(1);
    QCOMPARE(recent->text(0), QStringLiteral("Recientes"));
    QStringList rows;
    for (int i = 0; i < recent->childCount(); ++i)
        rows << recent->child(i)->text(0);
    // The sidebar shows the eight latest departures, newest first. Of the ten in the history, /2
    // and /1 are the oldest and fall off the end.
    QCOMPARE(rows, (QStringList{"/10", "/9", "/8", "/7", "/6", "/5", "/4", "/3"}));
    // Long paths under one parent are told apart by their end: shortened in the middle, whole
    // in the tooltip and for assistive tools.
    QCOMPARE(places->textElideMode(), Qt::ElideMiddle);
    QCOMPARE(recent->child(0)->toolTip(0), QStringLiteral("/10"));
    QCOMPARE(recent->child(0)->data(0, Qt::AccessibleTextRole).toString(), QStringLiteral("/10"));

    // A click on a recent folder goes there and remembers the folder left.
    QTest::mouseClick(places->viewport(), Qt::LeftButton, {},
                      places->visualItemRect(recent->child(2)).center());
    // Child 2 of the list /10, /9, /8 is /8. The click starts a listing, so the path changes only
    // once the server has answered.
    QVERIFY(QTest::qWaitFor([&] { return f.model->currentPath() == "/8"; }));
    QCOMPARE(f.model->history().constLast(), QStringLiteral("/11"));
    // "Raíz".
    QTest::mouseClick(places->viewport(), Qt::LeftButton, {},
                      places->visualItemRect(places->topLevelItem(0)->child(0)).center());
    // At the root there is no folder name to show, so the title falls back to user@host.
    QVERIFY(QTest::qWaitFor([&] { return f.model->currentPath() == "/"; }));
    QCOMPARE(f.find<QLabel>("browserTitle")->text(), QStringLiteral("ana@memoria"));
}

void tst_RemoteBrowserView::recentFoldersOnceEach_data()
{
    // Each visit after the first leaves the one before it, and the last folder visited is never
    // left in that step. For /1, /2, /3, /2, /4 the departures are /1, /2, /3, /2; read from the
    // newest and without repeats, that is /2, /3, /1. In the third row /3 moves to the front, and
    // /1 becomes the ninth different folder and is cut.
    QTest::addColumn<QStringList>("visits"); // the first one is the start folder
    QTest::addColumn<QStringList>("recent");
    QTest::newRow("back and forth")
        << QStringList{"/a", "/b", "/a", "/b", "/a"} << QStringList{"/b", "/a"};
    QTest::newRow("a folder left again comes first")
        << QStringList{"/1", "/2", "/3", "/2", "/4"} << QStringList{"/2", "/3", "/1"};
    QTest::newRow("eight different folders, repeats left out")
        << QStringList{"/1", "/2", "/3", "/4", "/5", "/6", "/7", "/8", "/9", "/3", "/10"}
        << QStringList{"/3", "/9", "/8", "/7", "/6", "/5", "/4", "/2"};
}

// Each folder once, where it was last left: the same path twice made rows that looked alike.
void tst_RemoteBrowserView::recentFoldersOnceEach()
{
    QFETCH(QStringList, visits);
    QFETCH(QStringList, recent);
    WindowFixture f;
    for (const QString &folder : visits)
        f.server.addFolder(folder);
    connectTo(f, visits.constFirst());
    for (const QString &folder : visits.mid(1))
        QVERIFY(awaitFinished(f.model->load(folder, true)));
    auto *places = f.find<QTreeWidget>("browserPlaces");
    // Two top-level items: the fixed places and the recent folders. The second one exists only
    // once a folder has been left, which each data row does at least once, so topLevelItem(1) can
    // be read after this check.
    QCOMPARE(places->topLevelItemCount(), 2);
    QTreeWidgetItem *section = places->topLevelItem(1);
    QStringList rows;
    for (int i = 0; i < section->childCount(); ++i)
        rows << section->child(i)->text(0);
    QCOMPARE(rows, recent);
}

void tst_RemoteBrowserView::pathBarButtons()
{
    WindowFixture f;
    f.server.addFolder("/docs");
    connectTo(f);
    auto *back = f.find<QToolButton>("backButton");
    auto *up = f.find<QToolButton>("upButton");
    // At the root with no history there is neither a folder to go back to nor a parent, so both
    // buttons start disabled. Entering /docs gives a history and a parent at once.
    QVERIFY(!back->isEnabled());
    QVERIFY(!up->isEnabled());
    QVERIFY(f.find<QToolButton>("refreshButton")->isEnabled());
    doubleClick(f, 0, 0);
    QVERIFY(QTest::qWaitFor([&] { return f.model->currentPath() == "/docs"; }));
    QVERIFY(back->isEnabled());
    QVERIFY(up->isEnabled());
    // What assistive tools read: the whole path.
    QCOMPARE(QAccessible::queryAccessibleInterface(f.find<QLabel>("currentPathLabel"))
                 ->text(QAccessible::Name),
             QStringLiteral("/docs"));
    QTest::mouseClick(up, Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return f.model->currentPath() == "/"; }));
}

void tst_RemoteBrowserView::commandsFollowTheSelection()
{
    // The menu is opened over the same spot each time, the folder's row, while the selection
    // changes. Commands such as copying and editing must follow the selection, while the terminal
    // and sync commands take the row under the pointer or the folder shown.
    WindowFixture f;
    f.server.addFolder("/docs");
    f.server.addFile("/a.txt", "a");
    connectTo(f);
    auto *edit = f.find<QAction>("editAction");
    auto *download = f.find<QAction>("downloadAction");
    const auto menu = [&] { return menuStates(f); };
    QVERIFY(!edit->isEnabled() && !download->isEnabled());
    // The whole map is compared, so an item added, renamed or removed in the menu fails here and
    // the table must be updated with it. Renaming and deleting stay enabled with nothing selected;
    // their dialogs then change nothing.
    QCOMPARE(menu(), (QMap<QString, bool>{{"Editar con editor externo…", false},
                                          {"Abrir o descargar", true},
                                          {"Cambiar nombre…", true},
                                          {"Cortar", false},
                                          {"Copiar", false},
                                          {"Pegar", false}, // nothing cut or copied
                                          {"Pegar en la carpeta", false},
                                          {"Duplicar", false},
                                          {"Mover a…", false},
                                          {"Copiar ruta", false},
                                          {"Copiar enlace", false},
                                          {"Abrir terminal aquí", true}, // the folder's row
                                          {"Sincronizar…", true},        // the same folder
                                          {"Eliminar…", true},
                                          {"Propiedades", false}}));
    select(f, 0); // the folder
    // Opening the menu earlier left the selection alone; the click is what sets the model's
    // selection to the folder's full path.
    QCOMPARE(f.model->selection(), std::optional<QString>("/docs"));
    QVERIFY(!edit->isEnabled() && download->isEnabled());
    QVERIFY(!menu().value("Editar con editor externo…"));
    QVERIFY(menu().value("Propiedades"));
    for (const char *command : {"Cortar", "Copiar", "Duplicar", "Mover a…"})
        QVERIFY2(menu().value(command), command);
    select(f, 1); // the file
    QVERIFY(edit->isEnabled() && download->isEnabled());
    QVERIFY(menu().value("Editar con editor externo…"));
    // A selection that names no entry of the listing.
    f.model->setSelection(QStringLiteral("/gone.txt"));
    // The model may hold a path that is not in the listing, for example after an entry has gone.
    // The commands look the path up among the entries, find none and turn off, and the table shows
    // no selected row.
    QVERIFY(!edit->isEnabled() && !download->isEnabled());
    QVERIFY(table(f)->selectionModel()->selectedRows().isEmpty());
}

// A screen reader reads a menu's items through their accessible interfaces, which Qt keeps one
// per action: every row menu of a session, not only the first, must list its items, each the
// child of the menu that shows it.
void tst_RemoteBrowserView::everyRowMenuReadsToAssistiveTools()
{
    // One file and one selection are enough, since the test is about the menu objects: the menu is
    // opened, read and closed three times with nothing else changing.
    WindowFixture f;
    f.server.addFile("/a.txt", "a");
    connectTo(f);
    select(f, 0);
    for (int round = 0; round < 3; ++round) {
        // A guarded pointer, because the menu may be deleted after it is closed; it turns null
        // then instead of dangling.
        QPointer<QMenu> menu = f.openMenu(table(f)->viewport(), QPoint(5, 5));
        QVERIFY(menu);
        QAccessibleInterface *shown = QAccessible::queryAccessibleInterface(menu.data());
        QVERIFY(shown);
        QStringList names;
        for (int i = 0; i < shown->childCount(); ++i) {
            QAccessibleInterface *item = shown->child(i);
            QVERIFY(item && item->isValid());
            // Both directions are checked. An interface kept from an earlier menu could still
            // carry the right name but point to the wrong parent, or be unknown to the menu now
            // shown.
            QCOMPARE(item->parent(), shown);
            QCOMPARE(shown->indexOfChild(item), i);
            names << item->text(QAccessible::Name);
        }
        QVERIFY2(names.contains("Eliminar…"), qPrintable(names.join(u',')));
        menu->close();
        QTest::qWait(0);
        // Runs deletions that were posted with deleteLater, so a closed menu that was scheduled
        // for deletion is gone before the next round opens another. That is the moment at which a
        // stale interface would show up.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

void tst_RemoteBrowserView::commandsFollowTheSelectedSet_data()
{
    // Clicks on rows (the folder /docs, then a.txt, b.txt), each with its modifier.
    QTest::addColumn<Clicks>("clicks");
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<bool>("edit");
    QTest::addColumn<bool>("download");
    // The enum values are stored as int because Clicks holds pairs of int; the test turns them
    // back into Qt::KeyboardModifiers.
    const int none = Qt::NoModifier;
    const int ctrl = Qt::ControlModifier;
    const int shift = Qt::ShiftModifier;
    // The edit column depends on the last row clicked and the download column on the whole set.
    // The same pair /docs and /a.txt therefore appears twice with different edit values: true when
    // the file was clicked last, false when the folder was.
    QTest::newRow("nothing") << Clicks{} << QStringList{} << false << false;
    QTest::newRow("a folder") << Clicks{{0, none}} << QStringList{"/docs"} << false << true;
    QTest::newRow("a file") << Clicks{{1, none}} << QStringList{"/a.txt"} << true << true;
    QTest::newRow("folder, then a file with Ctrl")
        << Clicks{{0, none}, {1, ctrl}} << QStringList{"/docs", "/a.txt"} << true << true;
    QTest::newRow("file, then the folder with Ctrl")
        << Clicks{{1, none}, {0, ctrl}} << QStringList{"/docs", "/a.txt"} << false << true;
    QTest::newRow("a range with Shift") << Clicks{{0, none}, {2, shift}}
                                        << QStringList{"/docs", "/a.txt", "/b.txt"} << true << true;
    // The row taken out is no longer the one "Editar" works on: the one left is.
    QTest::newRow("Ctrl takes one out again")
        << Clicks{{0, none}, {1, ctrl}, {1, ctrl}} << QStringList{"/docs"} << false << true;
}

void tst_RemoteBrowserView::commandsFollowTheSelectedSet()
{
    QFETCH(Clicks, clicks);
    QFETCH(QStringList, selected);
    QFETCH(bool, edit);
    QFETCH(bool, download);
    WindowFixture f;
    f.server.addFolder("/docs");
    f.server.addFile("/a.txt", "a");
    f.server.addFile("/b.txt", "b");
    connectTo(f);
    for (const auto &[row, modifiers] : clicks)
        QTest::mouseClick(table(f)->viewport(), Qt::LeftButton, Qt::KeyboardModifiers(modifiers),
                          cell(f, row, 0));
    // The set has no order the test relies on, so both lists are sorted before comparing. The data
    // rows can then name the paths in reading order.
    QStringList got = f.model->selectedPaths();
    got.sort();
    selected.sort();
    QCOMPARE(got, selected);
    // "Editar" works on the current row alone, "Descargar" on the whole set.
    QCOMPARE(f.find<QAction>("editAction")->isEnabled(), edit);
    QCOMPARE(f.find<QAction>("downloadAction")->isEnabled(), download);
}

void tst_RemoteBrowserView::percentText_data()
{
    // The share is cut, not rounded: 2 of 3 is 66.67 and gives 66. More bytes than announced are
    // not capped either, so 5 of 4 gives 125, which can happen when a file grows during its
    // transfer.
    QTest::addColumn<quint64>("completed");
    QTest::addColumn<quint64>("total");
    QTest::addColumn<qint64>("percent");
    QTest::newRow("1 of 3") << quint64(1) << quint64(3) << qint64(33);
    QTest::newRow("2 of 3") << quint64(2) << quint64(3) << qint64(66);
    QTest::newRow("3 of 3") << quint64(3) << quint64(3) << qint64(100);
    QTest::newRow("more than the total") << quint64(5) << quint64(4) << qint64(125);
}

void tst_RemoteBrowserView::percentText()
{
    QFETCH(quint64, completed);
    QFETCH(quint64, total);
    QFETCH(qint64, percent);
    // QCOMPARE needs both sides to have the same type, so the column is qint64 like the function's
    // result.
    QCOMPARE(TransferStatusBar::percent(completed, total), percent);
}

void tst_RemoteBrowserView::transferInTheStatusBar()
{
    // The activity is put into the model by hand, so the bar can be checked with exact numbers and
    // without a running transfer. The three states are a known total, an unknown total, and no
    // activity.
    WindowFixture f;
    connectTo(f);
    auto *spinner = f.find<QProgressBar>("transferSpinner");
    auto *progress = f.find<QProgressBar>("transferProgress");
    auto *percent = f.find<QLabel>("transferPercent");
    auto *status = f.find<QLabel>("statusText");
    QVERIFY(status->isVisible());
    // The last two values are the bytes done and the total: 2 of 3 shows as 66 %. While an
    // activity is set, the ordinary status text gives way to the transfer's widgets.
    TabModelTestAccess::setActivity(
        *f.model, TransferActivity{QUuid::createUuid(), "a.bin", Direction::download, 2, 3});
    QVERIFY(!status->isVisible());
    QVERIFY(progress->isVisible() && !spinner->isVisible());
    QCOMPARE(progress->width(), 150);
    QCOMPARE(percent->text(), QStringLiteral("66 %"));
    QCOMPARE(f.find<QLabel>("transferName")->text(), QStringLiteral("a.bin"));
    QCOMPARE(f.find<QLabel>("transferDirectionIcon")->accessibleName(),
             QStringLiteral("Descargando"));
    // A total of zero is treated like a missing one. Neither allows a percentage, so the spinner
    // replaces both the bar and the number.
    for (const std::optional<quint64> unknown :
         {std::optional<quint64>(0), std::optional<quint64>()}) {
        TabModelTestAccess::setActivity(
            *f.model, TransferActivity{QUuid::createUuid(), "b", Direction::upload, 7, unknown});
        QVERIFY(spinner->isVisible());
        QVERIFY(!progress->isVisible() && !percent->isVisible());
        QCOMPARE(f.find<QLabel>("transferDirectionIcon")->accessibleName(),
                 QStringLiteral("Subiendo"));
    }
    // A job counts its files in words: one file is "archivo".
    for (const auto &[files, text] :
         {std::pair{quint64(1), QStringLiteral("0 de 1 archivo · 0 %")},
          std::pair{quint64(1204),
                    QStringLiteral("0 de %1 archivos · 0 %").arg(QLocale().toString(1204))}}) {
        // With the file counts set, the label shows files and percentage together. The percentage
        // still comes from the bytes, 0 of 10, and not from the files.
        TransferActivity job{QUuid::createUuid(), "fotos", Direction::upload, 0, 10};
        job.filesDone = 0;
        job.filesTotal = files;
        // The expected number is formatted with QLocale in the test too, so 1204 matches whatever
        // grouping the machine's locale uses.
        TabModelTestAccess::setActivity(*f.model, job);
        QCOMPARE(percent->text(), text);
    }
    // Clearing the activity must bring the status text back with the model's current status, not
    // the text it had before the transfer.
    TabModelTestAccess::setActivity(*f.model, std::nullopt);
    QVERIFY(status->isVisible() && !spinner->isVisible());
    QCOMPARE(status->text(), f.model->status());
}

void tst_RemoteBrowserView::overlayHiddenWhileBusy()
{
    WindowFixture f;
    // The file spans three chunks, so it takes several reads and the transfer is still unfinished
    // when the first one is held.
    f.server.addFile("/f.bin", QByteArray(3 * SFTPService::chunkSize, 'x'));
    connectTo(f);
    auto *overlay = f.find<QWidget>("emptyFolderOverlay");
    QVERIFY(!overlay->isVisible());
    // No name contains this text, so the table has no rows although the folder holds a file. The
    // overlay depends on the rows shown, not on the folder's contents.
    QTest::keyClicks(f.find<QLineEdit>("searchField"), "nada");
    QVERIFY(overlay->isVisible());
    QCOMPARE(f.find<QLabel>("emptyFolderTitle")->text(), QStringLiteral("Carpeta vacía"));
    QTemporaryDir local;
    f.panels.downloadAnswers.enqueue(local.filePath("f.bin"));
    // The hold is set before the download starts; set afterwards, the first read could already
    // have passed. The answer for the save dialog is queued beforehand for the same reason.
    f.server.holdNextRead();
    f.model->download(f.model->items().constFirst());
    QVERIFY(f.server.waitUntilHeld(5000));
    QVERIFY(QTest::qWaitFor([&] { return f.model->isBusy(); }));
    // The search text still matches nothing here, so being busy is the one thing that hides the
    // overlay. Once the read is released and the model settles, the same empty table shows it
    // again.
    QVERIFY(!overlay->isVisible());
    f.server.release();
    QVERIFY(waitUntilSettled(*f.model));
    QVERIFY(overlay->isVisible());
}

void tst_RemoteBrowserView::tableShowsSizesDatesAndIcons()
{
    WindowFixture f;
    // Each entry gives name, long text, size, mode and modification time. The modes are octal;
    // 040755 marks a directory and 0100644 a regular file. Empty braces stand for a value the
    // server did not send, which the table must tell apart from zero.
    f.server.setListing("/", {{"docs", "drwxr-xr-x", 4096, 040755, 1700000000},
                              {"a.txt", "-rw-r--r--", 1500, 0100644, {}},
                              {"sin-tamaño", "-rw-r--r--", {}, 0100644, 1700000000}});
    connectTo(f);
    FileTableModel *rows = table(f)->rows();
    QCOMPARE(rows->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
             QStringLiteral("Nombre"));
    QCOMPARE(rows->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(),
             QStringLiteral("Tamaño"));
    QCOMPARE(rows->headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(),
             QStringLiteral("Modificado"));
    QCOMPARE(rows->index(0, 0).data().toString(), QStringLiteral("docs"));
    QCOMPARE(rows->index(0, 1).data().toString(), QStringLiteral("—")); // a folder has no size
    // Formatted through the same QLocale and local time zone as the table, so the check holds on
    // machines with other settings.
    QCOMPARE(rows->index(0, 2).data().toString(),
             QLocale().toString(QDateTime::fromSecsSinceEpoch(1700000000).toLocalTime(),
                                QLocale::ShortFormat));
    // SI units count in thousands, so 1500 bytes read as 1.5 kB, with the locale's decimal sign.
    QCOMPARE(rows->index(1, 1).data().toString(),
             QLocale().formattedDataSize(1500, 1, QLocale::DataSizeSIFormat));
    QCOMPARE(rows->index(1, 2).data().toString(), QStringLiteral("—"));
    // A missing size and a missing date show the same dash as a folder's size. Showing 0 would
    // claim an empty file.
    QCOMPARE(rows->index(2, 1).data().toString(), QStringLiteral("—"));
    QVERIFY(!rows->index(0, 0).data(Qt::DecorationRole).value<QIcon>().isNull());
    QCOMPARE(rows->index(1, 0).data(Qt::AccessibleTextRole).toString(), QStringLiteral("a.txt"));
    // Sizes beyond what the formatter takes show as the largest it takes.
    RemoteItem huge{"h", "/h", false, std::numeric_limits<quint64>::max(), {}};
    QCOMPARE(FileTableModel::sizeText(huge),
             QLocale().formattedDataSize(std::numeric_limits<qint64>::max(), 1,
                                         QLocale::DataSizeSIFormat));
}

void tst_RemoteBrowserView::doubleClickOpensOnlyFromTheName()
{
    WindowFixture f;
    f.server.addFolder("/docs");
    f.server.addFile("/a.txt", "a");
    connectTo(f);
    // Column 1 is the size. The pause gives a wrongly started download time to reach its dialog
    // before the list of proposed names is checked.
    doubleClick(f, 1, 1);
    QTest::qWait(100);
    QVERIFY(f.panels.proposedNames.isEmpty());
    doubleClick(f, 1, 0);
    QCOMPARE(f.panels.proposedNames, QStringList{"a.txt"}); // the download's dialog
    doubleClick(f, 0, 0);
    QVERIFY(QTest::qWaitFor([&] { return f.model->currentPath() == "/docs"; }));
    // A single history entry shows that the double click loaded the folder once, although it
    // consists of two presses and two releases.
    QCOMPARE(f.model->history(), QStringList{"/"});
}

void tst_RemoteBrowserView::searchFiltersAtEveryKeystroke()
{
    WindowFixture f;
    // The names are chosen so that each further letter removes a row. "a" matches alfa, beta and
    // Alcázar; "al" drops beta; "alf" leaves alfa.txt alone. Alcázar also shows that case is
    // ignored, and .oculto stays out until hidden files are shown.
    for (const char *name : {"alfa.txt", "beta.txt", "Alcázar.md", ".oculto"})
        f.server.addFile(QStringLiteral("/") + QString::fromUtf8(name), "x");
    connectTo(f);
    auto *search = f.find<QLineEdit>("searchField");
    QCOMPARE(table(f)->model()->rowCount(), 3);
    QTest::keyClick(search, 'a');
    // Keys are sent one at a time and the count is read right after each, without waiting: the
    // filter has to be applied within the key event.
    QCOMPARE(f.model->searchText(), QStringLiteral("a"));
    QCOMPARE(table(f)->model()->rowCount(), 3);
    QTest::keyClick(search, 'l');
    QCOMPARE(table(f)->model()->rowCount(), 2);
    QTest::keyClick(search, 'f');
    QCOMPARE(table(f)->model()->rowCount(), 1);
    search->clear();
    QCOMPARE(table(f)->model()->rowCount(), 3);
    QTest::mouseClick(f.find<QCheckBox>("showHiddenCheckBox"), Qt::LeftButton);
    QVERIFY(f.model->showHiddenFiles());
    QCOMPARE(table(f)->model()->rowCount(), 4);
}

void tst_RemoteBrowserView::dropOfThreeFilesIsOneUpload()
{
    WindowFixture f;
    connectTo(f);
    QTemporaryDir local;
    QList<QUrl> urls;
    // The file is closed by its destructor at the end of each round, so its bytes are on disk
    // before the drop is sent.
    for (const char *name : {"uno.txt", "dos.txt", "tres.txt"}) {
        QFile file(local.filePath(QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(name);
        urls << QUrl::fromLocalFile(file.fileName());
    }
    QMimeData data;
    data.setUrls(urls);
    QWidget *target = table(f)->viewport();
    // Drag events are built by hand and sent to the viewport, which is where an item view receives
    // them. The enter event must come first: accepting it is what marks the table as a drop
    // target.
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(target, &enter);
    QVERIFY(enter.isAccepted());
    QVERIFY(table(f)->isDropTarget());
    // Leaving without dropping must clear the mark. The same enter event is then sent again to
    // start the drag that ends in a drop.
    QDragLeaveEvent leave;
    QApplication::sendEvent(target, &leave);
    QVERIFY(!table(f)->isDropTarget());
    QApplication::sendEvent(target, &enter);
    // The log so far is remembered, so that the listing made while connecting is not counted among
    // the requests of the drop.
    const QStringList before = f.server.log();
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(target, &drop);
    QVERIFY(!table(f)->isDropTarget());
    QVERIFY(waitUntilSettled(*f.model));
    QVERIFY(QTest::qWaitFor([&] { return f.model->items().size() == 3; }));
    const QStringList requests = f.server.log().mid(before.size());
    // One replace request per file. With three separate uploads there would be three listings
    // after them, so the single one shows that the files travelled together.
    QCOMPARE(requests.filter("replace ").size(), 3);
    QCOMPARE(requests.filter("list ").size(), 1); // one relisting: one upload call
    // Uploads keep the order of the dropped list: uno.txt comes before tres.txt.
    QVERIFY(requests.indexOf(QRegularExpression("replace .* /uno.txt")) <
            requests.indexOf(QRegularExpression("replace .* /tres.txt")));
}

void tst_RemoteBrowserView::newFolderSheet()
{
    WindowFixture f;
    connectTo(f);
    // The sheet opens without blocking, so the test can go on and look it up. It is used twice to
    // show that the text of the first visit does not return in the second.
    f.find<QAction>("newFolderAction")->trigger();
    auto *sheet = f.openDialog<NameSheet>("nameSheet");
    QVERIFY(sheet);
    QCOMPARE(sheet->windowTitle(), QStringLiteral("Nueva carpeta"));
    auto *field = sheet->findChild<QLineEdit *>("nameField");
    auto *accept = sheet->findChild<QPushButton *>("acceptButton");
    QCOMPARE(field->text(), QString());
    QCOMPARE(field->placeholderText(), QStringLiteral("Nombre"));
    QCOMPARE(field->width(), 340);
    QVERIFY(!accept->isEnabled());
    QTest::keyClicks(field, "nueva");
    QVERIFY(accept->isEnabled());
    QTest::keyClick(field, Qt::Key_Return);
    // The folder appears in the model only after the server has created it and the listing has
    // been read again. The sheet closes on its own, so that is awaited separately.
    QVERIFY(QTest::qWaitFor([&] { return f.model->items().size() == 1; })); // created, relisted
    QVERIFY(QTest::qWaitFor([&] { return !f.openDialog<NameSheet>("nameSheet"); }));

    // Blanks enable "Aceptar"; the model then creates nothing.
    f.find<QAction>("newFolderAction")->trigger();
    sheet = f.openDialog<NameSheet>("nameSheet");
    QCOMPARE(sheet->findChild<QLineEdit *>("nameField")->text(), QString());
    QTest::keyClicks(sheet->findChild<QLineEdit *>("nameField"), "   ");
    QVERIFY(sheet->findChild<QPushButton *>("acceptButton")->isEnabled());
    // Comparing the whole log shows that not even a listing was requested. The pause gives a
    // wrongly sent request time to arrive.
    const QStringList before = f.server.log();
    QTest::mouseClick(sheet->findChild<QPushButton *>("acceptButton"), Qt::LeftButton);
    QTest::qWait(100);
    QCOMPARE(f.server.log(), before);
}

void tst_RemoteBrowserView::newFileSheet()
{
    WindowFixture f;
    f.server.addFile("/a.txt", "a");
    connectTo(f);
    // The first round creates b.txt, which makes two entries; the second types the name that
    // already exists. The order matters, as the field must be empty again after the successful
    // round.
    for (const auto &[typed, error] : {std::pair{"b.txt", false}, std::pair{"a.txt", true}}) {
        f.find<QAction>("newFileAction")->trigger();
        auto *sheet = f.openDialog<NameSheet>("nameSheet");
        QVERIFY(sheet);
        QCOMPARE(sheet->windowTitle(), QStringLiteral("Nuevo archivo"));
        auto *field = sheet->findChild<QLineEdit *>("nameField");
        QCOMPARE(field->text(), QString());
        QTest::keyClicks(field, typed);
        QTest::keyClick(field, Qt::Key_Return);
        if (error) {
            // An existing file is left as it is, and the user is told.
            QVERIFY(QTest::qWaitFor([&] { return f.model->errorMessage().has_value(); }));
            // Dismisses the message, so that no error is left standing when the loop ends.
            f.model->setErrorMessage(std::nullopt);
        } else {
            QVERIFY(QTest::qWaitFor([&] { return f.model->items().size() == 2; }));
        }
    }
    // A new file is created with no content, which is different from a missing one: the optional
    // is set and holds an empty array.
    QCOMPARE(f.server.file("/b.txt"), std::optional<QByteArray>(""));
    QCOMPARE(f.server.file("/a.txt"), std::optional<QByteArray>("a"));
}

// The row menu copies the selected rows' paths and links, one per line; a link opens the same
// server, user and entry again.
void tst_RemoteBrowserView::pathsAndLinksCopied()
{
    WindowFixture f;
    f.server.addFolder("/mis documentos");
    f.server.addFile("/mis documentos/café #1.txt", "c");
    f.server.addFile("/mis documentos/b.txt", "b");
    connectTo(f, "/mis documentos");
    // The selection is set in the model directly. The set gives the rows to copy and their order,
    // and setSelection then names the current row, which has to belong to the set.
    f.model->setSelectedPaths({"/mis documentos/b.txt", "/mis documentos/café #1.txt"});
    f.model->setSelection(QStringLiteral("/mis documentos/b.txt"));
    QMap<QString, bool> states = menuStates(f);
    QVERIFY(states.value("Copiar ruta") && states.value("Copiar enlace"));
    f.find<QAction>("copyPathMenuAction")->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(),
             QStringLiteral("/mis documentos/b.txt\n/mis documentos/café #1.txt"));
    f.find<QAction>("copyLinkMenuAction")->trigger();
    const QStringList links = QGuiApplication::clipboard()->text().split(u'\n');
    // In a URL a space and a # cannot stand as they are: the # would start a fragment and cut the
    // path after "café ". They become %20 and %23, and é becomes its two UTF-8 bytes, %C3%A9.
    // Parsing the link must give back the original path.
    QCOMPARE(links, (QStringList{"sftp://ana@memoria:22/mis%20documentos/b.txt",
                                 "sftp://ana@memoria:22/mis%20documentos/caf%C3%A9%20%231.txt"}));
    QCOMPARE(SftpUrl::parse(links.last()).value().path,
             QStringLiteral("/mis documentos/café #1.txt"));
}

// F4 and the "Archivo" menu open a terminal in the folder shown; the row menu in the folder of
// its row, or in the folder shown below the rows; a file has none.
void tst_RemoteBrowserView::terminalOpensInTheFolder()
{
    WindowFixture f;
    f.server.addFolder("/srv");
    f.server.addFolder("/srv/www");
    f.server.addFile("/srv/a.txt", "a");
    connectTo(f, "/srv");
    // Each entry in terminals is the argument list of one launch, and its last argument is the
    // command to run on the server. An empty string means that nothing was opened.
    const auto openedIn = [&] {
        return f.workspace.terminals.isEmpty() ? QString() : f.workspace.terminals.last().last();
    };
    f.find<QAction>("openTerminalAction")->trigger();
    QCOMPARE(openedIn(), TerminalCommand::remoteCommand("/srv"));
    // These are ssh's options: a terminal is forced with -t, then come port and user. The "--"
    // ends the options, so nothing after it can be read as one.
    QCOMPARE(f.workspace.terminals.last().mid(1, 6),
             (QStringList{"-t", "-p", "22", "-l", "ana", "--"}));
    QCOMPARE(f.find<QAction>("openTerminalAction")->shortcut(), QKeySequence(Qt::Key_F4));

    // No row is selected in this test, so the command has to take its folder from the row under
    // the menu.
    const QModelIndex folderRow = table(f)->model()->index(0, 0); // folders first
    QPointer<QMenu> menu =
        f.openMenu(table(f)->viewport(), table(f)->visualRect(folderRow).center());
    QVERIFY(menu);
    f.find<QAction>("terminalMenuAction")->trigger();
    menu->close();
    QCOMPARE(openedIn(), TerminalCommand::remoteCommand("/srv/www"));

    const QModelIndex fileRow = table(f)->model()->index(1, 0);
    menu = f.openMenu(table(f)->viewport(), table(f)->visualRect(fileRow).center());
    QVERIFY(!f.find<QAction>("terminalMenuAction")->isEnabled());
    menu->close();
    // Two rows fill the top of the table, so a point five pixels above the bottom edge is below
    // them. The folder shown is then used, which is why the command is enabled again after being
    // off for the file.
    menu = f.openMenu(table(f)->viewport(), QPoint(5, table(f)->viewport()->height() - 5));
    QVERIFY(f.find<QAction>("terminalMenuAction")->isEnabled());
    f.find<QAction>("terminalMenuAction")->trigger();
    menu->close();
    QCOMPARE(openedIn(), TerminalCommand::remoteCommand("/srv"));
}

void tst_RemoteBrowserView::renameSheetAndItsInput()
{
    WindowFixture f;
    f.server.addFile("/a.txt", "a");
    connectTo(f);
    select(f, 0);
    // Goes through the row menu the first time, which covers the route from menu to sheet; the
    // later sheets are opened by calling the view directly.
    QVERIFY(f.choose(f.openMenu(table(f)->viewport(), cell(f, 0, 0)), "renameMenuAction"));
    auto *sheet = f.openDialog<NameSheet>("nameSheet");
    QVERIFY(sheet);
    QCOMPARE(sheet->windowTitle(), QStringLiteral("Cambiar nombre"));
    auto *field = sheet->findChild<QLineEdit *>("nameField");
    QCOMPARE(field->text(), QStringLiteral("a.txt"));
    field->selectAll();
    QTest::keyClicks(field, "b.txt");
    // Cancelled: nothing happens, and the typed text stays for the next sheet.
    QTest::keyClick(field, Qt::Key_Escape);
    QVERIFY(QTest::qWaitFor([&] { return !f.openDialog<NameSheet>("nameSheet"); }));
    QCOMPARE(f.server.file("/a.txt"), std::optional<QByteArray>("a"));
    auto *view = qobject_cast<RemoteBrowserView *>(f.screen());
    // Creating a folder shares the name sheet with renaming, so the text typed into the cancelled
    // rename must not appear here.
    view->askNewFolder(); // empties it, as the toolbar does
    sheet = f.openDialog<NameSheet>("nameSheet");
    QCOMPARE(sheet->findChild<QLineEdit *>("nameField")->text(), QString());
    sheet->reject();

    view->askRename();
    sheet = f.openDialog<NameSheet>("nameSheet");
    field = sheet->findChild<QLineEdit *>("nameField");
    field->selectAll();
    // The leading space is deliberate: a name from the user is sent as typed, not trimmed, so the
    // server ends up with a file whose name starts with a space.
    QTest::keyClicks(field, " c.txt");
    QTest::mouseClick(sheet->findChild<QPushButton *>("acceptButton"), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return f.server.file("/ c.txt").has_value(); }));

    // With nothing selected: an empty field, and the model changes nothing.
    QVERIFY(QTest::qWaitFor([&] { return !f.model->selection(); }));
    view->askRename();
    sheet = f.openDialog<NameSheet>("nameSheet");
    QCOMPARE(sheet->findChild<QLineEdit *>("nameField")->text(), QString());
    sheet->reject();
}

void tst_RemoteBrowserView::deleteConfirmation()
{
    WindowFixture f;
    f.server.addFile("/notes.txt", "n");
    connectTo(f);
    auto *view = qobject_cast<RemoteBrowserView *>(f.screen());
    // Called with nothing selected: the question cannot name an entry and uses its general form,
    // and confirming must leave the server's file alone.
    view->askDelete();
    auto *box = f.openDialog<QMessageBox>("deleteConfirmation");
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("¿Eliminar este elemento?"));
    QCOMPARE(box->informativeText(), QStringLiteral("Esta operación no se puede deshacer."));
    QTest::mouseClick(box->findChild<QPushButton *>("confirmDeleteButton"), Qt::LeftButton);
    QTest::qWait(100);
    QVERIFY(f.server.file("/notes.txt"));

    select(f, 0);
    view->askDelete();
    box = f.openDialog<QMessageBox>("deleteConfirmation");
    QCOMPARE(box->text(), QStringLiteral("¿Eliminar notes.txt?"));
    // Escape must act as cancelling. The pause lets a wrongly started deletion show before the
    // file is looked up.
    QTest::keyClick(box, Qt::Key_Escape); // "Cancelar"
    QTest::qWait(100);
    QVERIFY(f.server.file("/notes.txt"));
    view->askDelete();
    box = f.openDialog<QMessageBox>("deleteConfirmation");
    QTest::mouseClick(box->findChild<QPushButton *>("confirmDeleteButton"), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return !f.server.file("/notes.txt"); }));
}

void tst_RemoteBrowserView::folderDeleteSaysWhatGoesWithIt_data()
{
    QTest::addColumn<int>("files");
    QTest::addColumn<QString>("question");
    // The wording has three forms: nothing inside, one entry, and several. The empty folder is
    // asked about like a file, without a count.
    QTest::newRow("empty") << 0 << QStringLiteral("¿Eliminar fotos?");
    QTest::newRow("one") << 1 << QStringLiteral("¿Eliminar «fotos» y el elemento que contiene?");
    // Grouped as the locale groups it.
    QTest::newRow("many")
        << 1203
        << QStringLiteral("¿Eliminar «fotos» y sus %1 elementos?").arg(QLocale().toString(1204));
}

void tst_RemoteBrowserView::folderDeleteSaysWhatGoesWithIt()
{
    QFETCH(int, files);
    QFETCH(QString, question);
    WindowFixture f;
    f.server.addFolder("/fotos");
    // With more than one file, the first goes into /fotos and the rest into /fotos/viaje. The
    // count must cover the whole tree and include the inner folder: 1203 files and one folder make
    // the 1204 in the question.
    if (files > 1)
        f.server.addFolder("/fotos/viaje");
    for (int i = 0; i < files; ++i)
        f.server.addFile(QStringLiteral("%1/%2.jpg").arg(i == 0 ? "/fotos" : "/fotos/viaje").arg(i),
                         "j");
    connectTo(f);
    select(f, 0);
    f.find<QAction>("deleteMenuAction")->trigger();
    // What the folder holds is counted on the server first, so the dialog appears some time after
    // the action; deleting a folder has no immediate question to read.
    QVERIFY(QTest::qWaitFor([&] { return f.openDialog<QMessageBox>("deleteConfirmation"); }));
    auto *box = f.openDialog<QMessageBox>("deleteConfirmation");
    QCOMPARE(box->text(), question);
    // What was counted goes, even if the selection moved meanwhile.
    f.model->setSelection(std::nullopt);
    QTest::mouseClick(box->findChild<QPushButton *>("confirmDeleteButton"), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return !f.server.hasFolder("/fotos"); }));
    // No file of the tree may remain, including those in the inner folder.
    QVERIFY(f.server.files().isEmpty());
    QVERIFY(QTest::qWaitFor([&] { return f.model->items().isEmpty(); }));
}

void tst_RemoteBrowserView::severalRowsAreDeletedTogether_data()
{
    // The gesture is applied after a plain click on a.txt. The current column is the row that
    // single-entry commands would use: the last one clicked or reached, while Ctrl+A leaves it on
    // a.txt.
    QTest::addColumn<QString>("gesture");
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("question");
    QTest::newRow("Ctrl+click") << "ctrl" << QStringList{"/a.txt", "/c.txt"} << "/c.txt"
                                << "¿Eliminar 2 elementos?";
    QTest::newRow("Shift+click") << "shift" << QStringList{"/a.txt", "/b.txt", "/c.txt"} << "/c.txt"
                                 << "¿Eliminar 3 elementos?";
    QTest::newRow("Shift+Down") << "shift-down" << QStringList{"/a.txt", "/b.txt"} << "/b.txt"
                                << "¿Eliminar 2 elementos?";
    // The question keeps the two numbers apart: four selected entries, and the two files that go
    // with /docs.
    QTest::newRow("Ctrl+A, a folder among them")
        << "all" << QStringList{"/docs", "/a.txt", "/b.txt", "/c.txt"} << "/a.txt"
        << "¿Eliminar 4 elementos y los 2 que contienen?";
}

void tst_RemoteBrowserView::severalRowsAreDeletedTogether()
{
    QFETCH(QString, gesture);
    QFETCH(QStringList, selected);
    QFETCH(QString, current);
    QFETCH(QString, question);
    WindowFixture f;
    f.server.addFolder("/docs");
    f.server.addFile("/docs/1.txt", "1");
    f.server.addFile("/docs/2.txt", "2");
    for (const char *name : {"/a.txt", "/b.txt", "/c.txt"})
        f.server.addFile(name, "x");
    connectTo(f);
    // Rows: docs, a.txt, b.txt, c.txt.
    select(f, 1);
    table(f)->setFocus();
    if (gesture == "ctrl")
        QTest::mouseClick(table(f)->viewport(), Qt::LeftButton, Qt::ControlModifier, cell(f, 3, 0));
    else if (gesture == "shift")
        QTest::mouseClick(table(f)->viewport(), Qt::LeftButton, Qt::ShiftModifier, cell(f, 3, 0));
    else if (gesture == "shift-down")
        QTest::keyClick(table(f), Qt::Key_Down, Qt::ShiftModifier);
    else
        QTest::keyClick(table(f), Qt::Key_A, Qt::ControlModifier);
    QStringList paths = f.model->selectedPaths();
    paths.sort();
    selected.sort();
    QCOMPARE(paths, selected);
    QCOMPARE(f.model->selection(), std::optional<QString>(current));

    f.find<QAction>("deleteMenuAction")->trigger();
    QVERIFY(QTest::qWaitFor([&] { return f.openDialog<QMessageBox>("deleteConfirmation"); }));
    auto *box = f.openDialog<QMessageBox>("deleteConfirmation");
    QCOMPARE(box->text(), question);
    QTest::mouseClick(box->findChild<QPushButton *>("confirmDeleteButton"), Qt::LeftButton);
    // The model lists the top level, which starts with four rows, so each selected path removes
    // exactly one. The files inside /docs do not count here.
    QVERIFY(QTest::qWaitFor([&] { return f.model->items().size() == 4 - selected.size(); }));
    // Exactly the selected entries went, a folder with what it held.
    QStringList left;
    // Builds the expected remainder from the selection. section('/', 0, -2) cuts the last part, so
    // "/docs/1.txt" gives "/docs" and is left out when that folder was selected; "/a.txt" gives an
    // empty string, which no selection contains. The list is written in sorted order to match
    // files.
    for (const QString path : {"/a.txt", "/b.txt", "/c.txt", "/docs/1.txt", "/docs/2.txt"})
        if (!selected.contains(path) && !selected.contains(path.section('/', 0, -2)))
            left.append(path);
    QStringList files = f.server.files();
    files.sort();
    QCOMPARE(files, left);
}

void tst_RemoteBrowserView::editStatusLineTakesNoSpaceWhenEmpty()
{
    WindowFixture f;
    f.server.addFile("/a.txt", "a");
    connectTo(f);
    auto *line = f.find<QWidget>("editStatusView");
    // The line is hidden, not just blank, so the layout gives its height to the table.
    QVERIFY(!line->isVisible());
    // An editor path has to be set before the edit action is triggered, as the test then expects
    // the file to be opened and the line to appear.
    f.settings.setValue("externalEditorPath", "/usr/bin/editor");
    select(f, 0);
    f.find<QAction>("editAction")->trigger();
    QVERIFY(QTest::qWaitFor([&] { return line->isVisible(); }));
    QCOMPARE(f.find<QLabel>("editStatusText")->text(),
             QStringLiteral("Editando a.txt · subida automática al guardar"));
}

void tst_RemoteBrowserView::untouchedRenameKeepsTheNameBytes()
{
    WindowFixture f;
    // The byte E9 followed by a full stop is not valid UTF-8, so it has no character of its own.
    // RemoteName keeps it inside the QString, and the same string finds the file on the server.
    const QString raw = RemoteName::fromBytes("caf\xE9.txt");
    f.server.addFile("/" + raw, "c");
    connectTo(f);
    auto *view = qobject_cast<RemoteBrowserView *>(f.screen());
    select(f, 0);
    const auto renames = [&] { return f.server.log().filter("rename "); };

    // Shown as the user reads it; Return without a change renames nothing.
    view->askRename();
    auto *sheet = f.openDialog<NameSheet>("nameSheet");
    auto *field = sheet->findChild<QLineEdit *>("nameField");
    // For display the byte becomes the replacement character U+FFFD. That text can no longer be
    // turned back into E9, so sending it as the new name would change the name although the user
    // typed nothing.
    QCOMPARE(field->text(), QStringLiteral("caf\uFFFD.txt"));
    QTest::keyClick(field, Qt::Key_Return);
    QTest::qWait(100);
    QCOMPARE(renames(), QStringList());
    QCOMPARE(f.model->errorMessage(), std::nullopt);
    QVERIFY(f.server.file("/" + raw));

    // A real change goes from the name's own bytes.
    view->askRename();
    field = f.openDialog<NameSheet>("nameSheet")->findChild<QLineEdit *>("nameField");
    field->selectAll();
    QTest::keyClicks(field, "cafe.txt");
    QTest::keyClick(field, Qt::Key_Return);
    QVERIFY(QTest::qWaitFor([&] { return f.server.file("/cafe.txt").has_value(); }));
    // The source of the rename is the raw name, not the text shown in the field; with the
    // replacement character the server would not find the file.
    QCOMPARE(renames(), QStringList{"rename /" + raw + " /cafe.txt"});

    // The same name, typed: nothing is sent, no error.
    QVERIFY(waitUntilSettled(*f.model));
    QVERIFY(QTest::qWaitFor([&] { return f.model->items().size() == 1; }));
    select(f, 0);
    view->askRename();
    QTest::keyClick(f.openDialog<NameSheet>("nameSheet")->findChild<QLineEdit *>("nameField"),
                    Qt::Key_Return);
    QTest::qWait(100);
    // Still the one rename from before: accepting the name as it stands sends no second request.
    QCOMPARE(renames().size(), 1);
    QCOMPARE(f.model->errorMessage(), std::nullopt);
}

void tst_RemoteBrowserView::longTextsNeverWidenTheWindow()
{
    WindowFixture f;
    connectTo(f);
    auto *bar = f.find<QWidget>("transferStatusBar");
    auto *sidebar = f.find<QSplitter>("browserSplit")->widget(0);
    // The widths are taken before any long text appears and serve as the reference for the later
    // checks.
    const int sidebarWidth = sidebar->width();
    const QString longName = QString(200, u'n') + ".txt";
    TabModelTestAccess::setActivity(
        *f.model, TransferActivity{QUuid::createUuid(), "a.txt", Direction::upload, 0, 1000});
    QApplication::processEvents();
    // Measured with a short name but the same byte counts as below, so that a difference comes
    // from the name alone. Events are processed first, since layouts update through posted events.
    const int barWidth = bar->minimumSizeHint().width();

    TabModelTestAccess::setActivity(
        *f.model, TransferActivity{QUuid::createUuid(), longName, Direction::upload, 0, 1000});
    QApplication::processEvents();
    // Fifty pixels of slack are allowed. Unshortened, a name of 204 characters would need far
    // more, so the check still catches a label that asks for its full width.
    QVERIFY(bar->minimumSizeHint().width() <= barWidth + 50);
    QCOMPARE(sidebar->width(), sidebarWidth);
    auto *name = f.find<ElidedLabel>("transferName");
    // The label keeps the full text and gives the shortened one separately through shownText(), so
    // reading text() loses nothing.
    QCOMPARE(name->text(), longName);
    QCOMPARE(name->toolTip(), longName);
    QVERIFY(name->shownText().contains(u'…'));
    QVERIFY(name->shownText().size() < longName.size());

    TabModelTestAccess::setActivity(*f.model, std::nullopt);
    // A failure with a 300-character message puts a long text into the bar by another route. The
    // message itself is dismissed before measuring.
    TabModelTestAccess::present(*f.model, Error(Error::Domain::File, 0, QString(300, u'e')));
    f.model->setErrorMessage(std::nullopt);
    QApplication::processEvents();
    QVERIFY(bar->minimumSizeHint().width() <= barWidth + 50);

    // The edit line: a long message is shortened too, and read whole by assistive tools.
    f.settings.setValue("externalEditorPath", "/usr/bin/editor");
    const QString longFile = QString(180, u'x') + ".txt";
    f.server.addFile("/" + longFile, "x");
    f.model->refresh();
    QVERIFY(QTest::qWaitFor([&] { return f.model->items().size() == 1; }));
    select(f, 0);
    f.model->editSelected();
    auto *edit = f.find<ElidedLabel>("editStatusText");
    // Editing starts with a download, so the line gets its text only after a while.
    QVERIFY(QTest::qWaitFor([&] { return edit->text().contains(longFile); }));
    QApplication::processEvents();
    QVERIFY(f.find<QWidget>("editStatusView")->minimumSizeHint().width() < 400);
    QCOMPARE(sidebar->width(), sidebarWidth);
    QCOMPARE(QAccessible::queryAccessibleInterface(edit)->text(QAccessible::Name), edit->text());
}

void tst_RemoteBrowserView::pathCopiesWhole()
{
    WindowFixture f;
    // Forty parts of thirteen characters, each with its slash, make a path of 560 characters, more
    // than the label can show.
    const QString deep = "/" + QStringList(40, "carpeta-larga").join('/');
    QString folder;
    // Adds each level in turn, parents first: folder grows by one part per round and ends up equal
    // to deep.
    for (const QString &part : deep.split('/', Qt::SkipEmptyParts))
        f.server.addFolder(folder += "/" + part);
    connectTo(f, deep);
    auto *path = f.find<ElidedLabel>("currentPathLabel");
    // Confirms that the path really is shortened on screen; without this, the copy below could
    // pass by taking the visible text.
    QVERIFY(path->shownText() != deep);
    QAction *copy = path->findChild<QAction *>("copyTextAction");
    QVERIFY(copy);
    copy->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), deep);
}

void tst_RemoteBrowserView::dropOfAFolderSendsItsTree()
{
    WindowFixture f;
    connectTo(f);
    QTemporaryDir local;
    // The inner folder vacía has no files, so it shows whether folders are sent for themselves and
    // not merely as the parents of files.
    QVERIFY(QDir(local.path()).mkpath("fotos/2025/vacía"));
    QFile file(local.filePath("fotos/2025/playa.jpg"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("jpg");
    // Closed before the drop, so that the upload reads the written bytes and not an empty file.
    file.close();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(local.filePath("fotos"))});
    QWidget *target = table(f)->viewport();
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(target, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(target, &drop);
    QVERIFY(drop.isAccepted());
    QVERIFY(waitUntilSettled(*f.model));
    QCOMPARE(f.server.file("/fotos/2025/playa.jpg"), std::optional<QByteArray>("jpg"));
    QVERIFY(f.server.hasFolder("/fotos/2025/vacía"));
    // The root gains one entry, the dropped folder, and the status names that folder and not the
    // file inside it.
    QVERIFY(QTest::qWaitFor([&] { return f.model->items().size() == 1; }));
    QCOMPARE(f.model->status(), QStringLiteral("Subido: fotos"));
}

void tst_RemoteBrowserView::dropsThatCanDoNothing_data()
{
    QTest::addColumn<QList<QUrl>>("urls");
    // None of these addresses names a local file, so there is nothing to read and upload, the sftp
    // one included.
    QTest::newRow("web link") << QList<QUrl>{QUrl("https://example.com/a.txt")};
    QTest::newRow("mail") << QList<QUrl>{QUrl("mailto:ana@example.com")};
    QTest::newRow("remote file") << QList<QUrl>{QUrl("sftp://host/a.txt")};
}

void tst_RemoteBrowserView::dropsThatCanDoNothing()
{
    QFETCH(QList<QUrl>, urls);
    WindowFixture f;
    connectTo(f);
    QMimeData data;
    data.setUrls(urls);
    QWidget *target = table(f)->viewport();
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(target, &enter);
    // Refusing the drag at its start lets the platform show that a drop is impossible, and the
    // table must not be highlighted.
    QVERIFY(!enter.isAccepted());
    QVERIFY(!table(f)->isDropTarget());
    const QStringList before = f.server.log();
    // The drop is sent although the drag was refused, so that the drop handler's own check is
    // tested and not just the one on entering.
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(target, &drop);
    QVERIFY(!drop.isAccepted());
    QTest::qWait(50);
    QCOMPARE(f.server.log().mid(before.size()).filter("open "), QStringList());
}

void tst_RemoteBrowserView::dropDuringATransferWaitsItsTurn()
{
    WindowFixture f;
    // Large enough for the download to need the server's reads; the hold on the first one keeps
    // the transfer running for as long as the test needs.
    f.server.addFile("/big.bin", QByteArray(600000, 'b'));
    connectTo(f);
    QTemporaryDir local;
    QFile file(local.filePath("nuevo.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("n");
    file.close();
    // A download held at its first read: a transfer runs.
    f.server.holdNextRead();
    f.panels.downloadAnswers.enqueue(local.filePath("big.bin"));
    f.model->download(f.model->items().constFirst());
    QVERIFY(f.server.waitUntilHeld(5000));
    QVERIFY(f.model->activity());

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(file.fileName())});
    QWidget *target = table(f)->viewport();
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(target, &drop);
    // The drop is accepted although a transfer is running: it joins the queue, raises no error and
    // sends no file yet.
    QVERIFY(drop.isAccepted());
    QCOMPARE(f.model->errorMessage(), std::nullopt);
    QVERIFY(!f.server.file("/nuevo.txt"));
    f.server.release();
    // After the release the download has to finish before the upload gets its turn, hence the
    // longer limit of ten seconds.
    QVERIFY(QTest::qWaitFor([&] { return f.server.file("/nuevo.txt").has_value(); }, 10000));
    QCOMPARE(*f.server.file("/nuevo.txt"), QByteArray("n"));
}

void tst_RemoteBrowserView::transferCanBeCancelled_data()
{
    // Both ways of cancelling run through the same checks; the column chooses between the button
    // and the Escape key in the table.
    QTest::addColumn<bool>("escape");
    QTest::newRow("Cancelar") << false;
    QTest::newRow("Escape in the table") << true;
}

void tst_RemoteBrowserView::transferCanBeCancelled()
{
    QFETCH(bool, escape);
    WindowFixture f;
    f.server.addFile("/big.bin", QByteArray(600000, 'b'));
    connectTo(f);
    auto *cancel = f.find<QPushButton>("cancelTransferButton");
    QVERIFY(!cancel->isVisible());
    // Escape without a transfer does nothing.
    table(f)->setFocus();
    // The status is compared with the one from before the key, so a stray cancel message would be
    // noticed.
    const QString listed = f.model->status();
    QTest::keyClick(table(f), Qt::Key_Escape);
    QCOMPARE(f.model->status(), listed);

    QTemporaryDir local;
    f.server.holdNextRead();
    f.panels.downloadAnswers.enqueue(local.filePath("big.bin"));
    f.model->download(f.model->items().constFirst());
    QVERIFY(f.server.waitUntilHeld(5000));
    QVERIFY(cancel->isVisible());
    QCOMPARE(cancel->text(), QStringLiteral("Cancelar"));
    if (escape)
        QTest::keyClick(table(f), Qt::Key_Escape);
    else
        QTest::mouseClick(cancel, Qt::LeftButton);
    // The cancel is requested while the read is still held. Letting the read go afterwards allows
    // the transfer to end, so the model can settle.
    f.server.release();
    QVERIFY(waitUntilSettled(*f.model));
    QVERIFY(!cancel->isVisible());
    QCOMPARE(f.find<ElidedLabel>("statusText")->text(), QStringLiteral("Cancelado: big.bin"));
    QCOMPARE(f.model->errorMessage(), std::nullopt);
    // The folder chosen for the download must be empty: neither a partial file nor a temporary one
    // may stay behind. Cancelling is also not an error, so no message is shown.
    QVERIFY(QDir(local.path()).isEmpty());
}

void tst_RemoteBrowserView::conflictOffersItsChoices()
{
    WindowFixture f;
    f.server.addFile("/a.txt", "uno");
    connectTo(f);
    f.settings.setValue("externalEditorPath", "/usr/bin/editor");
    select(f, 0);
    f.model->editSelected();
    // The editor is opened after the file has been downloaded. The entry in opened gives the path
    // of the local copy, which the test writes to in place of the editor.
    QVERIFY(QTest::qWaitFor([&] { return !f.workspace.opened.isEmpty(); }));
    auto *overwrite = f.find<QPushButton>("overwriteButton");
    auto *saveAs = f.find<QPushButton>("saveAsButton");
    QVERIFY(!overwrite->isVisible() && !saveAs->isVisible());

    // The server's file changes first and the local copy second, so both sides differ from what
    // was downloaded and neither can simply replace the other.
    f.server.addFile("/a.txt", "de otra persona");
    QFile copy(f.workspace.opened.last().first);
    QVERIFY(copy.open(QIODevice::WriteOnly));
    copy.write("mío");
    copy.close();
    // The clock belongs to the fixture, so time passes without waiting: the scans run at 700 and
    // 2200 milliseconds after the edit. Each scan is awaited before the clock moves again.
    for (auto by : {700, 1500}) {
        f.clock.advance(std::chrono::milliseconds(by));
        QFuture<void> pass = f.model->edits().scan();
        QVERIFY(awaitFinished(pass, 10000));
    }
    QVERIFY(QTest::qWaitFor([&] { return overwrite->isVisible(); }));
    QVERIFY(saveAs->isVisible());
    QCOMPARE(f.find<QLabel>("editStatusText")->text(),
             QStringLiteral("«a.txt» ha cambiado en el servidor desde que lo abriste"));

    // Of the two choices, this one keeps both versions. The sheet starts with the current name,
    // and a new one sends the local text to b.txt while the other person's a.txt stays as it is.
    QTest::mouseClick(saveAs, Qt::LeftButton);
    auto *sheet = f.openDialog<NameSheet>("nameSheet");
    QVERIFY(sheet);
    QCOMPARE(sheet->windowTitle(), QStringLiteral("Guardar como"));
    auto *field = sheet->findChild<QLineEdit *>("nameField");
    QCOMPARE(field->text(), QStringLiteral("a.txt"));
    field->selectAll();
    QTest::keyClicks(field, "b.txt");
    QTest::keyClick(field, Qt::Key_Return);
    QVERIFY(QTest::qWaitFor([&] { return f.server.file("/b.txt").has_value(); }));
    QCOMPARE(*f.server.file("/b.txt"), QByteArray("mío"));
    QCOMPARE(*f.server.file("/a.txt"), QByteArray("de otra persona"));
    // Saving under another name settles the conflict, so its buttons go away.
    QVERIFY(QTest::qWaitFor([&] { return !overwrite->isVisible(); }));
}

// The macro needs just the class declaration above, so a test may still be defined after it. The
// moc file is included at the end because the class with Q_OBJECT is declared in a .cpp file.
QTEST_MAIN(tst_RemoteBrowserView)
// Qt takes a tooltip that looks like markup for markup: a name a server sends must read as it
// is, not in bold or with its tags gone.
void tst_RemoteBrowserView::namesInTooltipsReadAsTheyAre()
{
    // Does what Qt does with a tooltip: text that looks like markup is read as HTML, the rest as
    // it stands. A raw name would lose its tags here, while an escaped one comes back as the
    // original.
    const auto shown = [](const QString &tip) {
        QTextDocument document;
        if (Qt::mightBeRichText(tip))
            document.setHtml(tip);
        else
            document.setPlainText(tip);
        return document.toPlainText();
    };
    // The tags are left open on purpose: a closing tag contains a slash, which would split the
    // name into two path parts.
    const QString file = QStringLiteral("<b>informe <i>final.txt");
    const QString folder = QStringLiteral("<h1>grande");
    WindowFixture f;
    f.server.addFolder("/" + folder);
    f.server.addFile("/" + folder + "/" + file, "x");
    connectTo(f, "/" + folder);
    // Leaving the folder puts it among the recent ones, and the root then lists it as a row. The
    // same name can so be checked in both tooltips.
    auto listed = f.model->load(QStringLiteral("/"), true);
    QVERIFY(awaitFinished(listed));

    QAbstractItemModel *rows = table(f)->model();
    QCOMPARE(rows->rowCount(), 1);
    QCOMPARE(shown(rows->index(0, 0).data(Qt::ToolTipRole).toString()), folder);
    // The accessible text is read as plain text, so it must hold the name itself without any
    // escaping.
    QCOMPARE(rows->index(0, 0).data(Qt::AccessibleTextRole).toString(), folder);
    auto *places = f.find<QTreeWidget>("browserPlaces");
    QTreeWidgetItem *recent = places->topLevelItem(1);
    QCOMPARE(shown(recent->child(0)->toolTip(0)), "/" + folder);

    TabModelTestAccess::setActivity(
        *f.model, TransferActivity{QUuid::createUuid(), file, Direction::download, 0, 1000});
    QApplication::processEvents();
    auto *name = f.find<ElidedLabel>("transferName");
    // The label's text stays the raw name; the tooltip is checked through the helper, as it may
    // hold an escaped form.
    QCOMPARE(name->text(), file);
    QCOMPARE(shown(name->toolTip()), file);
}

#include "tst_RemoteBrowserView.moc"
