/*
 * Drives the connections screen through simulated typing, clicks, menus and keys, then checks what
 * the widgets, the model, the keychain and the connection state hold. Tests build their own
 * WindowFixture, open its window and find widgets by object name; small static helpers do the
 * steps that recur. A connection attempt can be held at the fixture's server and released later,
 * so states in between can be checked, and results that arrive through the event loop are waited
 * for. Two tests write a ~/.ssh/config before opening the window and remove the folder at the end.
 * Some change the default locale, which belongs to the whole process and is put back after each
 * test.
 */
#include "Support/WindowFixture.h"
#include "Views/ConnectionsView.h"
#include "Views/RemoteBrowserView.h"
#include "Views/ServerListModel.h"

#include <QAccessible>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>

// The connections screen driven as a user would: typing, clicking rows, their menus, Return.
class tst_ConnectionsView : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this slot after each test function and each data row, also when one failed.
    // Without it, a test that sets Spanish would change how numbers are written and read in the
    // tests after it.
    void cleanup() { QLocale::setDefault(QLocale::c()); }

    // Qt Test runs these slots in the order declared. One ending in _data is no test of its own:
    // it fills the table for the slot of the same name, which then runs once per row.
    void linkFillsTheFormWhileConnected();
    void connectFollowsItsConditions_data();
    void connectFollowsItsConditions();
    void connectingShowsSpinnerAndKeepsTheScreen();
    void choosingAProfileFillsTheForm();
    void rowsShowNameOrHostAndPlainPort();
    void portIsWrittenAsSshWritesIt();
    void invalidPortNeitherSavesNorConnects_data();
    void invalidPortNeitherSavesNorConnects();
    void rowMenu();
    void rowMenuOpenWhenTheConnectionSucceeds();
    void returnConnectsAndDisconnectShowsTheServerLeft();
    void tabWalksTheForm_data();
    void tabWalksTheForm();
    void keyProfileFieldsAndTheirNames();
    void configurationLineUnderTheHost_data();
    void configurationLineUnderTheHost();
    void savingTheSameServerAgainAsks_data();
    void savingTheSameServerAgainAsks();
    void formFitsBesideTheTransfers_data();
    void formFitsBesideTheTransfers();

private:
    // Replaces a field's text with key events, so the form reacts to each keystroke as it would to
    // a user. Selecting everything first makes the first key overwrite the old text: "99999" typed
    // over "2222" gives "99999", not "222299999". Empty text has no keys to send, so Delete clears
    // the selection instead.
    static void type(WindowFixture &f, const char *field, const QString &text)
    {
        auto *edit = f.find<QLineEdit>(QString::fromLatin1(field));
        edit->selectAll();
        if (text.isEmpty())
            QTest::keyClick(edit, Qt::Key_Delete);
        else
            QTest::keyClicks(edit, text);
    }
    // "Autenticación" → "Clave SSH", as a user picks it.
    static void chooseKeys(WindowFixture &f)
    {
        auto *choice = f.find<QComboBox>("authenticationField");
        choice->setFocus();
        // One Down moves to the next entry, so the box must stand on the entry just before "Clave
        // SSH", as it does in a fresh form.
        QTest::keyClick(choice, Qt::Key_Down);
        // A failed QCOMPARE returns from this helper alone: the test is marked as failed, but its
        // remaining steps still run.
        QCOMPARE(choice->currentText(), QStringLiteral("Clave SSH"));
    }
    // Stores a profile straight through the model, without the form. User and port are fixed to
    // ana and 2222, which expected values in several tests rely on. The object given to save is
    // returned, so that a test can compare its id or use it to reach the password in the keychain.
    static ServerProfile saved(WindowFixture &f, const QString &name, const QString &host,
                               const QString &password)
    {
        ServerProfile profile;
        profile.name = name;
        profile.host = host;
        profile.username = QStringLiteral("ana");
        profile.port = 2222;
        f.model->save(profile, password);
        return profile;
    }
    // Clicks the middle of a row. Both the rectangle from visualRect and the mouse events of an
    // item view belong to the viewport, not to the list widget around it. The row must exist,
    // since the rectangle of an invalid index is empty and its centre says nothing about a row.
    static void clickRow(WindowFixture &f, int row)
    {
        auto *list = f.find<QListView>("serverListView");
        const QRect rect = list->visualRect(list->model()->index(row, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    }
};

// The rule in this table: a password login needs host, user and password, a key login only host
// and user. Each row that expects false leaves out exactly one needed field, so a failing row
// names the condition that broke.
void tst_ConnectionsView::connectFollowsItsConditions_data()
{
    QTest::addColumn<bool>("key");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("all filled") << false << "h"
                                << "u"
                                << "p" << true;
    QTest::newRow("no host") << false << ""
                             << "u"
                             << "p" << false;
    QTest::newRow("no user") << false << "h"
                             << ""
                             << "p" << false;
    QTest::newRow("no password") << false << "h"
                                 << "u"
                                 << "" << false;
    // One space in each field must be enough, so a check on trimmed text would fail this row.
    QTest::newRow("blanks count as text") << false << " "
                                          << " "
                                          << " " << true;
    // A key profile needs no password: the agent or the key file logs in.
    QTest::newRow("key: host and user") << true << "h"
                                        << "u"
                                        << "" << true;
    QTest::newRow("key: no host") << true << ""
                                  << "u"
                                  << "" << false;
    QTest::newRow("key: no user") << true << "h"
                                  << ""
                                  << "" << false;
}

void tst_ConnectionsView::connectFollowsItsConditions()
{
    QFETCH(bool, key);
    QFETCH(QString, host);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, enabled);
    WindowFixture f;
    f.open();
    auto *connect = f.find<QPushButton>("connectButton");
    // The form starts empty, so the button must be off here; a row that expects true then proves
    // that the typing turned it on.
    QVERIFY(!connect->isEnabled());
    // The kind of login is chosen before the fields are filled. With a key the password field is
    // hidden, so nothing is typed there and the row's password column goes unused.
    if (key)
        chooseKeys(f);
    type(f, "hostField", host);
    type(f, "usernameField", user);
    if (!key)
        type(f, "passwordField", password);
    QCOMPARE(connect->isEnabled(), enabled);
}

