#include "Support/Await.h"
#include "Support/WindowFixture.h"
#include "Views/EntryDrop.h"
#include "Views/FileTable.h"
#include "Views/FileTableModel.h"
#include "Views/RemoteBrowserView.h"
#include "Views/RemoteDragData.h"
#include "Views/RemoteFolderDialog.h"
#include "Views/ServerTabs.h"

#include <QAccessible>
#include <QDrag>
#include <QDragEnterEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScopeGuard>
#include <QTabBar>
#include <QToolButton>
#include <QTreeWidget>

// Rows of the file table dragged onto the window's folders, and the commands that move and
// copy them, against the in-memory server.
class tst_MovingRows : public QObject
{
    Q_OBJECT

private slots:
    void actionFromKeys_data();
    void actionFromKeys();
    void whereRowsGo_data();
    void whereRowsGo();
    void folderRowIsHighlighted();
    void draggingRowsCarriesThem();
    void rowsFromAnotherTab_data();
    void rowsFromAnotherTab();
    void dragRestingOnATabShowsIt();
    void moveToBrowsesTheServer();
    void moveToKeepsOnlyTheLastListing();
    void moveToMovesIntoTheTypedFolder();
    void clipboardCommands();

private:
    struct Answer
    {
        bool accepted = false;
        Qt::DropAction action = Qt::IgnoreAction;
    };
    // A drag entering `target` at `at` and the move that always follows it.
    static Answer hover(QWidget *target, QPoint at, const QMimeData *data,
                        Qt::KeyboardModifiers keys = {})
    {
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, keys);
        QApplication::sendEvent(target, &enter);
        if (!enter.isAccepted())
            return {};
        QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, keys);
        QApplication::sendEvent(target, &move);
        return {move.isAccepted(), move.isAccepted() ? move.dropAction() : Qt::IgnoreAction};
    }
    static bool drop(QWidget *target, QPoint at, const QMimeData *data,
                     Qt::KeyboardModifiers keys = {})
    {
        QDropEvent event(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, keys);
        QApplication::sendEvent(target, &event);
        return event.isAccepted();
    }
    static void leave(QWidget *target)
    {
        QDragLeaveEvent event;
        QApplication::sendEvent(target, &event);
    }
    static std::unique_ptr<RemoteDragData> rows(TabModel &tab, const QStringList &names)
    {
        QList<RemoteItem> entries;
        for (const QString &name : names)
            entries << listedItem(tab, name);
        return std::make_unique<RemoteDragData>(tab, entries);
    }
    static FileTable *table(WindowFixture &f) { return f.find<FileTable>("fileTable"); }
    static QPoint rowAt(FileTable *t, int row)
    {
        return t->visualRect(t->model()->index(row, 0)).center();
    }
    // /trabajo/proyecto (docs/, a.txt, b.txt) shown, come from /otra.
    static bool browseProject(WindowFixture &f);
};

void tst_MovingRows::actionFromKeys_data()
{
    QTest::addColumn<bool>("sameServer");
    QTest::addColumn<int>("keys");
    QTest::addColumn<int>("action");
    const int move = Qt::MoveAction;
    const int copy = Qt::CopyAction;
    QTest::newRow("plain, one server: moves") << true << int(Qt::NoModifier) << move;
    QTest::newRow("plain, two servers: copies") << false << int(Qt::NoModifier) << copy;
    QTest::newRow("Ctrl, one server: copies") << true << int(Qt::ControlModifier) << copy;
    QTest::newRow("Ctrl, two servers: copies") << false << int(Qt::ControlModifier) << copy;
    QTest::newRow("Shift, one server: moves") << true << int(Qt::ShiftModifier) << move;
    QTest::newRow("Shift, two servers: moves") << false << int(Qt::ShiftModifier) << move;
    // A link elsewhere; no such thing here: as without keys.
    QTest::newRow("Ctrl+Shift, one server")
        << true << int(Qt::ControlModifier | Qt::ShiftModifier) << move;
    QTest::newRow("Ctrl+Shift, two servers")
        << false << int(Qt::ControlModifier | Qt::ShiftModifier) << copy;
    QTest::newRow("Alt changes nothing") << false << int(Qt::AltModifier) << copy;
}

