/*
 * Drives the main window through a WindowFixture, which holds the app model, the tab's model, the
 * stored settings and a test server that can be made to pause. A test usually puts files on the
 * server, opens the window, connects, then acts on widgets or on the model and checks what the
 * other side shows. Work that finishes through the event loop is polled with qWaitFor, while
 * results due within the call are compared directly. Preparation comes before the action it
 * affects: holds are set before the request, dialog answers are queued before the command, and
 * records are saved before the app looks for them. Some state lives on disk and outlasts a
 * fixture, so tests that depend on it clear it or empty it themselves.
 */
#include "Stores/RemoteEditStore.h"
#include "Support/Await.h"
#include "Support/TabModelTestAccess.h"
#include "Support/WindowFixture.h"
#include "Transfers/SpeedLimit.h"
#include "Transfers/TransferQueue.h"
#include "Transfers/TransferRecords.h"
#include "Views/ConnectionsView.h"
#include "Views/EditorSettingsView.h"
#include "Views/RemoteBrowserView.h"
#include "Views/SettingsWindow.h"
#include "Views/SyncDialog.h"
#include "Views/SyncPreviewDialog.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTableView>

// The window as a whole: its menus and shortcuts, the alert, the preferences window, and what
// a screen reader finds on each screen.
class tst_MainWindow : public QObject
{
    Q_OBJECT

private slots:
    void commandsAtLaunchAndWhileConnecting();
    void editCommandFollowsTheSelection();
    void shortcutsRunTheCommands();
    void alertClearsTheMessageHoweverDismissed_data();
    void alertClearsTheMessageHoweverDismissed();
    void preferencesShowTheEditor();
    void preferencesOfTransfers();
    void everyControlHasAName();
    void closingAsksWhileWorkIsUnfinished_data();
    void closingAsksWhileWorkIsUnfinished();
    void unsentEditsAreToldAtTheNextStart();
    void unfinishedTransfersAreAskedAbout_data();
    void unfinishedTransfersAreAskedAbout();

private:
    // Callers use the pointer without checking it, so the name must be that of an action the open
    // window already has.
    static QAction *action(WindowFixture &f, const char *name)
    {
        return f.find<QAction>(QString::fromLatin1(name));
    }
    // Names of controls that a screen reader could not announce.
    static QStringList unnamedControls(QWidget *root);
};

// Freezes the connection halfway, so that the state between the connections screen and the browser
// can be examined without a race.
void tst_MainWindow::commandsAtLaunchAndWhileConnecting()
{
    WindowFixture f;
    MainWindow &window = f.open();
    QCOMPARE(window.minimumSize(), QSize(920, 600));
    QVERIFY(qobject_cast<ConnectionsView *>(f.screen()));
    QVERIFY(!action(f, "uploadFilesAction")->isEnabled());
    QVERIFY(!action(f, "refreshAction")->isEnabled());
    QVERIFY(!action(f, "editRemoteFileAction")->isEnabled());
    QCOMPARE(action(f, "uploadFilesAction")->shortcut(), QKeySequence(QStringLiteral("Ctrl+U")));
    QCOMPARE(action(f, "refreshAction")->shortcut(), QKeySequence(QStringLiteral("Ctrl+R")));
    QCOMPARE(action(f, "editRemoteFileAction")->shortcut(), QKeySequence(QStringLiteral("Ctrl+E")));

    // The hold has to be set before connect(), or the connection could complete before the checks
    // below run.
    f.server.holdNextConnect();
    ServerProfile profile;
    profile.host = QStringLiteral("memoria");
    profile.username = QStringLiteral("ana");
    f.model->connect(profile, f.server.password);
    QVERIFY(f.server.waitUntilHeld(5000));
    // Upload and refresh become available as soon as a connection is under way, although the
    // screen is still the list of connections.
    QVERIFY(action(f, "uploadFilesAction")->isEnabled());
    QVERIFY(action(f, "refreshAction")->isEnabled());
    QVERIFY(qobject_cast<ConnectionsView *>(f.screen()));
    f.server.release();
    // Once released, the connection finishes through the event loop, so the change of screen is
    // waited for.
    QVERIFY(QTest::qWaitFor([&] { return qobject_cast<RemoteBrowserView *>(f.screen()); }));
}