void tst_ConnectionsView::linkFillsTheFormWhileConnected()
{
    // A link to an unknown server arrives while another is open: a new tab shows the
    // connections screen with the form filled in, the password left to the user; the first
    // tab keeps its server.
    WindowFixture f;
    f.open();
    QVERIFY(f.connect("/"));
    // The browser replaces the connections screen through the event loop, so wait for it: the link
    // has to arrive with a server already on show.
    QVERIFY(QTest::qWaitFor([&] { return qobject_cast<RemoteBrowserView *>(f.screen()); }));
    f.app->openUrl(SftpUrl{"eva", "web.example", 2200, "/datos"});
    QCOMPARE(f.app->tabs().size(), 2);
    // This is still the model connected above; opening the link must not have dropped its
    // connection.
    QVERIFY(f.model->connectionState().isConnected());
    QVERIFY(QTest::qWaitFor([&] { return qobject_cast<ConnectionsView *>(f.screen()); }));
    QCOMPARE(f.find<QLineEdit>("hostField")->text(), QStringLiteral("web.example"));
    QCOMPARE(f.find<QLineEdit>("portField")->text(), QStringLiteral("2200"));
    QCOMPARE(f.find<QLineEdit>("usernameField")->text(), QStringLiteral("eva"));
    QCOMPARE(f.find<QLineEdit>("initialPathField")->text(), QStringLiteral("/datos"));
    QCOMPARE(f.find<QLineEdit>("passwordField")->text(), QString());
    // Host and user came with the link but the password is empty, so a password login is not
    // complete and the button stays off.
    QVERIFY(!f.find<QPushButton>("connectButton")->isEnabled());
}

void tst_ConnectionsView::connectingShowsSpinnerAndKeepsTheScreen()
{
    WindowFixture f;
    f.open();
    auto *spinner = f.find<QProgressBar>("connectingIndicator");
    QVERIFY(!spinner->isVisible());
    type(f, "hostField", "memoria");
    type(f, "usernameField", "ana");
    type(f, "passwordField", f.server.password);
    // Must come before the click. It stops the next attempt at the server, so the checks on the
    // connecting state do not race against its success.
    f.server.holdNextConnect();
    QTest::mouseClick(f.find<QPushButton>("connectButton"), Qt::LeftButton);
    // Only once the attempt has reached the server is the form sure to be in its connecting state.
    QVERIFY(f.server.waitUntilHeld(5000));
    QVERIFY(qobject_cast<ConnectionsView *>(f.screen()));
    QVERIFY(spinner->isVisible());
    // The three fields are still filled, so it is the attempt under way that turns the button off.
    QVERIFY(!f.find<QPushButton>("connectButton")->isEnabled());
    QCOMPARE(f.find<QLabel>("connectionStatus")->text(), QStringLiteral("Conectando con memoria…"));
    // Lets the held attempt finish; from here on the screen may change to the browser.
    f.server.release();
    QVERIFY(QTest::qWaitFor([&] { return qobject_cast<RemoteBrowserView *>(f.screen()); }));
}