void tst_MovingRows::actionFromKeys()
{
    QFETCH(bool, sameServer);
    QFETCH(int, keys);
    QFETCH(int, action);
    QCOMPARE(int(EntryDrop::action(sameServer, Qt::KeyboardModifiers(keys))), action);
}

bool tst_MovingRows::browseProject(WindowFixture &f)
{
    f.server.addFolder("/otra");
    f.server.addFolder("/trabajo");
    f.server.addFolder("/trabajo/proyecto");
    f.server.addFolder("/trabajo/proyecto/docs");
    f.server.addFile("/trabajo/proyecto/a.txt", "a");
    f.server.addFile("/trabajo/proyecto/b.txt", "b");
    f.open();
    return f.connect("/otra") && awaitFinished(f.model->load("/trabajo/proyecto", true)) &&
           QTest::qWaitFor([&] { return qobject_cast<RemoteBrowserView *>(f.screen()); }) &&
           f.model->items().size() == 3;
}

void tst_MovingRows::whereRowsGo_data()
{
    QTest::addColumn<QStringList>("dragged");
    QTest::addColumn<QString>("onto");
    QTest::addColumn<int>("keys");
    QTest::addColumn<int>("action"); // Qt::IgnoreAction: refused, the pointer says no
    QTest::addColumn<bool>("highlighted");
    QTest::addColumn<QString>("lands"); // where a.txt is once moved or copied
    const int none = Qt::NoModifier;
    const int ctrl = Qt::ControlModifier;
    const int move = Qt::MoveAction;
    const int copy = Qt::CopyAction;
    const int refused = Qt::IgnoreAction;
    const QStringList a{"a.txt"};
    QTest::newRow("onto a folder row")
        << a << "docs row" << none << move << true << "/trabajo/proyecto/docs/a.txt";
    QTest::newRow("Ctrl onto a folder row")
        << a << "docs row" << ctrl << copy << true << "/trabajo/proyecto/docs/a.txt";
    QTest::newRow("several onto a folder row")
        << QStringList{"a.txt", "b.txt"} << "docs row" << none << move << true
        << "/trabajo/proyecto/docs/a.txt";
    // Where they are already: nothing to do, even for a copy.
    QTest::newRow("onto a file row: their own folder")
        << a << "b.txt row" << none << refused << false << "";
    QTest::newRow("onto the empty space: their own folder")
        << a << "empty space" << ctrl << refused << false << "";
    QTest::newRow("a folder onto itself")
        << QStringList{"docs"} << "docs row" << none << refused << false << "";
    QTest::newRow("a folder with a file onto that folder")
        << QStringList{"docs", "a.txt"} << "docs row" << ctrl << refused << false << "";
    QTest::newRow("Subir un nivel") << a << "up" << none << move << true << "/trabajo/a.txt";
    QTest::newRow("Atrás") << a << "back" << ctrl << copy << true << "/otra/a.txt";
    QTest::newRow("Raíz") << a << "root" << none << move << true << "/a.txt";
    QTest::newRow("a recent folder") << a << "recent" << none << move << true << "/otra/a.txt";
    QTest::newRow("Carpeta actual: their own folder")
        << a << "current" << none << refused << false << "";
}

