/*
 * Logs in through the connection form once per data row, varying the address, port, authentication
 * choice or jump host. Each run first creates a key pair and makes it the only authorised key,
 * then builds the window and fills in the form. A polling loop answers the dialogs as they appear
 * until the file browser is on screen, noting which hosts were asked about. That list is finally
 * compared with the one the row expects.
 */
#include "Platform/QtCredentialPrompts.h"
#include "Support/RealModel.h"
#include "Support/RecordingWorkspace.h"
#include "Support/ScriptedPanels.h"
#include "Support/TestServer.h"
#include "Views/ContentView.h"
#include "Views/MainWindow.h"
#include "Views/RemoteBrowserView.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>

// Logging in from the window as a user does, against the suite's real servers: a key-only
// server, one that asks for a one-time code, one behind a bastion, one that takes only
// certificates. Every question comes up in the window's own dialogs and is answered there with
// the keyboard or the mouse.
class tst_WindowLogins : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void logsIn_data();
    void logsIn();
};

namespace {

// Gives the active modal dialog only if it is visible and has this name, otherwise null, so the
// polling loop can ask again and again.
QWidget *modal(const char *name)
{
    QWidget *active = QApplication::activeModalWidget();
    return active && active->objectName() == QLatin1String(name) && active->isVisible() ? active
                                                                                        : nullptr;
}

void type(QWidget *window, const char *field, const QString &text)
{
    auto *edit = window->findChild<QLineEdit *>(QString::fromLatin1(field));
    // On a missing field this marks the test as failed but returns only from the helper; the
    // caller carries on.
    QVERIFY2(edit, field);
    edit->selectAll();
    QTest::keyClicks(edit, text);
}

} // namespace

void tst_WindowLogins::cleanup()
{
    QDir(QDir::homePath() + "/.ssh").removeRecursively();
}

void tst_WindowLogins::logsIn_data()
{
    QTest::addColumn<QString>("server");            // "key", "code", "bastion", "certificate"
    QTest::addColumn<QStringList>("hostQuestions"); // the servers asked about, in order
    // HOST, BASTION and TARGET are placeholders; logsIn() replaces them with the real addresses,
    // which are known only at run time.
    QTest::newRow("keys only") << "key" << QStringList{"HOST"};
    QTest::newRow("password and a one-time code") << "code" << QStringList{"HOST"};
    QTest::newRow("only through a bastion") << "bastion" << QStringList{"BASTION", "TARGET"};
    QTest::newRow("certificates only") << "certificate" << QStringList{"HOST"};
}