// Row 0, "Uno", has a stored password and row 1, "Dos", has lost its own, so the two clicks cover
// a form filled completely and one that still needs the password typed.
void tst_ConnectionsView::choosingAProfileFillsTheForm()
{
    WindowFixture f;
    f.open();
    const ServerProfile withPassword = saved(f, "Uno", "uno.example", "clave-uno");
    const ServerProfile without = saved(f, "Dos", "dos.example", "x");
    // Removes only the keychain entry; the profile keeps its row in the list.
    f.keychain.deletePassword(without.id);
    // Saving selected the profile; start again from an empty form.
    QTest::mouseClick(f.find<QToolButton>("newServerButton"), Qt::LeftButton);
    QCOMPARE(f.find<QLineEdit>("hostField")->text(), QString());
    QCOMPARE(f.model->selectedProfileID(), std::nullopt);

    clickRow(f, 0);
    QCOMPARE(f.model->selectedProfileID(), std::optional<QUuid>(withPassword.id));
    QCOMPARE(f.find<QLineEdit>("nameField")->text(), QStringLiteral("Uno"));
    QCOMPARE(f.find<QLineEdit>("hostField")->text(), QStringLiteral("uno.example"));
    QCOMPARE(f.find<QLineEdit>("portField")->text(), QStringLiteral("2222"));
    QCOMPARE(f.find<QLineEdit>("passwordField")->text(), QStringLiteral("clave-uno"));
    QVERIFY(f.find<QPushButton>("connectButton")->isEnabled());

    clickRow(f, 1);
    QCOMPARE(f.find<QLineEdit>("hostField")->text(), QStringLiteral("dos.example"));
    // Choosing the second row must also clear what the first one filled in, or "clave-uno" would
    // be sent to dos.example.
    QCOMPARE(f.find<QLineEdit>("passwordField")->text(), QString());
    QVERIFY(!f.find<QPushButton>("connectButton")->isEnabled());
    type(f, "passwordField", "nueva");
    QVERIFY(f.find<QPushButton>("connectButton")->isEnabled());
}

// A profile without a name takes its host as the row's title. The port must come out as plain
// digits whatever the locale, in the detail line as well as in the text for screen readers.
void tst_ConnectionsView::rowsShowNameOrHostAndPlainPort()
{
    WindowFixture f;
    f.open();
    // With this locale a port formatted as a number would read "22.222" and fail the checks below,
    // which the C locale would not bring to light.
    QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Spain));
    ServerProfile unnamed;
    unnamed.host = QStringLiteral("sin-nombre.example");
    unnamed.username = QStringLiteral("eva");
    unnamed.port = 22222;
    f.model->save(unnamed, "p");
    auto *list = f.find<QListView>("serverListView");
    const QModelIndex row = list->model()->index(0, 0);
    QCOMPARE(row.data(Qt::DisplayRole).toString(), QStringLiteral("sin-nombre.example"));
    QCOMPARE(row.data(ServerListModel::DetailRole).toString(),
             QStringLiteral("eva@sin-nombre.example:22222"));
    // Screen readers get the title and the detail line joined by a comma, so the host is heard
    // twice when there is no name.
    QCOMPARE(row.data(Qt::AccessibleTextRole).toString(),
             QStringLiteral("sin-nombre.example, eva@sin-nombre.example:22222"));
}

void tst_ConnectionsView::portIsWrittenAsSshWritesIt()
{
    // Set before the window is built, because a widget takes the default locale in force when it
    // is created.
    QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Spain));
    WindowFixture f;
    f.open();
    type(f, "hostField", "h");
    type(f, "usernameField", "u");
    type(f, "passwordField", "p");
    // A grouped entry ("22.222" here) is still taken, and written back as SSH tools write it.
    type(f, "portField", QLocale().toString(22222));
    QTest::mouseClick(f.find<QPushButton>("saveButton"), Qt::LeftButton);
    QCOMPARE(f.model->profiles().constFirst().port, 22222);
    // Emits by hand the signal that Return or leaving the field would send, so the rewriting of
    // the text is checked without moving the focus.
    f.find<QLineEdit>("portField")->editingFinished();
    QCOMPARE(f.find<QLineEdit>("portField")->text(), QStringLiteral("22222"));
    type(f, "portField", QStringLiteral("51699"));
    QTest::mouseClick(f.find<QPushButton>("saveButton"), Qt::LeftButton);
    // The form still holds the profile saved above, so this save has to update it. Had it added a
    // second one, the first would still have port 22222.
    QCOMPARE(f.model->profiles().constFirst().port, 51699);
}

// Each entry is typed over the port 2222 of a saved profile, so every row has to turn a valid form
// into an invalid one. The accepted range is 1 to 65535.
void tst_ConnectionsView::invalidPortNeitherSavesNorConnects_data()
{
    QTest::addColumn<QString>("typed");
    // Each keystroke of "99999" is a valid port up to "9999": the last one must not stay.
    QTest::newRow("above the range") << "99999";
    QTest::newRow("zero") << "0";
    QTest::newRow("negative") << "-1";
    QTest::newRow("not a number") << "ssh";
    // The text is a valid port after two keys; the letter must make the whole entry invalid
    // instead of being dropped.
    QTest::newRow("digits then letters") << "22a";
    // For this row type sends a single Delete, so the field goes from "2222" to nothing in one
    // step.
    QTest::newRow("empty") << "";
}