// Each place that takes rows: the folder it stands for, the action the pointer shows, and the
// refusals; then what the drop hands the model.
void tst_MovingRows::whereRowsGo()
{
    QFETCH(QStringList, dragged);
    QFETCH(QString, onto);
    QFETCH(int, keys);
    QFETCH(int, action);
    QFETCH(bool, highlighted);
    QFETCH(QString, lands);
    WindowFixture f;
    QVERIFY(browseProject(f));
    const std::unique_ptr<RemoteDragData> data = rows(*f.model, dragged);
    FileTable *t = table(f);
    auto *places = f.find<QTreeWidget>("browserPlaces");
    QWidget *target = t->viewport();
    QPoint at;
    std::function<bool()> lit;
    QTreeWidgetItem *place = nullptr;
    if (onto.endsWith(" row")) {
        const int row = t->rows()->rowOf("/trabajo/proyecto/" + onto.section(u' ', 0, 0));
        QVERIFY(row >= 0);
        at = rowAt(t, row);
        lit = [t, row] { return t->dropRow() == row; };
    } else if (onto == "empty space") {
        at = QPoint(20, t->viewport()->height() - 10);
        lit = [t] { return t->isDropTarget(); };
    } else if (onto == "up" || onto == "back") {
        auto *button = f.find<QToolButton>(onto == "up" ? "upButton" : "backButton");
        target = button;
        at = button->rect().center();
        lit = [button] { return button->isDown(); };
    } else {
        place = onto == "recent" ? places->topLevelItem(1)->child(0)
                : onto == "root" ? places->topLevelItem(0)->child(0)
                                 : places->topLevelItem(0)->child(1);
        target = places->viewport();
        at = places->visualItemRect(place).center();
        lit = [place] { return place->data(0, Qt::BackgroundRole).isValid(); };
    }

    const Answer answer = hover(target, at, data.get(), Qt::KeyboardModifiers(keys));
    QCOMPARE(answer.accepted, action != Qt::IgnoreAction);
    QCOMPARE(int(answer.action), action);
    QCOMPARE(lit(), highlighted);
    leave(target);
    QVERIFY(!lit());
    QCOMPARE(t->dropRow(), -1);
    QVERIFY(!t->isDropTarget());

    // The drop itself: the model moves (or copies) into that folder; a refused one sends
    // nothing to the server.
    hover(target, at, data.get(), Qt::KeyboardModifiers(keys));
    const qsizetype before = f.server.log().size();
    QCOMPARE(drop(target, at, data.get(), Qt::KeyboardModifiers(keys)), action != Qt::IgnoreAction);
    QVERIFY(!lit());
    if (!lands.isEmpty()) {
        QVERIFY(QTest::qWaitFor([&] { return f.server.file(lands).has_value(); }, 10000));
        QCOMPARE(*f.server.file(lands), QByteArray("a"));
        QCOMPARE(f.server.file("/trabajo/proyecto/a.txt").has_value(), action == Qt::CopyAction);
    } else if (action == Qt::IgnoreAction) {
        QTest::qWait(100);
        QCOMPARE(f.server.log().mid(before).filter("rename"), QStringList());
        QVERIFY(f.server.file("/trabajo/proyecto/a.txt"));
    }
    QVERIFY(waitUntilSettled(*f.model));
}

// The folder row under the pointer is drawn highlighted, and only while the drag is over it.
void tst_MovingRows::folderRowIsHighlighted()
{
    WindowFixture f;
    QVERIFY(browseProject(f));
    const std::unique_ptr<RemoteDragData> data = rows(*f.model, {"a.txt"});
    FileTable *t = table(f);
    const QPoint docs = rowAt(t, 0);
    const QPoint file = rowAt(t, 2);
    const QImage before = t->viewport()->grab().toImage();
    QVERIFY(hover(t->viewport(), docs, data.get()).accepted);
    const QImage over = t->viewport()->grab().toImage();
    QVERIFY(over.pixelColor(docs) != before.pixelColor(docs));
    // Not the whole table: the other rows look as they did.
    QCOMPARE(over.pixelColor(file), before.pixelColor(file));
    leave(t->viewport());
    QCOMPARE(t->viewport()->grab().toImage().pixelColor(docs), before.pixelColor(docs));
    // A selected folder row, drawn in the accent colour already, still shows its frame.
    f.model->setSelection("/trabajo/proyecto/docs");
    const QPoint edge(docs.x(), t->visualRect(t->model()->index(0, 0)).top() + 2);
    const QImage selected = t->viewport()->grab().toImage();
    QVERIFY(hover(t->viewport(), docs, data.get()).accepted);
    const int framed = t->viewport()->grab().toImage().pixelColor(edge).lightness();
    QVERIFY2(qAbs(framed - selected.pixelColor(edge).lightness()) > 60,
             qPrintable(QString::number(framed)));
    leave(t->viewport());
}