void tst_MainWindow::editCommandFollowsTheSelection()
{
    WindowFixture f;
    f.server.addFolder("/docs");
    f.server.addFile("/a.txt", "a");
    f.open();
    QVERIFY(f.connect());
    QAction *edit = action(f, "editRemoteFileAction");
    // Four selections in turn: a folder, a file, a path that is not in the listing, and nothing.
    // Only the file enables the command.
    f.model->setSelection(QStringLiteral("/docs"));
    QVERIFY(!edit->isEnabled());
    f.model->setSelection(QStringLiteral("/a.txt"));
    QVERIFY(edit->isEnabled());
    // This path was never put on the server. A selection that names something is not enough; it
    // has to match a listed file.
    f.model->setSelection(QStringLiteral("/gone.txt"));
    QVERIFY(!edit->isEnabled());
    f.model->setSelection(std::nullopt);
    QVERIFY(!edit->isEnabled());
}

void tst_MainWindow::shortcutsRunTheCommands()
{
    WindowFixture f;
    f.server.addFile("/a.txt", "a");
    MainWindow &window = f.open();
    QVERIFY(f.connect());
    QVERIFY(QTest::qWaitFor([&] { return qobject_cast<RemoteBrowserView *>(f.screen()); }));
    // Qt matches window shortcuts against the active window, so the key sequences below need this
    // one to be active.
    window.activateWindow();
    // Connecting may already have logged listings of the root, so the test takes the count now and
    // expects exactly one more. The filter matches any entry containing "list /", which would
    // include subfolders if the server had some.
    const qsizetype listings = f.server.log().filter("list /").size();
    QTest::keySequence(&window, QKeySequence(QStringLiteral("Ctrl+R")));
    QVERIFY(
        QTest::qWaitFor([&] { return f.server.log().filter("list /").size() == listings + 1; }));
    // The panels count requests for a dialog. The count is compared without waiting, so the
    // shortcut must reach the panel before keySequence returns.
    QTest::keySequence(&window, QKeySequence(QStringLiteral("Ctrl+U")));
    QCOMPARE(f.panels.uploadDialogs, 1);
    // Ctrl+E does nothing while its action is disabled, so a file is selected first.
    f.model->setSelection(QStringLiteral("/a.txt"));
    QTest::keySequence(&window, QKeySequence(QStringLiteral("Ctrl+E")));
    QCOMPARE(f.panels.editorDialogs, 1); // no editor yet: the chooser comes first
    QTest::keySequence(&window, QKeySequence(QStringLiteral("Ctrl+,")));
    QVERIFY(QTest::qWaitFor([&] { return f.openDialog<SettingsWindow>("settingsWindow"); }));
}

// Qt Test runs the test of the same name once for each row here. The value picks the branch that
// dismisses the alert: "button" clicks, "escape" presses the key, and "close" falls to the final
// else.
void tst_MainWindow::alertClearsTheMessageHoweverDismissed_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Aceptar") << "button";
    QTest::newRow("Escape") << "escape";
    QTest::newRow("closed") << "close";
}

void tst_MainWindow::alertClearsTheMessageHoweverDismissed()
{
    QFETCH(QString, how);
    WindowFixture f;
    f.open();
    // Puts the error straight into the model, so no server failure has to be staged.
    TabModelTestAccess::present(*f.model, Error(Error::Domain::Service, 0, "Algo falló."));
    // No wait here: the alert must be open by the time present() returns.
    QMessageBox *alert = f.openDialog<QMessageBox>("errorAlert");
    QVERIFY(alert);
    QCOMPARE(alert->windowTitle(), QStringLiteral("Quorvel"));
    QCOMPARE(alert->text(), QStringLiteral("Algo falló."));
    QCOMPARE(alert->buttons().size(), 1);
    QCOMPARE(alert->buttons().constFirst()->text(), QStringLiteral("Aceptar"));
    if (how == "button")
        QTest::mouseClick(alert->buttons().constFirst(), Qt::LeftButton);
    else if (how == "escape")
        QTest::keyClick(alert, Qt::Key_Escape);
    else
        alert->close();
    // Both waits matter. The model has to forget the message and the old alert has to be gone, or
    // the search after the second error could find the first alert again.
    QVERIFY(QTest::qWaitFor([&] { return !f.model->errorMessage(); }));
    QVERIFY(QTest::qWaitFor([&] { return !f.openDialog<QMessageBox>("errorAlert"); }));
    // A later error shows it again.
    TabModelTestAccess::present(*f.model, Error(Error::Domain::Service, 0, "Otra vez."));
    QVERIFY(QTest::qWaitFor([&] { return f.openDialog<QMessageBox>("errorAlert"); }));
    QCOMPARE(f.openDialog<QMessageBox>("errorAlert")->text(), QStringLiteral("Otra vez."));
}