void tst_WindowLogins::logsIn()
{
    QFETCH(QString, server);
    QFETCH(QStringList, hostQuestions);
    REQUIRE_TEST_SERVER(openssh);
    const QString bastion = qEnvironmentVariable("QUORVEL_TEST_JUMP_HOST");
    const QString target = qEnvironmentVariable("QUORVEL_TEST_JUMP_TARGET_HOST");
    if (server == "bastion" && bastion.isEmpty())
        QSKIP("this machine cannot make network namespaces: no servers behind a jump host");

    // A key the key-only servers and the bastion take, and a certificate of it.
    const QString ssh = QDir::homePath() + "/.ssh/";
    QVERIFY(QDir().mkpath(ssh));
    const QString key = ssh + "id_ed25519";
    QCOMPARE(QProcess::execute("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", key}), 0);
    QFile pub(key + ".pub");
    QVERIFY(pub.open(QIODevice::ReadOnly));
    QFile authorized(qEnvironmentVariable("QUORVEL_TEST_SSH_AUTHORIZED_KEYS"));
    // Truncating drops the key of the previous row, leaving just the one made for this run.
    QVERIFY(authorized.open(QIODevice::WriteOnly | QIODevice::Truncate));
    authorized.write(pub.readAll());
    // Closed before any login so that the server reads the complete key.
    authorized.close();
    // Signs the public key for the login user; ssh-keygen writes the result beside it as
    // id_ed25519-cert.pub. Validity starts five minutes back, which tolerates a small clock
    // difference, and ends in an hour.
    if (server == "certificate")
        QCOMPARE(
            QProcess::execute("ssh-keygen",
                              {"-q", "-s", qEnvironmentVariable("QUORVEL_TEST_SSH_USER_CA"), "-I",
                               "ventana", "-n", openssh.user, "-V", "-5m:+1h", key + ".pub"}),
            0);
    // Without an agent to reach, the login has to work with the key files made above.
    qunsetenv("SSH_AUTH_SOCK");

    ScriptedPanels panels;
    RecordingWorkspace workspace;
    QtCredentialPrompts prompts;
    RealModel real(panels, workspace, &prompts);
    MainWindow window(real.app, real.keychain);
    // The model needs the prompts and the window needs the model, so the prompts are built first
    // and get their parent window afterwards.
    prompts.setParentWindow(&window);
    window.resize(1000, 680);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QString host = openssh.host;
    QString port = QString::number(openssh.port);
    type(&window, "nameField", "Servidor");
    if (server == "key" || server == "certificate") {
        port = qEnvironmentVariable(server == "key" ? "QUORVEL_TEST_SSH_KEY_PORT"
                                                    : "QUORVEL_TEST_SSH_CERT_PORT");
        auto *authentication = window.findChild<QComboBox *>("authenticationField");
        authentication->setCurrentIndex(1);
        // setCurrentIndex() does not emit activated(), which Qt reserves for a choice made by the
        // user, so the signal is sent by hand.
        emit authentication->activated(1);
    } else if (server == "code") {
        port = QString::number(openssh.twoFactorPort);
    } else {
        host = target;
        port = "22";
        type(&window, "jumpHostField", openssh.user + '@' + bastion);
    }
    type(&window, "hostField", host);
    type(&window, "portField", port);
    type(&window, "usernameField", openssh.user);
    if (server == "code" || server == "bastion")
        type(&window, "passwordField", openssh.password);
    QTest::mouseClick(window.findChild<QPushButton *>("connectButton"), Qt::LeftButton);

    // Every question as it comes, until the folder shows.
    QStringList asked;
    // The condition runs repeatedly with events processed in between. Each pass answers at most
    // one dialog, so the bastion's question and the target's are handled in separate passes.
    const bool shown = QTest::qWaitFor(
        [&] {
            if (QWidget *question = modal("hostKeyDialog")) {
                // Keeps the first word between the quotation marks: a text like "¿Confiar en «srv1
                // (puerto 22)»?" would give "srv1".
                const QString text = question->findChild<QLabel *>("hostKeyQuestion")
                                         ->text()
                                         .section(u'«', 1)
                                         .section(u'»', 0, 0)
                                         .section(u' ', 0, 0);
                asked << text;
                QTest::mouseClick(question->findChild<QPushButton *>("hostKeyAcceptButton"),
                                  Qt::LeftButton);
            } else if (QWidget *code = modal("serverPromptsDialog")) {
                auto *field = code->findChild<QLineEdit *>("serverPromptField0");
                QTest::keyClicks(field, openssh.oneTimeCode());
                QTest::keyClick(field, Qt::Key_Return);
            }
            return qobject_cast<RemoteBrowserView *>(window.content()->screen()) != nullptr;
        },
        60000);
    QVERIFY2(shown, qPrintable(real.model.status() + " / " +
                               real.model.errorMessage().value_or(QString())));
    // Changes the list in place: {"BASTION", "TARGET"} becomes the two addresses in that order,
    // and "HOST" the address typed into the form.
    for (QString &expected : hostQuestions)
        expected = expected == "BASTION" ? bastion : expected == "TARGET" ? target : host;
    // Order and number both count, so a host asked about twice fails here.
    QCOMPARE(asked, hostQuestions);
    real.model.disconnect();
    // Disconnecting goes on after the call returns; waiting lets it finish before the window and
    // the model are destroyed.
    QVERIFY(QTest::qWaitFor([&] { return !real.model.isBusy(); }, 20000));
}

QTEST_MAIN(tst_WindowLogins)
#include "tst_WindowLogins.moc"