// Pressing on a selected row and moving the mouse drags the selected rows, with this tab; what
// the drag ends in changes nothing on the server.
void tst_MovingRows::draggingRowsCarriesThem()
{
    WindowFixture f;
    QVERIFY(browseProject(f));
    FileTable *t = table(f);
    f.model->setSelectedPaths({"/trabajo/proyecto/a.txt", "/trabajo/proyecto/b.txt"});
    f.model->setSelection("/trabajo/proyecto/a.txt");
    const qsizetype before = f.server.log().size();
    const QPoint from = rowAt(t, 1);
    QTest::mousePress(t->viewport(), Qt::LeftButton, {}, from);
    for (int step = 1; step <= 4; ++step) {
        QMouseEvent move(QEvent::MouseMove, from + QPoint(0, 12 * step),
                         t->viewport()->mapToGlobal(from + QPoint(0, 12 * step)), Qt::NoButton,
                         Qt::LeftButton, {});
        QApplication::sendEvent(t->viewport(), &move);
    }
    // The platform here ends a drag at once; its object waits for the event loop to go.
    auto *drag = t->findChild<QDrag *>();
    QVERIFY(drag);
    const RemoteDragData *data = RemoteDragData::from(drag->mimeData());
    QVERIFY(data);
    QCOMPARE(data->source(), f.model);
    QStringList paths;
    for (const RemoteItem &entry : data->entries())
        paths << entry.path();
    QCOMPARE(paths, (QStringList{"/trabajo/proyecto/a.txt", "/trabajo/proyecto/b.txt"}));
    QCOMPARE(drag->supportedActions(), Qt::CopyAction | Qt::MoveAction);
    QTest::mouseRelease(t->viewport(), Qt::LeftButton, {}, from + QPoint(0, 48));
    QTest::qWait(100);
    QCOMPARE(f.model->items().size(), 3);
    QCOMPARE(f.server.log().mid(before).filter(QRegularExpression("^(rename|remove|rmdir)")),
             QStringList());
}

void tst_MovingRows::rowsFromAnotherTab_data()
{
    QTest::addColumn<bool>("sameServer"); // the second tab: ana@memoria too, or eva@otra
    QTest::addColumn<QString>("shown");   // the folder the second tab shows
    QTest::addColumn<QString>("onto");    // "table" or "tab"
    QTest::addColumn<int>("keys");
    QTest::addColumn<int>("action");
    // Where the second tab's drop puts a.txt; "asked": the name is taken there, the model asks.
    QTest::addColumn<QString>("lands");
    const int none = Qt::NoModifier;
    const int ctrl = Qt::ControlModifier;
    const int shift = Qt::ShiftModifier;
    const int move = Qt::MoveAction;
    const int copy = Qt::CopyAction;
    QTest::newRow("same server: moves") << true << "/otra"
                                        << "table" << none << move << "/otra/a.txt";
    QTest::newRow("another server: copies") << false << "/otra"
                                            << "table" << none << copy << "/otra/a.txt";
    QTest::newRow("another server, Shift: moves") << false << "/otra"
                                                  << "table" << shift << move << "/otra/a.txt";
    QTest::newRow("onto its tab: same server") << true << "/otra"
                                               << "tab" << none << move << "/otra/a.txt";
    QTest::newRow("onto its tab: another server") << false << "/otra"
                                                  << "tab" << none << copy << "/otra/a.txt";
    // The same folder on the same server: a move does nothing, a copy is a duplicate.
    QTest::newRow("same folder, same server") << true << "/trabajo/proyecto"
                                              << "table" << none << int(Qt::IgnoreAction) << "";
    QTest::newRow("same folder, same server, Ctrl")
        << true << "/trabajo/proyecto"
        << "tab" << ctrl << copy << "/trabajo/proyecto/a (copia).txt";
    QTest::newRow("same folder, another server") << false << "/trabajo/proyecto"
                                                 << "table" << none << copy << "asked";
}