void tst_MainWindow::preferencesShowTheEditor()
{
    WindowFixture f;
    MainWindow &window = f.open();
    f.settings.setValue("externalEditorPath", "/usr/bin/gedit");
    action(f, "preferencesAction")->trigger();
    auto *settings = f.openDialog<SettingsWindow>("settingsWindow");
    QVERIFY(settings);
    // The label shows the last part of the stored path: "/usr/bin/gedit" gives "gedit".
    QCOMPARE(settings->findChild<QLabel *>("editorNameLabel")->text(), QStringLiteral("gedit"));
    QVERIFY(settings->findChild<EditorSettingsView *>()->width() == 430);
    // The same pointer is used again after showSettings(), so this test relies on closing the
    // window hiding it rather than deleting it.
    settings->close();
    // Chosen through the edit command meanwhile: shown the next time.
    f.settings.setValue("externalEditorPath", "/usr/bin/kate");
    // The label must be read again from the settings each time the window is shown, because the
    // path changed while it was closed.
    window.showSettings();
    QCOMPARE(settings->findChild<QLabel *>("editorNameLabel")->text(), QStringLiteral("kate"));

    // File dates are kept until the box is cleared, and the choice is remembered.
    auto *keepTimes = settings->findChild<QCheckBox *>("keepModificationTimesCheck");
    QVERIFY(keepTimes->isChecked());
    QVERIFY(f.app->keepModificationTimes());
    // A single click has to reach the app and the stored settings at once; there is no separate
    // step to apply it.
    keepTimes->click();
    QVERIFY(!f.app->keepModificationTimes());
    QCOMPARE(f.settings.value("transfers/keepModificationTimes").toBool(), false);
}