// A good profile is saved first, so that there is a stored port which a bad entry could overwrite.
// The test then tries the ways out of the form: the two buttons, Return and leaving the field.
void tst_ConnectionsView::invalidPortNeitherSavesNorConnects()
{
    QFETCH(QString, typed);
    QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Spain));
    WindowFixture f;
    f.open();
    type(f, "hostField", "memoria");
    type(f, "usernameField", "ana");
    type(f, "passwordField", f.server.password);
    type(f, "portField", "2222");
    auto *save = f.find<QPushButton>("saveButton");
    QTest::mouseClick(save, Qt::LeftButton);
    QCOMPARE(f.model->profiles().size(), 1);

    type(f, "portField", typed);
    auto *error = f.find<QLabel>("portError");
    QVERIFY(error->isVisible());
    QCOMPARE(error->text(), QStringLiteral("El puerto debe ser un número entre 1 y 65535."));
    QVERIFY(!save->isEnabled());
    QVERIFY(!f.find<QPushButton>("connectButton")->isEnabled());
    // Return is another way to start a connection, so the disabled button alone does not prove
    // that none starts.
    QTest::keyClick(f.find<QLineEdit>("portField"), Qt::Key_Return);
    // There is no event to wait for when nothing should happen, so the event loop gets 50 ms in
    // which a wrongly started attempt would show.
    QTest::qWait(50);
    QCOMPARE(f.model->connectionState().kind(), ConnectionState::Case::disconnected);
    // Leaving the field keeps what was typed on show, not the last good value.
    f.find<QLineEdit>("hostField")->setFocus();
    QCOMPARE(f.find<QLineEdit>("portField")->text(), typed);
    // The stored port must be the last one saved, not the last valid one typed: "99999" passes
    // through 9999 on its way, and that must not reach the profile.
    QCOMPARE(f.model->profiles().constFirst().port, 2222);

    // A valid port again: both work.
    type(f, "portField", "2223");
    QVERIFY(!error->isVisible());
    QVERIFY(save->isEnabled());
    QTest::mouseClick(save, Qt::LeftButton);
    QCOMPARE(f.model->profiles().constFirst().port, 2223);
}

// The row menu acts on the row under the pointer, by way of the model, and not on what the form
// holds. The steps share one row position, which stays right because "Uno" keeps its place until
// it is deleted.
void tst_ConnectionsView::rowMenu()
{
    WindowFixture f;
    f.open();
    const ServerProfile first = saved(f, "Uno", "uno.example", "x");
    saved(f, "Dos", "dos.example", "y");
    // Without its password "Uno" cannot log in, which leads "Conectar" to the error message.
    f.keychain.deletePassword(first.id);
    auto *list = f.find<QListView>("serverListView");
    const QString formHost = f.find<QLineEdit>("hostField")->text();

    // "Conectar" without a stored password: the model's message, the form unchanged.
    const QPoint row = list->visualRect(list->model()->index(0, 0)).center();
    // The menu is opened on the viewport because the point is in the viewport's coordinates.
    QVERIFY(f.choose(f.openMenu(list->viewport(), row), "connectServerAction"));
    QVERIFY(QTest::qWaitFor([&] { return f.model->errorMessage().has_value(); }));
    QCOMPARE(*f.model->errorMessage(),
             QStringLiteral("No hay una contraseña guardada para este servidor. Edita el perfil "
                            "e introdúcela."));
    QCOMPARE(f.find<QLineEdit>("hostField")->text(), formHost);
    // Cleared so that the next step starts with no error pending.
    f.model->setErrorMessage(std::nullopt);

    // "Eliminar" deletes at once, without asking.
    QVERIFY(f.choose(f.openMenu(list->viewport(), row), "deleteServerAction"));
    QVERIFY(QTest::qWaitFor([&] { return f.model->profiles().size() == 1; }));
    QCOMPARE(f.model->profiles().constFirst().name, QStringLiteral("Dos"));
    // The view's model must have followed the deletion; a stale row would still count 2 here.
    QCOMPARE(list->model()->rowCount(), 1);
}

// The menu belongs to a screen that is replaced while the menu is open. The test passes if the
// browser still appears, the menu ends up closed or gone, and the connection stays up.
void tst_ConnectionsView::rowMenuOpenWhenTheConnectionSucceeds()
{
    WindowFixture f;
    f.open();
    const ServerProfile profile = saved(f, "Uno", "memoria", f.server.password);
    f.server.holdNextConnect();
    f.model->connectSaved(profile);
    // The attempt must be waiting at the server before the menu opens, so that its success is sure
    // to fall while the menu is up.
    QVERIFY(f.server.waitUntilHeld(5000));

    // The connection succeeds while the row menu is up, which replaces the screen; the menu is
    // closed once the browser shows (a menu that ran a loop of its own returns only then).
    QTimer::singleShot(0, [&] { f.server.release(); });
    // Polls every 20 ms from the event loop, so it also runs if openMenu does not return until the
    // menu closes. It does nothing until the browser is on screen, and then stops itself.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (!qobject_cast<RemoteBrowserView *>(f.screen()))
            return;
        // The menu may already have gone with its screen, so finding no active popup is normal.
        if (QWidget *popup = QApplication::activePopupWidget())
            popup->close();
        closer.stop();
    });
    closer.start(20);
    auto *list = f.find<QListView>("serverListView");
    const QPoint row = list->visualRect(list->model()->index(0, 0)).center();
    // Held by QPointer because the menu may be deleted along with the screen. The pointer then
    // turns null, and the wait below takes that as closed instead of touching a destroyed object.
    const QPointer<QMenu> menu = f.openMenu(list->viewport(), row);
    QVERIFY(QTest::qWaitFor([&] { return qobject_cast<RemoteBrowserView *>(f.screen()); }));
    QVERIFY(QTest::qWaitFor([&] { return !menu || !menu->isVisible(); }));
    QCOMPARE(f.model->connectionState().kind(), ConnectionState::Case::connected);
}