void tst_MovingRows::rowsFromAnotherTab()
{
    QFETCH(bool, sameServer);
    QFETCH(QString, shown);
    QFETCH(QString, onto);
    QFETCH(int, keys);
    QFETCH(int, action);
    QFETCH(QString, lands);
    WindowFixture f;
    QVERIFY(browseProject(f));
    TabModel &first = *f.model;
    const std::unique_ptr<RemoteDragData> data = rows(first, {"a.txt"});
    TabModel &second = f.app->addTab();
    ServerProfile profile;
    profile.host = sameServer ? QStringLiteral("memoria") : QStringLiteral("otra");
    profile.username = sameServer ? QStringLiteral("ana") : QStringLiteral("eva");
    profile.initialPath = shown;
    second.connect(profile, f.server.password);
    QVERIFY(QTest::qWaitFor([&] { return second.connectionState().isConnected(); }));
    QVERIFY(waitUntilSettled(second));
    auto *tabs = f.find<ServerTabs>("serverTabs");
    QCOMPARE(&tabs->current(), &second);
    QVERIFY(QTest::qWaitFor([&] { return qobject_cast<RemoteBrowserView *>(f.screen()); }));

    QWidget *target = nullptr;
    QPoint at;
    if (onto == "table") {
        FileTable *t = qobject_cast<RemoteBrowserView *>(f.screen())->findChild<FileTable *>();
        target = t->viewport();
        at = QPoint(20, target->height() - 10);
    } else {
        // The first tab shows the rows; the drop goes onto the second tab's button.
        tabs->setCurrentIndex(0);
        target = tabs->tabBar();
        at = tabs->tabBar()->tabRect(1).center();
    }
    const Answer answer = hover(target, at, data.get(), Qt::KeyboardModifiers(keys));
    QCOMPARE(int(answer.action), action);
    QCOMPARE(answer.accepted, action != Qt::IgnoreAction);
    if (onto == "table")
        QCOMPARE(
            qobject_cast<RemoteBrowserView *>(f.screen())->findChild<FileTable *>()->isDropTarget(),
            answer.accepted);
    leave(target);

    // Dropped: moved or copied into the folder the second tab shows.
    hover(target, at, data.get(), Qt::KeyboardModifiers(keys));
    QCOMPARE(drop(target, at, data.get(), Qt::KeyboardModifiers(keys)), answer.accepted);
    if (lands == "asked") {
        QVERIFY(QTest::qWaitFor([&] { return f.panels.namesakeQuestions.size() == 1; }));
        QCOMPARE(f.panels.namesakeQuestions.constFirst().name, QStringLiteral("a.txt"));
    } else if (!lands.isEmpty()) {
        QVERIFY(QTest::qWaitFor([&] { return f.server.file(lands).has_value(); }, 10000));
        QCOMPARE(*f.server.file(lands), QByteArray("a"));
        // A move between servers deletes the original once the copy is whole.
        QVERIFY(QTest::qWaitFor(
            [&] {
                return f.server.file("/trabajo/proyecto/a.txt").has_value() ==
                       (action == Qt::CopyAction);
            },
            10000));
    }
    QVERIFY(waitUntilSettled(first));
    QVERIFY(waitUntilSettled(second));
}