void tst_MainWindow::preferencesOfTransfers()
{
    WindowFixture f;
    // What a user who never chose sees.
    f.settings.remove(QStringLiteral("transfers/connectionsPerServer"));
    MainWindow &window = f.open();
    window.showSettings();
    auto *settings = f.openDialog<SettingsWindow>("settingsWindow");
    QVERIFY(settings);
    auto *simultaneous = settings->findChild<QSpinBox *>("simultaneousTransfersBox");
    auto *connections = settings->findChild<QSpinBox *>("connectionsPerServerBox");
    auto *upload = settings->findChild<QSpinBox *>("uploadLimitBox");
    auto *download = settings->findChild<QSpinBox *>("downloadLimitBox");
    QVERIFY(simultaneous && connections && upload && download);
    // Values with nothing chosen: 2 transfers at a time, 4 connections per server, and no speed
    // limit, which the limit boxes show as words instead of a number.
    QCOMPARE(simultaneous->value(), 2);
    QCOMPARE(connections->value(), 4);
    QCOMPARE(upload->text(), QStringLiteral("Sin límite"));
    QCOMPARE(download->text(), QStringLiteral("Sin límite"));
    QCOMPARE(std::make_pair(simultaneous->minimum(), simultaneous->maximum()),
             std::make_pair(1, 10));
    QCOMPARE(std::make_pair(connections->minimum(), connections->maximum()), std::make_pair(1, 10));

    // Tab goes through them in the order they are read.
    auto *keepTimes = settings->findChild<QCheckBox *>("keepModificationTimesCheck");
    auto *close = settings->findChild<QPushButton *>("settingsCloseButton");
    QList<QWidget *> order{keepTimes, simultaneous, connections, upload, download, close};
    // Without an active window QApplication::focusWidget() returns null, and the loop below sends
    // its keys to that widget.
    QApplication::setActiveWindow(settings);
    keepTimes->setFocus();
    // Starts at keepTimes and presses Tab five times for the six controls, checking after each
    // press that focus is on the next one. The keys go to whatever has focus, so a wrong stop
    // fails at that step and reports the name of the widget reached.
    for (qsizetype i = 0; i + 1 < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget *focused = QApplication::focusWidget();
        // Focus may be reported on a direct child, such as the line edit inside a spin box, so the
        // child counts as its parent.
        QVERIFY2(focused == order.at(i + 1) || focused->parentWidget() == order.at(i + 1),
                 qPrintable(focused->objectName()));
    }

    // A value typed applies once it is entered, not at each digit on the way.
    QSignalSpy limits(f.app.get(), &AppModel::speedLimitChanged);
    download->setFocus();
    // Selecting the text makes the typed digits replace it instead of being added to it.
    download->selectAll();
    QTest::keyClicks(download, "5000");
    // Four digits typed and still no signal; a box that applied every keystroke would have set 5,
    // 50 and 500 on the way.
    QCOMPARE(limits.size(), 0);
    QTest::keyClick(download, Qt::Key_Return);
    QCOMPARE(limits.size(), 1);
    QCOMPARE(f.app->speedLimit(Direction::download), 5000);
    // The setting is in KB of 1000 bytes and the budget in bytes, so 5000 becomes 5,000,000. A
    // rate of 0 means no limit, and upload keeps it because the two directions are separate.
    QCOMPARE(f.app->speedBudget(Direction::download).rate(), quint64(5'000'000));
    QCOMPARE(f.app->speedBudget(Direction::upload).rate(), quint64(0));
    QCOMPARE(f.settings.value("transfers/downloadLimitKBps").toInt(), 5000);
    // The expected text goes through QLocale, because the grouping of the digits depends on the
    // locale the test runs in.
    QCOMPARE(download->text(), QLocale().toString(5000) + QStringLiteral(" KB/s"));

    QSignalSpy channels(f.app.get(), &AppModel::connectionsPerServerChanged);
    // One step down from the default of 4 gives 3, announced by exactly one signal.
    connections->stepDown();
    QCOMPARE(channels.size(), 1);
    QCOMPARE(f.app->connectionsPerServer(), 3);
    // Every tab's transfers take it, the tabs there already and those opened after.
    QCOMPARE(f.model->channelsPerJob(), 3);
    QCOMPARE(f.app->addTab().channelsPerJob(), 3);
    simultaneous->setValue(3);
    QCOMPARE(f.app->simultaneousTransfers(), 3);
    QCOMPARE(f.settings.value("transfers/simultaneous").toInt(), 3);
    QCOMPARE(f.settings.value("transfers/connectionsPerServer").toInt(), 3);
    // Values edited by hand beyond their range are read as their nearest end.
    f.settings.setValue("transfers/simultaneous", 99);
    f.settings.setValue("transfers/uploadLimitKBps", -5);
    // The values were written to the settings behind the app's back, so the getters have to notice
    // them there and limit them on reading: 99 becomes 10, and -5 becomes 0, which is no limit.
    QCOMPARE(f.app->simultaneousTransfers(), 10);
    QCOMPARE(f.app->speedLimit(Direction::upload), 0);
}