void tst_ConnectionsView::returnConnectsAndDisconnectShowsTheServerLeft()
{
    WindowFixture f;
    f.open();
    type(f, "nameField", "Memoria");
    type(f, "hostField", "memoria");
    type(f, "usernameField", "ana");
    type(f, "passwordField", f.server.password);
    // Nothing has been clicked up to here, so Return in the field alone has to do what the button
    // does.
    QTest::keyClick(f.find<QLineEdit>("passwordField"), Qt::Key_Return);
    QVERIFY(QTest::qWaitFor([&] { return qobject_cast<RemoteBrowserView *>(f.screen()); }));
    // "Conectar" saved the profile too.
    QCOMPARE(f.model->profiles().size(), 1);

    f.find<QAction>("disconnectAction")->trigger();
    QVERIFY(QTest::qWaitFor([&] { return qobject_cast<ConnectionsView *>(f.screen()); }));
    // The row still selected and the form show the same server: the one just left, ready to
    // connect again.
    auto *list = f.find<QListView>("serverListView");
    // Exactly one row, so the selection was neither lost on the way back nor joined by another.
    QCOMPARE(list->selectionModel()->selectedRows().size(), 1);
    QCOMPARE(list->selectionModel()->selectedRows().constFirst().row(), 0);
    QCOMPARE(f.find<QLineEdit>("nameField")->text(), QStringLiteral("Memoria"));
    QCOMPARE(f.find<QLineEdit>("hostField")->text(), QStringLiteral("memoria"));
    // The password must come back as well, or the button checked next would be off.
    QCOMPARE(f.find<QLineEdit>("passwordField")->text(), f.server.password);
    QVERIFY(f.find<QPushButton>("connectButton")->isEnabled());
    // "Nuevo servidor" clears both.
    QTest::mouseClick(f.find<QToolButton>("newServerButton"), Qt::LeftButton);
    QVERIFY(list->selectionModel()->selectedRows().isEmpty());
    QCOMPARE(f.find<QLineEdit>("hostField")->text(), QString());
    QCOMPARE(f.find<QLineEdit>("passwordField")->text(), QString());
}

// Each list names the controls that must take the focus, one per Tab, starting from nameField. The
// start itself is not listed, except in "round", where it comes last: 13 steps bring the focus
// back to it.
void tst_ConnectionsView::tabWalksTheForm_data()
{
    QTest::addColumn<bool>("key");
    QTest::addColumn<QStringList>("order");
    QTest::newRow("password") << false << QStringList{"hostField",           "portField",
                                                      "authenticationField", "usernameField",
                                                      "passwordField",       "jumpHostField",
                                                      "initialPathField",    "saveButton",
                                                      "connectButton"};
    // With a key, the password's stop is replaced by two, the key file field and its button, which
    // makes ten stops instead of nine.
    QTest::newRow("key") << true
                         << QStringList{"hostField",     "portField",        "authenticationField",
                                        "usernameField", "keyFileField",     "chooseKeyFileButton",
                                        "jumpHostField", "initialPathField", "saveButton",
                                        "connectButton"};
    // Past the last control, Tab goes round to the first: the list's buttons and the list.
    QTest::newRow("round") << false
                           << QStringList{
                                  "hostField",          "portField",       "authenticationField",
                                  "usernameField",      "passwordField",   "jumpHostField",
                                  "initialPathField",   "saveButton",      "connectButton",
                                  "importConfigButton", "newServerButton", "serverListView",
                                  "nameField"};
}

