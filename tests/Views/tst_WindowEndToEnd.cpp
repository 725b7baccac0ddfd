/*
 * Drives one main window through a whole session: a server is saved, connected to, and used to
 * upload, download, rename and delete a file before disconnecting. The helpers find widgets by
 * object name and send them key and mouse events, while the test waits for each slow result with
 * qWaitFor, which keeps the event loop running. File results are checked on disk as well as in the
 * window, because the server's folder is also reachable as a local path. The steps form a chain:
 * each one works on the folder or file the previous one left, so their order matters.
 */
#include "Platform/Clock.h"
#include "Platform/LibsecretBackend.h"
#include "Services/Libssh/LibsshClient.h"
#include "Remote/SFTPService.h"
#include "Stores/KeychainStore.h"
#include "Stores/ProfileStore.h"
#include "Stores/TabModel.h"
#include "Support/RealModel.h"
#include "Support/RecordingWorkspace.h"
#include "Support/ScriptedPanels.h"
#include "Support/TestServer.h"
#include "Views/ConnectionsView.h"
#include "Views/ContentView.h"
#include "Views/FileTable.h"
#include "Views/MainWindow.h"
#include "Views/NameSheet.h"
#include "Views/RemoteBrowserView.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <unistd.h>

// The real window over the real parts: a server saved with its password in GNOME Keyring, then
// used through the screens against the OpenSSH server. Only the file dialogs are answered.
class tst_WindowEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void workThroughTheWindow();
};

namespace {

// Searches the whole widget tree. A missing name aborts the whole process through qFatal, so
// callers use the result without a null check.
template <typename T> T *child(QWidget *window, const char *name)
{
    T *found = window->findChild<T *>(QString::fromLatin1(name));
    if (!found)
        qFatal("no %s", name);
    return found;
}

// Looks once, without waiting, and skips hidden windows, so the dialog must already be open when
// this is called. Returns null otherwise, which callers check.
template <typename T> T *dialog(const char *name)
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *found = qobject_cast<T *>(widget);
            found && found->objectName() == QLatin1String(name) && found->isVisible())
            return found;
    return nullptr;
}

void type(QWidget *window, const char *field, const QString &text)
{
    auto *edit = child<QLineEdit>(window, field);
    // Typed keys replace the selection; without this they would be added to any text already in
    // the field.
    edit->selectAll();
    QTest::keyClicks(edit, text);
}