// Walks the widget tree and returns one line per fault, so an empty list means success and a
// failing test can print everything wrong at once. Two faults are reported: no accessible name,
// and a name on a widget without an objectName.
QStringList tst_MainWindow::unnamedControls(QWidget *root)
{
    QStringList unnamed;
    QList<QWidget *> widgets = root->findChildren<QWidget *>();
    // findChildren() leaves out the widget it is called on, so the root is added by hand.
    widgets.prepend(root);
    for (QWidget *widget : widgets) {
        // Asks whether the widget would show if root were shown. Hidden parts are skipped, so a
        // caller must open them before it checks them.
        if (!widget->isVisibleTo(root))
            continue;
        // Spin boxes are not listed themselves, but the line edit inside them is a child widget
        // and is checked as one.
        const bool control =
            qobject_cast<QAbstractButton *>(widget) || qobject_cast<QLineEdit *>(widget) ||
            qobject_cast<QAbstractItemView *>(widget) || qobject_cast<QProgressBar *>(widget) ||
            qobject_cast<QComboBox *>(widget) || qobject_cast<QPlainTextEdit *>(widget);
        // An empty label has nothing to read out, so it is no fault.
        const bool label =
            qobject_cast<QLabel *>(widget) && !static_cast<QLabel *>(widget)->text().isEmpty();
        if (!control && !label)
            continue;
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
        // A widget without an accessible interface gets an empty name and is reported below as
        // unnamed.
        const QString name = accessible ? accessible->text(QAccessible::Name) : QString();
        // A name made of spaces counts as none. A button called saveButton would be reported as
        // "QPushButton saveButton".
        if (name.trimmed().isEmpty())
            unnamed << widget->metaObject()->className() + QStringLiteral(" ") +
                           widget->objectName();
        else if (widget->objectName().isEmpty())
            unnamed << QStringLiteral("%1 «%2» has no objectName")
                           .arg(QString::fromLatin1(widget->metaObject()->className()), name);
    }
    return unnamed;
}

// Brings up one screen or dialog after another and runs unnamedControls() on each in the state it
// is in at that moment.
void tst_MainWindow::everyControlHasAName()
{
    WindowFixture f;
    f.server.addFolder("/docs");
    f.server.addFile("/a.txt", "a");
    MainWindow &window = f.open();
    QStringList connections = unnamedControls(f.screen());
    QVERIFY2(connections.isEmpty(), qPrintable(connections.join(u'\n')));
    QVERIFY(f.connect());
    QVERIFY(QTest::qWaitFor([&] { return qobject_cast<RemoteBrowserView *>(f.screen()); }));
    f.model->setSelection(QStringLiteral("/a.txt"));
    QStringList browser = unnamedControls(f.screen());
    QVERIFY2(browser.isEmpty(), qPrintable(browser.join(u'\n')));
    // A status label reads out its text, whatever it says now.
    auto *status = f.find<QLabel>("statusText");
    QCOMPARE(QAccessible::queryAccessibleInterface(status)->text(QAccessible::Name),
             status->text());
    // "Mover a…", with the folders it lists.
    qobject_cast<RemoteBrowserView *>(f.screen())->askMoveTo();
    QDialog *moveTo = nullptr;
    // Waits for the dialog and also for its list to fill; checking earlier would miss the rows.
    // One row is expected, since /docs is the only folder on the server. The pointer is tested
    // first because the dialog may not be there on the first tries.
    QVERIFY(QTest::qWaitFor([&] {
        moveTo = f.openDialog<QDialog>("moveToDialog");
        return moveTo && moveTo->findChild<QAbstractItemView *>()->model()->rowCount() == 1;
    }));
    QStringList folders = unnamedControls(moveTo);
    QVERIFY2(folders.isEmpty(), qPrintable(folders.join(u'\n')));
    moveTo->close();
    // "Sincronizar…", and the preview of a comparison with a row of each kind.
    auto *browserView = qobject_cast<RemoteBrowserView *>(f.screen());
    browserView->askSync();
    SyncDialog *sync = nullptr;
    // The assignment is intended: it keeps the dialog for use after the wait, and its value as a
    // condition ends the wait.
    QVERIFY(QTest::qWaitFor([&] { return (sync = f.openDialog<SyncDialog>("syncDialog")); }));
    QStringList syncFields = unnamedControls(sync);
    QVERIFY2(syncFields.isEmpty(), qPrintable(syncFields.join(u'\n')));
    sync->close();
    // The plan is built by hand and given to the preview directly, so no real comparison has to
    // produce all five kinds of row.
    SyncPlan plan;
    plan.pair.localFolder = QStringLiteral("/home/ana/sitio");
    plan.pair.remoteFolder = QStringLiteral("/sitio");
    for (const SyncAction::Kind kind :
         {SyncAction::Kind::upload, SyncAction::Kind::download, SyncAction::Kind::conflict,
          SyncAction::Kind::deleteRemote, SyncAction::Kind::deleteLocal}) {
        SyncAction row;
        row.kind = kind;
        row.path = SyncAction::label(kind) + QStringLiteral(".txt");
        plan.actions.append(row);
    }
    plan.skipped = {QStringLiteral("enlace: es un enlace")};
    auto *preview = new SyncPreviewDialog(*f.model, plan.pair, &window);
    preview->open();
    // The preview is checked twice, first before it has a result and then with the rows filled in,
    // because its visible widgets can differ.
    QStringList comparing = unnamedControls(preview);
    QVERIFY2(comparing.isEmpty(), qPrintable(comparing.join(u'\n')));
    preview->showOutcome(plan);
    // Opens the skipped entries before the second check, as unnamedControls() passes over what is
    // hidden.
    preview->findChild<QPushButton *>(QStringLiteral("syncSkippedButton"))->click();
    QStringList rows = unnamedControls(preview);
    QVERIFY2(rows.isEmpty(), qPrintable(rows.join(u'\n')));
    // Each cell reads out what it shows.
    auto *table = preview->findChild<QTableView *>(QStringLiteral("syncChangesTable"));
    QAccessibleInterface *cells = QAccessible::queryAccessibleInterface(table);
    // The upload action was added to the plan first, so its label is expected in the first cell.
    QCOMPARE(cells->tableInterface()->cellAt(0, 0)->text(QAccessible::Name),
             QStringLiteral("Subir"));
    preview->close();
    window.showSettings();
    QStringList settings = unnamedControls(f.openDialog<SettingsWindow>("settingsWindow"));
    QVERIFY2(settings.isEmpty(), qPrintable(settings.join(u'\n')));
}