void tst_ConnectionsView::tabWalksTheForm()
{
    QFETCH(bool, key);
    QFETCH(QStringList, order);
    WindowFixture f;
    f.open();
    f.window->activateWindow();
    // Keyboard focus follows the active window, so focusWidget is of use only once the platform
    // has activated this one.
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
    QCOMPARE(QApplication::focusWidget(), f.find<QLineEdit>("nameField"));
    // Filled so that both buttons are enabled: Tab passes over disabled controls, and saveButton
    // or connectButton would be missing from the walk.
    type(f, "hostField", "h");
    type(f, "usernameField", "u");
    type(f, "passwordField", "p");
    if (key)
        chooseKeys(f);
    f.find<QLineEdit>("nameField")->setFocus();
    QStringList walked;
    for (qsizetype i = 0; i < order.size(); ++i) {
        // The key goes to whatever has the focus now, so each step goes on from where the last one
        // ended.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        walked << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(walked, order);
}

// Follows a key login through the form: which fields show, what screen readers are told, what is
// stored, and how the file dialog fills the path.
void tst_ConnectionsView::keyProfileFieldsAndTheirNames()
{
    WindowFixture f;
    f.open();
    auto *password = f.find<QLineEdit>("passwordField");
    auto *keyFile = f.find<QLineEdit>("keyFileField");
    QVERIFY(password->isVisible() && !keyFile->isVisible());
    chooseKeys(f);
    QVERIFY(!password->isVisible() && keyFile->isVisible());
    QVERIFY(f.find<QPushButton>("chooseKeyFileButton")->isVisible());
    for (const char *name : {"authenticationField", "keyFileField", "chooseKeyFileButton"}) {
        // The interface is owned by Qt's accessibility cache and must not be deleted here.
        QAccessibleInterface *control =
            QAccessible::queryAccessibleInterface(f.find<QWidget>(QString::fromLatin1(name)));
        QVERIFY2(!control->text(QAccessible::Name).isEmpty(), name);
    }

    // Saved with its key file; chosen again, the form shows it as it was.
    type(f, "nameField", "Nube");
    type(f, "hostField", "nube.example");
    type(f, "usernameField", "ana");
    type(f, "keyFileField", "/home/ana/.ssh/id_nube");
    QTest::mouseClick(f.find<QPushButton>("saveButton"), Qt::LeftButton);
    QCOMPARE(f.model->profiles().size(), 1);
    const ServerProfile stored = f.model->profiles().constFirst();
    QCOMPARE(stored.authentication, ServerProfile::Authentication::key);
    QCOMPARE(stored.keyFile, QStringLiteral("/home/ana/.ssh/id_nube"));
    // No entry at all, which is not the same as an empty password: saving a key profile must leave
    // the keychain alone.
    QCOMPARE(f.keychain.password(stored.id), std::nullopt);
    QTest::mouseClick(f.find<QToolButton>("newServerButton"), Qt::LeftButton);
    // A new form is back on the password login, so choosing the row next has to switch it to the
    // key by itself.
    QVERIFY(password->isVisible());
    clickRow(f, 0);
    QCOMPARE(f.find<QComboBox>("authenticationField")->currentText(), QStringLiteral("Clave SSH"));
    QCOMPARE(keyFile->text(), QStringLiteral("/home/ana/.ssh/id_nube"));
    QVERIFY(keyFile->isVisible());

    // "Elegir…" opens in ~/.ssh and fills the field.
    QVERIFY(QDir().mkpath(QDir::homePath() + "/.ssh"));
    QTest::mouseClick(f.find<QPushButton>("chooseKeyFileButton"), Qt::LeftButton);
    auto *dialog = f.openDialog<QFileDialog>("keyFileDialog");
    QVERIFY(dialog);
    QCOMPARE(dialog->directory().absolutePath(), QDir::homePath() + "/.ssh");
    // The signal is emitted by hand, so the file need not exist. The reject that follows only
    // closes the dialog and must leave the chosen path in the field.
    emit dialog->fileSelected("/home/ana/.ssh/otra");
    dialog->reject();
    QCOMPARE(keyFile->text(), QStringLiteral("/home/ana/.ssh/otra"));
}

// The expected lines come from the configuration the test writes: "nube" has a HostName and a
// ProxyJump, "caja" only a ProxyCommand, and no block matches the last host.
void tst_ConnectionsView::configurationLineUnderTheHost_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("jumpHost");
    QTest::addColumn<QString>("line"); // empty: hidden
    QTest::newRow("through a bastion") << "nube"
                                       << ""
                                       << "Según ~/.ssh/config: 10.0.0.7 a través de ana@bastion";
    // There is no HostName for this host, so the line shows the name as typed.
    QTest::newRow("a ProxyCommand") << "caja"
                                    << ""
                                    << "Según ~/.ssh/config: caja mediante ProxyCommand";
    // The profile's jump host takes the place of the configured ProxyJump, but HostName still
    // applies: the address stays in the line and "a través de" goes.
    QTest::newRow("the profile's own jump host stands") << "nube"
                                                        << "otro@salto"
                                                        << "Según ~/.ssh/config: 10.0.0.7";
    QTest::newRow("nothing configured") << "sftp.ejemplo.com"
                                        << ""
                                        << "";
}