void doubleClick(FileTable *table, int row)
{
    QWidget *target = table->viewport();
    // visualRect is in viewport coordinates, which is why the events go to the viewport and not to
    // the table itself.
    const QPointF at = table->visualRect(table->model()->index(row, 0)).center();
    for (QEvent::Type type :
         {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonPress,
          QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
        // The buttons argument is the state after the event, so a release reports none held.
        const bool down = type != QEvent::MouseButtonRelease;
        QMouseEvent event(type, at, target->mapToGlobal(at), Qt::LeftButton,
                          down ? Qt::LeftButton : Qt::NoButton, {});
        QApplication::sendEvent(target, &event);
    }
}

// Matches the exact text of column 0. Gives -1 when absent, so callers wait for a result of 0 or
// more.
int rowNamed(FileTable *table, const QString &name)
{
    for (int row = 0; row < table->model()->rowCount(); ++row)
        if (table->model()->index(row, 0).data().toString() == name)
            return row;
    return -1;
}

// A file that can't be opened reads as empty, which still fails a comparison with non-empty
// content.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

void tst_WindowEndToEnd::workThroughTheWindow()
{
    REQUIRE_TEST_SERVER(server);
    const QString folder = server.home + QStringLiteral("/ventana-%1").arg(getpid());
    QDir().mkpath(folder + QStringLiteral("/sub"));
    // A failed QVERIFY or QCOMPARE returns from this function at once, so the guard is set before
    // the first check to remove the folder on that path too.
    const auto removeFolder = qScopeGuard([&] { QDir(folder).removeRecursively(); });
    // The folder must belong to the account that logs in, or the later upload, rename and delete
    // would be refused. A chown that can't start gives a negative code and fails here too.
    QVERIFY(QProcess::execute(QStringLiteral("chown"),
                              {QStringLiteral("-R"), server.user, folder}) == 0);

    ScriptedPanels panels;
    RecordingWorkspace workspace;
    RealModel real(panels, workspace);
    KeychainStore &keychain = real.keychain;
    TabModel &model = real.model;
    MainWindow window(real.app, keychain);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Save the server, then connect with Return.
    type(&window, "nameField", QStringLiteral("Pruebas"));
    type(&window, "hostField", server.host);
    type(&window, "portField", QString::number(server.port));
    type(&window, "usernameField", server.user);
    type(&window, "passwordField", server.password);
    type(&window, "initialPathField", folder);
    QTest::mouseClick(child<QPushButton>(&window, "saveButton"), Qt::LeftButton);
    QCOMPARE(model.profiles().size(), 1);
    QCOMPARE(keychain.password(model.profiles().constFirst().id), std::optional(server.password));
    QTest::keyClick(child<QLineEdit>(&window, "passwordField"), Qt::Key_Return);
    // The cast gives null while another screen is shown, so the browser's appearance is the sign
    // of a finished connection.
    QVERIFY(QTest::qWaitFor(
        [&] { return qobject_cast<RemoteBrowserView *>(window.content()->screen()); }, 40000));
    auto *table = child<FileTable>(&window, "fileTable");
    // The one row is "sub", the only entry created above, so row 0 can be opened next.
    QVERIFY(QTest::qWaitFor([&] { return table->model()->rowCount() == 1; }, 10000));

    // Into "sub", upload a file there.
    doubleClick(table, 0);
    QVERIFY(QTest::qWaitFor([&] { return model.currentPath() == folder + "/sub"; }, 10000));
    QTemporaryDir local;
    QFile source(local.filePath(QStringLiteral("informe.txt")));
    QVERIFY(source.open(QIODevice::WriteOnly));
    // The "í" takes two bytes in UTF-8, so each line is 7 bytes and the file 350,000.
    source.write(QByteArray("línea\n").repeated(50000));
    source.close();
    // The answer has to be queued before the action is triggered, since the panel takes it from
    // here.
    panels.uploadAnswers.enqueue(QList<QUrl>{QUrl::fromLocalFile(source.fileName())});
    child<QAction>(&window, "uploadAction")->trigger();
    QVERIFY(QTest::qWaitFor([&] { return rowNamed(table, "informe.txt") >= 0; }, 20000));
    QCOMPARE(readFile(folder + "/sub/informe.txt"), QByteArray("línea\n").repeated(50000));

    // Download it under another name.
    model.setSelection(folder + QStringLiteral("/sub/informe.txt"));
    const QString saved = local.filePath(QStringLiteral("copia.txt"));
    panels.downloadAnswers.enqueue(saved);
    child<QAction>(&window, "downloadAction")->trigger();
    // The copy lands in a local folder and adds no row to the table, so the status text marks the
    // end. It names the remote file, not "copia.txt".
    QVERIFY(QTest::qWaitFor([&] { return model.status() == "Descargado: informe.txt"; }, 20000));
    QCOMPARE(readFile(saved), QByteArray("línea\n").repeated(50000));

    // Rename it through the table's menu and the sheet.
    model.setSelection(folder + QStringLiteral("/sub/informe.txt"));
    QContextMenuEvent menuEvent(QContextMenuEvent::Keyboard, QPoint(10, 10),
                                table->viewport()->mapToGlobal(QPoint(10, 10)));
    // sendEvent returns once the event is handled, so the menu has to be opened without blocking
    // for the next line to find it.
    QApplication::sendEvent(table->viewport(), &menuEvent);
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    QVERIFY(menu);
    // If no item has this name, no sheet opens and the check below stops the test.
    for (QAction *item : menu->actions())
        if (item->objectName() == QStringLiteral("renameMenuAction")) {
            menu->close();
            item->trigger();
        }
    auto *sheet = dialog<NameSheet>("nameSheet");
    QVERIFY(sheet);
    // Searched from the sheet, because the connection form has a "nameField" of its own.
    auto *name = sheet->findChild<QLineEdit *>(QStringLiteral("nameField"));
    name->selectAll();
    QTest::keyClicks(name, QStringLiteral("final.txt"));
    QTest::keyClick(name, Qt::Key_Return);
    QVERIFY(QTest::qWaitFor([&] { return rowNamed(table, "final.txt") >= 0; }, 10000));
    QVERIFY(QFileInfo::exists(folder + "/sub/final.txt"));

    // Delete it after confirming.
    model.setSelection(folder + QStringLiteral("/sub/final.txt"));
    // Must return with the box still open, as the next lines find it and press its button.
    qobject_cast<RemoteBrowserView *>(window.content()->screen())->askDelete();
    auto *confirmation = dialog<QMessageBox>("deleteConfirmation");
    QVERIFY(confirmation);
    QCOMPARE(confirmation->text(), QStringLiteral("¿Eliminar final.txt?"));
    QTest::mouseClick(confirmation->findChild<QPushButton *>(QStringLiteral("confirmDeleteButton")),
                      Qt::LeftButton);
    // The renamed file was the only entry in "sub", so deleting it leaves no rows.
    QVERIFY(QTest::qWaitFor([&] { return table->model()->rowCount() == 0; }, 10000));
    QVERIFY(!QFileInfo::exists(folder + "/sub/final.txt"));

    // Disconnect: back to the form, which shows the server left, as its row does.
    child<QAction>(&window, "disconnectAction")->trigger();
    QVERIFY(QTest::qWaitFor(
        [&] { return qobject_cast<ConnectionsView *>(window.content()->screen()); }, 10000));
    QCOMPARE(child<QLineEdit>(&window, "hostField")->text(), server.host);
    QCOMPARE(child<QListView>(&window, "serverListView")->selectionModel()->selectedRows().size(),
             1);
    // An error still set at the end fails the test even if every wait succeeded.
    QCOMPARE(model.errorMessage(), std::nullopt);
}

QTEST_MAIN(tst_WindowEndToEnd)
#include "tst_WindowEndToEnd.moc"
