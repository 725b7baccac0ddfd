#include "Support/WindowFixture.h"
#include "Views/ConnectionsView.h"
#include "Views/RemoteBrowserView.h"
#include "Views/ServerListModel.h"

#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>

// The connections screen driven as a user would: typing, clicking rows, their menus, Return.
class tst_ConnectionsView : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { QLocale::setDefault(QLocale::c()); }

    void connectFollowsItsConditions_data();
    void connectFollowsItsConditions();
    void connectingShowsSpinnerAndKeepsTheScreen();
    void choosingAProfileFillsTheForm();
    void rowsShowNameOrHostAndPlainPort();
    void portFollowsTheLocale();
    void rowMenu();
    void returnConnectsAndDisconnectResetsTheForm();
    void tabWalksTheForm();

private:
    static void type(WindowFixture &f, const char *field, const QString &text)
    {
        auto *edit = f.find<QLineEdit>(QString::fromLatin1(field));
        edit->selectAll();
        if (text.isEmpty())
            QTest::keyClick(edit, Qt::Key_Delete);
        else
            QTest::keyClicks(edit, text);
    }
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
    static void clickRow(WindowFixture &f, int row)
    {
        auto *list = f.find<QListView>("serverListView");
        const QRect rect = list->visualRect(list->model()->index(row, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    }
};

void tst_ConnectionsView::connectFollowsItsConditions_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("all filled") << "h"
                                << "u"
                                << "p" << true;
    QTest::newRow("no host") << ""
                             << "u"
                             << "p" << false;
    QTest::newRow("no user") << "h"
                             << ""
                             << "p" << false;
    QTest::newRow("no password") << "h"
                                 << "u"
                                 << "" << false;
    QTest::newRow("blanks count as text") << " "
                                          << " "
                                          << " " << true;
}

void tst_ConnectionsView::connectFollowsItsConditions()
{
    QFETCH(QString, host);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, enabled);
    WindowFixture f;
    f.open();
    auto *connect = f.find<QPushButton>("connectButton");
    QVERIFY(!connect->isEnabled());
    type(f, "hostField", host);
    type(f, "usernameField", user);
    type(f, "passwordField", password);
    QCOMPARE(connect->isEnabled(), enabled);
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
    f.server.holdNextConnect();
    QTest::mouseClick(f.find<QPushButton>("connectButton"), Qt::LeftButton);
    QVERIFY(f.server.waitUntilHeld(5000));
    QVERIFY(qobject_cast<ConnectionsView *>(f.screen()));
    QVERIFY(spinner->isVisible());
    QVERIFY(!f.find<QPushButton>("connectButton")->isEnabled());
    QCOMPARE(f.find<QLabel>("connectionStatus")->text(), QStringLiteral("Conectando con memoria…"));
    f.server.release();
    QVERIFY(QTest::qWaitFor([&] { return qobject_cast<RemoteBrowserView *>(f.screen()); }));
}

void tst_ConnectionsView::choosingAProfileFillsTheForm()
{
    WindowFixture f;
    f.open();
    const ServerProfile withPassword = saved(f, "Uno", "uno.example", "clave-uno");
    const ServerProfile without = saved(f, "Dos", "dos.example", "x");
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
    QCOMPARE(f.find<QLineEdit>("passwordField")->text(), QString());
    QVERIFY(!f.find<QPushButton>("connectButton")->isEnabled());
    type(f, "passwordField", "nueva");
    QVERIFY(f.find<QPushButton>("connectButton")->isEnabled());
}

void tst_ConnectionsView::rowsShowNameOrHostAndPlainPort()
{
    WindowFixture f;
    f.open();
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
    QCOMPARE(row.data(Qt::AccessibleTextRole).toString(),
             QStringLiteral("sin-nombre.example, eva@sin-nombre.example:22222"));
}