// What ~/.ssh/config makes of the host is said under it, as the user types.
void tst_ConnectionsView::configurationLineUnderTheHost()
{
    QFETCH(QString, host);
    QFETCH(QString, jumpHost);
    QFETCH(QString, line);
    QVERIFY(QDir().mkpath(QDir::homePath() + "/.ssh"));
    QFile config(QDir::homePath() + "/.ssh/config");
    // Truncate makes each row start from exactly the text written below.
    QVERIFY(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
    config.write("Host nube\n  HostName 10.0.0.7\n  ProxyJump ana@bastion\n"
                 "Host caja\n  ProxyCommand nc %h %p\n");
    // Closing writes the buffered text to disk; until then a reader could find the file empty.
    config.close();
    WindowFixture f;
    f.open();
    type(f, "hostField", host);
    type(f, "jumpHostField", jumpHost);
    auto *label = f.find<QLabel>("configRouteLabel");
    // isVisibleTo looks at whether the label or a parent inside the window is hidden, so it
    // matches the empty line of the last row, for which the label must not show.
    QCOMPARE(label->isVisibleTo(f.window.get()), !line.isEmpty());
    QCOMPARE(label->text(), line);
    // Screen readers get the same line as the description of the host field, and an empty one when
    // nothing is configured.
    QCOMPARE(f.find<QLineEdit>("hostField")->accessibleDescription(), line);
    // Removed so that these Host blocks do not act on hosts typed in other tests.
    QDir(QDir::homePath() + "/.ssh").removeRecursively();
}

// A server counts as the same when host, port and user agree, with case ignored in the host. The
// name plays no part: the form says "Copia" in each row. Where asked is false, the answer is never
// used.
void tst_ConnectionsView::savingTheSameServerAgainAsks_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("user");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<int>("rows");        // rows in the list afterwards
    QTest::addColumn<bool>("connecting"); // a connection attempt started
    QTest::newRow("Guardar, not again")
        << "saveButton"
        << "memoria" << 2222 << "ana" << false << true << 1 << false;
    QTest::newRow("Guardar, another one")
        << "saveButton"
        << "memoria" << 2222 << "ana" << true << true << 2 << false;
    QTest::newRow("host names are not case-sensitive")
        << "saveButton"
        << "MEMORIA" << 2222 << "ana" << false << true << 1 << false;
    // Declining the second copy refuses only the saving: the list stays at one row and the
    // connection still starts.
    QTest::newRow("Conectar, not saved again, connects")
        << "connectButton"
        << "memoria" << 2222 << "ana" << false << true << 1 << true;
    QTest::newRow("Conectar, another one")
        << "connectButton"
        << "memoria" << 2222 << "ana" << true << true << 2 << true;
    // Port 22 against the saved 2222 makes this another server, so a second row is added without a
    // question although the answer is set to false.
    QTest::newRow("another port") << "saveButton"
                                  << "memoria" << 22 << "ana" << false << false << 2 << false;
    QTest::newRow("another user") << "saveButton"
                                  << "memoria" << 2222 << "eva" << false << false << 2 << false;
}

// A new server with the host, port and user of a saved one is a second, identical row: the
// user is asked first.
void tst_ConnectionsView::savingTheSameServerAgainAsks()
{
    QFETCH(QString, button);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, user);
    QFETCH(bool, answer);
    QFETCH(bool, asked);
    QFETCH(int, rows);
    QFETCH(bool, connecting);
    WindowFixture f;
    f.open();
    saved(f, "Memoria", "memoria", "secreto");
    // Saving left the stored profile selected. Without a fresh form the typing would edit that
    // profile, and the save would update it instead of adding one.
    QTest::mouseClick(f.find<QToolButton>("newServerButton"), Qt::LeftButton);
    // Set before the click, because the question is answered with this value as soon as it comes
    // up.
    f.panels.duplicateServerAnswer = answer;
    type(f, "nameField", "Copia");
    type(f, "hostField", host);
    type(f, "portField", QString::number(port));
    type(f, "usernameField", user);
    type(f, "passwordField", "secreto");
    QTest::mouseClick(f.find<QPushButton>(button), Qt::LeftButton);
    // The question names the saved server, not the new entry: "Memoria" although the form says
    // "Copia", and "memoria" in lower case even when "MEMORIA" was typed.
    QCOMPARE(f.panels.duplicateServerQuestions,
             asked ? QStringList{"Memoria · ana@memoria:2222"} : QStringList());
    QCOMPARE(f.model->profiles().size(), rows);
    QCOMPARE(f.find<QListView>("serverListView")->model()->rowCount(), rows);
    // Only the start of an attempt matters here, not how it ends, so any state other than
    // disconnected counts.
    QCOMPARE(f.model->connectionState().kind() != ConnectionState::Case::disconnected, connecting);

    // Saving the saved server itself again asks nothing.
    if (!connecting) {
        // Emptied so that only a question raised by the save below can show up.
        f.panels.duplicateServerQuestions.clear();
        clickRow(f, 0);
        // Host, port and user still equal the stored ones, so the search for duplicates has to
        // leave out the profile being edited.
        type(f, "nameField", "Memoria 2");
        QTest::mouseClick(f.find<QPushButton>("saveButton"), Qt::LeftButton);
        QCOMPARE(f.panels.duplicateServerQuestions, QStringList());
        QCOMPARE(f.model->profiles().constFirst().name, QStringLiteral("Memoria 2"));
        // The count is unchanged because row 0 was updated in place.
        QCOMPARE(f.model->profiles().size(), rows);
    }
}

// The tabs column counts the tab the window opens with, so 2 means one more is added. The key
// login and the extra lines are tried in separate rows, not together.
void tst_ConnectionsView::formFitsBesideTheTransfers_data()
{
    QTest::addColumn<int>("tabs");
    QTest::addColumn<bool>("key");
    QTest::addColumn<bool>("extraLines"); // the ~/.ssh/config line and the port's error
    QTest::newRow("one tab") << 1 << false << false;
    QTest::newRow("two tabs") << 2 << false << false;
    QTest::newRow("two tabs, a key login") << 2 << true << false;
    QTest::newRow("two tabs, every line under the fields") << 2 << false << true;
}