namespace {

// Opens a.txt in the (recorded) editor and saves a change that the store has seen but not yet
// uploaded: "Cambios pendientes: a.txt".
QString pendingEdit(WindowFixture &f)
{
    // With no editor stored, the edit command would ask for one instead of opening the file.
    f.settings.setValue("externalEditorPath", "/usr/bin/editor");
    f.model->setSelection(QStringLiteral("/a.txt"));
    f.model->editSelected();
    // Every failure in this helper returns an empty path, which the caller can test for.
    if (!QTest::qWaitFor([&] { return !f.workspace.opened.isEmpty(); }))
        return {};
    // The newest entry holds the path of the local working copy that was handed to the editor.
    const QString copy = f.workspace.opened.last().first;
    QFile file(copy);
    // WriteOnly truncates the file, so "cambiado" becomes its whole content.
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write("cambiado");
    // Closed before the scan, so that the new bytes are on disk when the store compares the copy.
    file.close();
    // The scan is started by hand and awaited, so the change is known to the store when this
    // returns, without depending on a timer or file watcher.
    QFuture<void> pass = f.model->edits().scan();
    if (!awaitFinished(pass, 10000))
        return {};
    return copy;
}

} // namespace

// The first column chooses what is left unfinished and the second how the question's details must
// begin. Empty work means the window closes without asking.
void tst_MainWindow::closingAsksWhileWorkIsUnfinished_data()
{
    QTest::addColumn<QString>("work");
    QTest::addColumn<QString>("line");
    QTest::newRow("nothing") << ""
                             << "";
    QTest::newRow("pending edit") << "edit"
                                  << "Cambios sin subir: a.txt";
    QTest::newRow("transfer") << "transfer"
                              << "Descarga en curso: big.bin";
}