// A drag held over another tab's button shows that tab, so that its folders can be reached.
void tst_MovingRows::dragRestingOnATabShowsIt()
{
    WindowFixture f;
    QVERIFY(browseProject(f));
    const std::unique_ptr<RemoteDragData> data = rows(*f.model, {"a.txt"});
    f.app->addTab();
    auto *tabs = f.find<ServerTabs>("serverTabs");
    tabs->setCurrentIndex(0);
    QTabBar *bar = tabs->tabBar();
    QVERIFY(QTest::qWaitFor([&] { return bar->isVisible(); }));
    // Not connected: nothing goes there, but the tab still comes to the front.
    QVERIFY(!hover(bar, bar->tabRect(1).center(), data.get()).accepted);
    QVERIFY(QTest::qWaitFor([&] { return tabs->currentIndex() == 1; }, 3000));
    // Leaving before the moment is up shows nothing.
    tabs->setCurrentIndex(0);
    hover(bar, bar->tabRect(1).center(), data.get());
    leave(bar);
    QTest::qWait(1000);
    QCOMPARE(tabs->currentIndex(), 0);
}

// "Mover a…": the folders of the server, browsed as the user goes, a path typed in the field.
void tst_MovingRows::moveToBrowsesTheServer()
{
    WindowFixture f;
    QVERIFY(browseProject(f));
    f.server.addFolder("/trabajo/proyecto/docs/2026");
    f.server.addFolder("/trabajo/proyecto/.oculta");
    f.model->setSelection("/trabajo/proyecto/a.txt");
    QVERIFY(f.choose(f.openMenu(table(f)->viewport(), QPoint(5, 5)), "moveToMenuAction"));
    QDialog *dialog = nullptr;
    QVERIFY(QTest::qWaitFor([&] { return (dialog = f.openDialog<QDialog>("moveToDialog")); }));
    QCOMPARE(dialog->windowModality(), Qt::WindowModal);
    QCOMPARE(dialog->findChild<QLabel *>("moveToTitle")->text(), "Mover «a.txt» a…");
    auto *list = dialog->findChild<QListWidget *>("moveToFolderList");
    auto *field = dialog->findChild<QLineEdit *>("moveToPathField");
    auto *move = dialog->findChild<QPushButton *>("confirmMoveToButton");
    const auto names = [list] {
        QStringList shown;
        for (int i = 0; i < list->count(); ++i)
            shown << list->item(i)->text();
        return shown;
    };
    // Folders only, hidden ones as the tab shows them: not now.
    QVERIFY(QTest::qWaitFor([&] { return names() == QStringList{"docs"}; }));
    QCOMPARE(field->text(), "/trabajo/proyecto");
    list->setCurrentRow(0);
    QCOMPARE(field->text(), "/trabajo/proyecto/docs");
    emit list->itemActivated(list->item(0));
    QVERIFY(QTest::qWaitFor([&] { return names() == QStringList{"2026"}; }));
    QCOMPARE(field->text(), "/trabajo/proyecto/docs");
    QTest::mouseClick(dialog->findChild<QToolButton *>("moveToUpButton"), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return names() == QStringList{"docs"}; }));
    // Typed: relative to the folder browsed, or absolute; empty moves nowhere.
    auto *folders = qobject_cast<RemoteFolderDialog *>(dialog);
    field->clear();
    QVERIFY(!move->isEnabled());
    QTest::keyClicks(field, "docs/../docs/2026");
    QVERIFY(move->isEnabled());
    QCOMPARE(folders->chosenFolder(), "/trabajo/proyecto/docs/2026");
    field->setText("/otra//");
    QCOMPARE(folders->chosenFolder(), "/otra");
    // A folder that cannot be listed says why in the dialog, which stays open.
    f.server.setListing("/otra", {DirEntry{"fantasma", {}, {}, 040755, {}}});
    QTest::mouseClick(dialog->findChild<QToolButton *>("moveToUpButton"), Qt::LeftButton);
    QTest::mouseClick(dialog->findChild<QToolButton *>("moveToUpButton"), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return names() == QStringList{"otra", "trabajo"}; }));
    QVERIFY(!dialog->findChild<QToolButton *>("moveToUpButton")->isEnabled());
    emit list->itemActivated(list->item(0));
    QVERIFY(QTest::qWaitFor([&] { return names() == QStringList{"fantasma"}; }));
    emit list->itemActivated(list->item(0));
    auto *status = dialog->findChild<QLabel *>("moveToStatus");
    QVERIFY(QTest::qWaitFor([&] { return status->text() != "Cargando…"; }));
    QVERIFY(!status->text().isEmpty());
    QVERIFY(names().isEmpty());
    QVERIFY(dialog->isVisible());
    QTest::mouseClick(dialog->findChild<QPushButton *>("cancelMoveToButton"), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return !f.openDialog<QDialog>("moveToDialog"); }));
}