void tst_ConnectionsView::portFollowsTheLocale()
{
    QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Spain));
    WindowFixture f;
    f.open();
    type(f, "hostField", "h");
    type(f, "usernameField", "u");
    type(f, "passwordField", "p");
    type(f, "portField", QLocale().toString(22222));
    QTest::mouseClick(f.find<QPushButton>("saveButton"), Qt::LeftButton);
    QCOMPARE(f.model->profiles().constFirst().port, 22222);
    type(f, "portField", "0"); // out of range: the port stays, and the field says so
    QTest::mouseClick(f.find<QPushButton>("saveButton"), Qt::LeftButton);
    QCOMPARE(f.model->profiles().constFirst().port, 22222);
    f.find<QLineEdit>("portField")->editingFinished();
    QCOMPARE(f.find<QLineEdit>("portField")->text(), QLocale().toString(22222));
}

void tst_ConnectionsView::rowMenu()
{
    WindowFixture f;
    f.open();
    const ServerProfile first = saved(f, "Uno", "uno.example", "x");
    saved(f, "Dos", "dos.example", "y");
    f.keychain.deletePassword(first.id);
    auto *list = f.find<QListView>("serverListView");
    const QString formHost = f.find<QLineEdit>("hostField")->text();

    // "Conectar" without a stored password: the model's message, the form unchanged.
    f.chooseInNextMenu("connectServerAction");
    const QPoint row = list->visualRect(list->model()->index(0, 0)).center();
    QContextMenuEvent open(QContextMenuEvent::Mouse, row, list->viewport()->mapToGlobal(row));
    QApplication::sendEvent(list->viewport(), &open);
    QVERIFY(QTest::qWaitFor([&] { return f.model->errorMessage().has_value(); }));
    QCOMPARE(*f.model->errorMessage(),
             QStringLiteral("No hay una contraseña guardada para este servidor. Edita el perfil "
                            "e introdúcela."));
    QCOMPARE(f.find<QLineEdit>("hostField")->text(), formHost);
    f.model->setErrorMessage(std::nullopt);

    // "Eliminar" deletes at once, without asking.
    f.chooseInNextMenu("deleteServerAction");
    QContextMenuEvent again(QContextMenuEvent::Mouse, row, list->viewport()->mapToGlobal(row));
    QApplication::sendEvent(list->viewport(), &again);
    QVERIFY(QTest::qWaitFor([&] { return f.model->profiles().size() == 1; }));
    QCOMPARE(f.model->profiles().constFirst().name, QStringLiteral("Dos"));
    QCOMPARE(list->model()->rowCount(), 1);
}

void tst_ConnectionsView::returnConnectsAndDisconnectResetsTheForm()
{
    WindowFixture f;
    f.open();
    type(f, "nameField", "Memoria");
    type(f, "hostField", "memoria");
    type(f, "usernameField", "ana");
    type(f, "passwordField", f.server.password);
    QTest::keyClick(f.find<QLineEdit>("passwordField"), Qt::Key_Return);
    QVERIFY(QTest::qWaitFor([&] { return qobject_cast<RemoteBrowserView *>(f.screen()); }));
    // "Conectar" saved the profile too.
    QCOMPARE(f.model->profiles().size(), 1);

    f.find<QAction>("disconnectAction")->trigger();
    QVERIFY(QTest::qWaitFor([&] { return qobject_cast<ConnectionsView *>(f.screen()); }));
    // A new, empty profile, though the saved one is still the selected row.
    QCOMPARE(f.find<QLineEdit>("hostField")->text(), QString());
    QCOMPARE(f.find<QLineEdit>("passwordField")->text(), QString());
    QCOMPARE(f.find<QLineEdit>("portField")->text(), QStringLiteral("22"));
    QCOMPARE(f.find<QLineEdit>("initialPathField")->text(), QStringLiteral("/"));
    QVERIFY(f.model->selectedProfileID().has_value());
}

void tst_ConnectionsView::tabWalksTheForm()
{
    WindowFixture f;
    f.open();
    f.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
    QCOMPARE(QApplication::focusWidget(), f.find<QLineEdit>("nameField"));
    type(f, "hostField", "h");
    type(f, "usernameField", "u");
    type(f, "passwordField", "p");
    f.find<QLineEdit>("nameField")->setFocus();
    QStringList order;
    for (int i = 0; i < 7; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(order, (QStringList{"hostField", "portField", "usernameField", "passwordField",
                                 "initialPathField", "saveButton", "connectButton"}));
}

QTEST_MAIN(tst_ConnectionsView)
#include "tst_ConnectionsView.moc"