void tst_MainWindow::closingAsksWhileWorkIsUnfinished()
{
    QFETCH(QString, work);
    QFETCH(QString, line);
    // Done before the fixture exists, so that the app does not start with edits or records left by
    // an earlier row or test.
    QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).removeRecursively();
    WindowFixture f;
    f.server.addFile("/a.txt", "a");
    f.server.addFile("/big.bin", QByteArray(600000, 'b'));
    MainWindow &window = f.open();
    QVERIFY(f.connect());
    QString copy;
    if (work == "edit") {
        copy = pendingEdit(f);
        QCOMPARE(f.model->edits().message(), QStringLiteral("Cambios pendientes: a.txt"));
    } else if (work == "transfer") {
        QTemporaryDir local;
        // Holding the read keeps the download in progress for the rest of the test. Both this and
        // the queued answer for the destination have to be in place before download() is called.
        f.server.holdNextRead();
        f.panels.downloadAnswers.enqueue(local.filePath("big.bin"));
        f.model->setSelection(QStringLiteral("/big.bin"));
        f.model->download(*f.model->selectedItem());
        QVERIFY(f.server.waitUntilHeld(5000));
    }
    if (work.isEmpty()) {
        QVERIFY(window.close());
        return;
    }

    // Asked, with "Cancelar" first; the window stays.
    QVERIFY(!window.close());
    // close() has already returned false while the question is still open, so the refusal comes
    // first and the answer is handled later.
    auto *question = f.openDialog<QMessageBox>("closeQuestion");
    QVERIFY(question);
    // Just the beginning is compared, since more text may follow the line about the unfinished
    // work.
    QVERIFY(question->informativeText().startsWith(line));
    QCOMPARE(question->defaultButton()->text(), QStringLiteral("Cancelar"));
    QTest::keyClick(question, Qt::Key_Escape);
    QVERIFY(QTest::qWaitFor([&] { return !f.openDialog<QMessageBox>("closeQuestion"); }));
    QVERIFY(window.isVisible());

    // "Salir" asks the same; "Salir sin subir" ends, the working copy stays on disk.
    action(f, "quitAction")->trigger();
    // Looked up again because the first question was dismissed; the old pointer must not be used.
    question = f.openDialog<QMessageBox>("closeQuestion");
    QVERIFY(question);
    QTest::mouseClick(question->findChild<QPushButton *>("quitWithoutUploadButton"),
                      Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return !window.isVisible(); }));
    // The path is set only in the pending edit row. There the changed content must survive the
    // exit, as it is the one copy of the unsent work.
    if (!copy.isEmpty()) {
        QFile file(copy);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("cambiado"));
    }
    // Lets go of the read held by the transfer row before the fixture is torn down.
    f.server.release();
}

void tst_MainWindow::unsentEditsAreToldAtTheNextStart()
{
    QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).removeRecursively();
    QString copy;
    {
        // The inner block stands for a first run of the program: the fixture's destruction ends
        // it, while the path in copy outlives it for the comparison below.
        WindowFixture f;
        f.server.addFile("/a.txt", "a");
        f.open();
        QVERIFY(f.connect());
        copy = pendingEdit(f);
        QVERIFY(!copy.isEmpty());
        // A second file, edited and uploaded: nothing to tell about it.
        f.server.addFile("/b.txt", "b");
        // b.txt was put on the server after the connection was made, so the listing must be
        // refreshed before it can be selected.
        f.model->refresh();
        QVERIFY(QTest::qWaitFor([&] { return f.model->items().size() == 2; }));
        f.model->setSelection(QStringLiteral("/b.txt"));
        f.model->editSelected();
        // Two files have now been opened, a.txt by pendingEdit() and b.txt here. Nothing is
        // written to the copy of b.txt, so it has no change to report.
        QVERIFY(QTest::qWaitFor([&] { return f.workspace.opened.size() == 2; }));
    } // Quorvel ends with a.txt's change unsent.

    WindowFixture next;
    next.open();
    next.app->findUnsentEdits();
    // The notice may appear some time after the search is started, so it is waited for.
    QVERIFY(QTest::qWaitFor([&] { return next.openDialog<QMessageBox>("unsentEditsNotice"); }));
    auto *notice = next.openDialog<QMessageBox>("unsentEditsNotice");
    QCOMPARE(notice->text(), QStringLiteral("Hay cambios que no llegaron al servidor"));
    // Ending with a.txt means that no other file is listed after it.
    QVERIFY(notice->informativeText().endsWith("· a.txt"));
    QTest::mouseClick(notice->findChild<QPushButton *>("showUnsentButton"), Qt::LeftButton);
    // The button passes the path of the working copy to the workspace, and it must be that one
    // path and nothing more.
    QCOMPARE(next.workspace.shown, QStringList{copy});
    // The second window is destroyed before the third run begins, so its notice cannot stay open.
    next.window.reset();

    // Shown once: not told again.
    WindowFixture third;
    third.open();
    third.app->findUnsentEdits();
    // The absence of a notice cannot be polled for, so the event loop runs for a fixed 300 ms to
    // give one the chance to appear.
    QTest::qWait(300);
    QVERIFY(!third.openDialog<QMessageBox>("unsentEditsNotice"));
}