// A listing that comes back after the user went on to another folder is not shown.
void tst_MovingRows::moveToKeepsOnlyTheLastListing()
{
    WindowFixture f;
    QVERIFY(browseProject(f));
    f.server.addFolder("/trabajo/proyecto/docs/2026");
    f.model->setSelection("/trabajo/proyecto/a.txt");
    qobject_cast<RemoteBrowserView *>(f.screen())->askMoveTo();
    QDialog *dialog = nullptr;
    QVERIFY(QTest::qWaitFor([&] { return (dialog = f.openDialog<QDialog>("moveToDialog")); }));
    auto *list = dialog->findChild<QListWidget *>("moveToFolderList");
    QVERIFY(QTest::qWaitFor([&] { return list->count() == 1; }));
    // Into docs, held; then up again at once: the listing of docs, answered after the user
    // left it, never reaches the list.
    f.server.holdNextList();
    emit list->itemActivated(list->item(0));
    QVERIFY(f.server.waitUntilHeld(5000));
    QTest::mouseClick(dialog->findChild<QToolButton *>("moveToUpButton"), Qt::LeftButton);
    QStringList shown;
    connect(list->model(), &QAbstractItemModel::rowsInserted, list,
            [&](const QModelIndex &, int first, int last) {
                for (int row = first; row <= last; ++row)
                    shown << list->item(row)->text();
            });
    f.server.release();
    QVERIFY(QTest::qWaitFor([&] { return list->count() == 1; }));
    QTest::qWait(200);
    QCOMPARE(shown, QStringList{"docs"});
    QCOMPARE(dialog->findChild<QLineEdit *>("moveToPathField")->text(), "/trabajo/proyecto");
}

// A path typed relative to the folder browsed, and Return: the selected rows go there.
void tst_MovingRows::moveToMovesIntoTheTypedFolder()
{
    WindowFixture f;
    QVERIFY(browseProject(f));
    f.server.addFolder("/trabajo/proyecto/docs/2026");
    f.model->setSelectedPaths({"/trabajo/proyecto/a.txt", "/trabajo/proyecto/b.txt"});
    QVERIFY(f.choose(f.openMenu(table(f)->viewport(), rowAt(table(f), 1)), "moveToMenuAction"));
    QDialog *dialog = nullptr;
    QVERIFY(QTest::qWaitFor([&] { return (dialog = f.openDialog<QDialog>("moveToDialog")); }));
    QCOMPARE(dialog->findChild<QLabel *>("moveToTitle")->text(), "Mover 2 elementos a…");
    auto *field = dialog->findChild<QLineEdit *>("moveToPathField");
    field->clear();
    QTest::keyClicks(field, "docs/2026");
    QTest::keyClick(field, Qt::Key_Return);
    QVERIFY(QTest::qWaitFor([&] { return !f.openDialog<QDialog>("moveToDialog"); }));
    QVERIFY(QTest::qWaitFor(
        [&] { return f.server.file("/trabajo/proyecto/docs/2026/b.txt").has_value(); }));
    QVERIFY(f.server.file("/trabajo/proyecto/docs/2026/a.txt"));
    QVERIFY(!f.server.file("/trabajo/proyecto/a.txt"));
    QVERIFY(waitUntilSettled(*f.model));
}