// At the window's smallest, with the transfers pane open, every control of the form is on
// screen, and no wrapped text is cut short: nothing needs scrolling to be reached.
void tst_ConnectionsView::formFitsBesideTheTransfers()
{
    QFETCH(int, tabs);
    QFETCH(bool, key);
    QFETCH(bool, extraLines);
    QVERIFY(QDir().mkpath(QDir::homePath() + "/.ssh"));
    QFile config(QDir::homePath() + "/.ssh/config");
    QVERIFY(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
    config.write("Host nube\n  HostName 10.0.0.7\n  ProxyJump ana@bastion.ejemplo.com\n");
    config.close();
    WindowFixture f;
    f.open();
    // The pane and the extra tab come before the resize, so the window is brought to its smallest
    // size with everything that takes room from the form in place.
    f.find<QAction>("showTransfersAction")->trigger();
    for (int i = 1; i < tabs; ++i)
        f.app->addTab();
    f.window->resize(920, 600);
    // A window cannot be made smaller than its minimum size, so if its contents came to need more
    // than 920×600 this wait would fail.
    QVERIFY(QTest::qWaitFor([&] { return f.window->size() == QSize(920, 600); }));
    QVERIFY(f.find<QWidget>("transferPanel")->isVisible());
    // The tab shown: with two, the new one.
    auto *form = qobject_cast<ConnectionsView *>(f.screen())->findChild<QWidget *>("profileForm");
    // The fields are looked up from this form and not through the class's helpers, so that with
    // two tabs it is the form on show that gets filled.
    QVERIFY(form);
    if (key) {
        auto *choice = form->findChild<QComboBox *>("authenticationField");
        choice->setFocus();
        QTest::keyClick(choice, Qt::Key_Down);
    }
    if (extraLines) {
        // "nube" matches the Host block written above, which brings up the configuration line; the
        // port typed next is above 65535 and brings up the error.
        QTest::keyClicks(form->findChild<QLineEdit *>("hostField"), "nube");
        auto *port = form->findChild<QLineEdit *>("portField");
        port->selectAll();
        QTest::keyClicks(port, "99999");
        // Without this check and the next, the row could pass with neither line on screen and
        // prove no more than "two tabs" does.
        QVERIFY(form->findChild<QLabel *>("configRouteLabel")->isVisibleTo(form));
        QVERIFY(form->findChild<QLabel *>("portError")->isVisibleTo(form));
    }
    // Layout changes are posted as events. They have to run before positions are measured, or the
    // old geometry would be checked.
    QApplication::processEvents();
    // What the window shows of the form: its scroll area's viewport, inside the window.
    QWidget *viewport = form->parentWidget();
    // Mapping QPoint(), the viewport's own corner, gives its place in the window. The intersection
    // then drops any part that reaches past the window's edge.
    const QRect shown =
        QRect(viewport->mapTo(f.window.get(), QPoint()), viewport->size()) & f.window->rect();
    QStringList checked;
    for (QWidget *control : form->findChildren<QWidget *>()) {
        // Hidden controls, such as the password field in the key row, have nothing to check.
        // Unnamed widgets and the frame, which is left out by name, are skipped too.
        if (!control->isVisibleTo(f.window.get()) || control->objectName().isEmpty() ||
            control->objectName() == "profileFormFrame")
            continue;
        checked << control->objectName();
        // Taken in the window's coordinates, as shown is, so the two rectangles can be compared
        // whatever the control's parent.
        const QRect at(control->mapTo(f.window.get(), QPoint()), control->size());
        // The whole rectangle has to lie inside; touching the edge is fine, one pixel beyond it
        // fails.
        QVERIFY2(shown.contains(at), qPrintable(QStringLiteral("%1 at %2,%3 %4×%5 outside %6×%7")
                                                    .arg(control->objectName())
                                                    .arg(at.x())
                                                    .arg(at.y())
                                                    .arg(at.width())
                                                    .arg(at.height())
                                                    .arg(shown.width())
                                                    .arg(shown.height())));
        // A label can lie inside the window and still be too low for its text. heightForWidth
        // gives the height the wrapped text needs at the label's present width.
        if (auto *label = qobject_cast<QLabel *>(control); label && label->wordWrap())
            QVERIFY2(label->height() >= label->heightForWidth(label->width()),
                     qPrintable(control->objectName()));
    }
    // The loop would also pass if it had found nothing to check, so these controls must be among
    // those it measured.
    for (const char *name : {"saveButton", "connectButton", "initialPathField", "keychainNote",
                             "connectionStatus", "nameField"})
        QVERIFY2(checked.contains(QString::fromLatin1(name)), name);
    QDir(QDir::homePath() + "/.ssh").removeRecursively();
}

// Creates the QApplication that widgets need. The moc file is included after it because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(tst_ConnectionsView)
#include "tst_ConnectionsView.moc"