void tst_MainWindow::unfinishedTransfersAreAskedAbout_data()
{
    QTest::addColumn<QString>("answer"); // a button's objectName, or "escape"
    QTest::addColumn<int>("queued");     // rows in the queue afterwards
    QTest::addColumn<int>("kept");       // jobs the records keep for the next start
    // Resuming puts the job in the queue and keeps its record, because it is still unfinished.
    // Discarding drops both. Postponing queues nothing but keeps the record for the next start.
    QTest::newRow("Reanudar") << "resumeTransfersButton" << 1 << 1;
    QTest::newRow("Descartar") << "discardTransfersButton" << 0 << 0;
    QTest::newRow("Más tarde") << "laterTransfersButton" << 0 << 1;
    QTest::newRow("Escape is «Más tarde»") << "escape" << 0 << 1;
}

void tst_MainWindow::unfinishedTransfersAreAskedAbout()
{
    QFETCH(QString, answer);
    QFETCH(int, queued);
    QFETCH(int, kept);
    QueuedTransfer job;
    job.id = QUuid::createUuid();
    job.name = QStringLiteral("copia.tar");
    job.server = QStringLiteral("eva@copias.example.org:22");
    job.request.direction = Direction::download;
    job.request.entries = {RemoteItem{job.name, "/srv/copia.tar", false, 4096, {}}};
    job.request.local = QDir::tempPath() + QStringLiteral("/copia.tar");
    job.request.toFile = true;
    // Saved to the default file before the app exists, as if an earlier run had left the job
    // behind.
    QVERIFY(TransferRecords(TransferRecords::defaultFile()).save({job}));

    WindowFixture f;
    MainWindow &window = f.open();
    f.app->findUnfinishedTransfers();
    QVERIFY(
        QTest::qWaitFor([&] { return f.openDialog<QMessageBox>("unfinishedTransfersNotice"); }));
    auto *notice = f.openDialog<QMessageBox>("unfinishedTransfersNotice");
    // A job is described by its direction, its name and, in brackets, its server.
    QVERIFY(
        notice->informativeText().contains("· Descarga: copia.tar (eva@copias.example.org:22)"));
    if (answer == "escape") {
        window.activateWindow();
        QTest::keyClick(notice, Qt::Key_Escape);
    } else {
        // The answer column holds the button's objectName, so it can be looked up directly.
        QTest::mouseClick(notice->findChild<QPushButton *>(answer), Qt::LeftButton);
    }
    QVERIFY(
        QTest::qWaitFor([&] { return !f.openDialog<QMessageBox>("unfinishedTransfersNotice"); }));
    // Whatever the answer, the app has nothing left to ask about in this run; a postponed job
    // remains in the records file alone.
    QVERIFY(f.app->unfinishedTransfers().isEmpty());
    QCOMPARE(f.app->transfers().rows().size(), queued);
    QTest::qWait(50); // the records are written once the turn of the event loop ends
    // A new TransferRecords object reads the file again, so this checks what is on disk and not
    // what the app holds in memory.
    QCOMPARE(TransferRecords(TransferRecords::defaultFile()).load().size(), kept);
    // The file is shared between rows, so it is emptied to keep this job out of the next one.
    TransferRecords(TransferRecords::defaultFile()).save({});
}

// Creates the application object the widgets need and runs the private slots as tests. The moc
// output is included because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(tst_MainWindow)
#include "tst_MainWindow.moc"