namespace {

// The enabled state of each item of the window's "Editar" menu.
QMap<QString, bool> editMenu(WindowFixture &f)
{
    QMap<QString, bool> states;
    for (const char *name : {"cutAction", "copyAction", "pasteAction"})
        states.insert(QString::fromLatin1(name), f.find<QAction>(name)->isEnabled());
    return states;
}

} // namespace

// Cortar, Copiar and Pegar in the row menu and the "Editar" menu: their states, what the
// status line says (and assistive tools read), and a paste into a folder row.
void tst_MovingRows::clipboardCommands()
{
    WindowFixture f;
    QVERIFY(browseProject(f));
    FileTable *t = table(f);
    const auto rowMenu = [&](int row) {
        return f.states(f.openMenu(t->viewport(), row < 0 ? QPoint(20, t->viewport()->height() - 10)
                                                          : rowAt(t, row)));
    };
    using States = QMap<QString, bool>;
    // Nothing selected, nothing held.
    QCOMPARE(editMenu(f),
             (States{{"cutAction", false}, {"copyAction", false}, {"pasteAction", false}}));
    States menu = rowMenu(-1);
    QVERIFY(!menu["Cortar"] && !menu["Copiar"] && !menu["Pegar"] && !menu["Pegar en la carpeta"]);

    f.model->setSelectedPaths({"/trabajo/proyecto/a.txt", "/trabajo/proyecto/b.txt"});
    QCOMPARE(editMenu(f),
             (States{{"cutAction", true}, {"copyAction", true}, {"pasteAction", false}}));
    QVERIFY(f.choose(f.openMenu(t->viewport(), rowAt(t, 1)), "cutMenuAction"));
    auto *status = f.find<QLabel>("statusText");
    QCOMPARE(status->text(), "Cortados: 2 elementos");
    QCOMPARE(QAccessible::queryAccessibleInterface(status)->text(QAccessible::Name),
             "Cortados: 2 elementos");
    QVERIFY(editMenu(f)["pasteAction"]);
    // Over a folder row the paste may go into that folder; over a file, only into the one shown.
    menu = rowMenu(0);
    QVERIFY(menu["Pegar"] && menu["Pegar en la carpeta"]);
    menu = rowMenu(2);
    QVERIFY(menu["Pegar"] && !menu["Pegar en la carpeta"]);
    QVERIFY(f.choose(f.openMenu(t->viewport(), rowAt(t, 0)), "pasteIntoMenuAction"));
    QVERIFY(
        QTest::qWaitFor([&] { return f.server.file("/trabajo/proyecto/docs/b.txt").has_value(); }));
    QVERIFY(f.server.file("/trabajo/proyecto/docs/a.txt"));
    QVERIFY(!f.server.file("/trabajo/proyecto/a.txt"));
    QVERIFY(waitUntilSettled(*f.model));
    // What was cut is where it was put: nothing left to paste.
    QVERIFY(!editMenu(f)["pasteAction"]);

    // The "Editar" menu copies what is selected.
    f.model->setSelection("/trabajo/proyecto/docs");
    f.find<QAction>("copyAction")->trigger();
    QCOMPARE(status->text(), "Copiado: docs");
    QVERIFY(editMenu(f)["pasteAction"]);
    // Without a connection, nothing can be pasted.
    f.model->disconnect();
    QVERIFY(QTest::qWaitFor([&] { return !f.model->connectionState().isConnected(); }));
    QVERIFY(!f.find<QAction>("pasteAction")->isEnabled());
}

QTEST_MAIN(tst_MovingRows)
#include "tst_MovingRows.moc"
