/*
 * Checks logins that need a password and then a one-time code, from the wording of single prompts
 * up to whole connections. Two tables feed ServerPrompts directly: one decides which prompts may
 * be answered with the account's password, the other how a server's text is cleaned before a
 * person sees it. The login table then drives SFTPService against the test server's two-factor
 * port, with a scripted asker in place of the dialog that records each round and takes the next
 * typed answer from a list. The last test connects with no asker at all. Both kinds of login use
 * the same known_hosts path in the home folder.
 */
#include "Services/Libssh/LibsshClient.h"
#include "Remote/SFTPService.h"
#include "Services/ServerPrompts.h"
#include "Support/Await.h"
#include "Support/TestServer.h"

#include <QDir>
#include <QTest>

// A server whose PAM asks for the password and then a time-based code, as a university's or a
// company's does: real OpenSSH with pam_unix and pam_oath, the codes computed here.
class tst_TwoFactorLogin : public QObject
{
    Q_OBJECT

private slots:
    void accountPasswordPrompts_data();
    void accountPasswordPrompts();
    void shownText_data();
    void shownText();
    void login_data();
    void login();
    void nobodyToAskIsRefusedAtOnce();
};

void tst_TwoFactorLogin::accountPasswordPrompts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("echo");
    QTest::addColumn<bool>("account");
    QTest::newRow("PAM's") << "Password: " << false << true;
    QTest::newRow("in Spanish") << "Contraseña:" << false << true;
    QTest::newRow("OpenSSH's own") << "ana@example.org's password:" << false << true;
    QTest::newRow("any case") << "PASSWORD:" << false << true;
    // Same words as the first row but for the blank, yet refused: a prompt that echoes what is
    // typed is not taken for a password prompt.
    QTest::newRow("shown as typed") << "Password:" << true << false;
    // The word "password" alone must not decide: this prompt has it and hides the typing, but
    // wants the code. A match here would send the saved password as the code.
    QTest::newRow("OATH code") << "One-time password (OATH) for `ana': " << false << false;
    QTest::newRow("verification code") << "Verification code: " << false << false;
    QTest::newRow("Duo") << "Passcode or option (1-3): " << true << false;
    QTest::newRow("token PIN") << "Enter PASSCODE:" << false << false;
    // These last two rows ask for a hidden password too, but not the one that logs the account in,
    // so the words around "password" count.
    QTest::newRow("another password") << "New password: " << false << false;
    QTest::newRow("a password for something else") << "Password for vault: " << false << false;
}

void tst_TwoFactorLogin::accountPasswordPrompts()
{
    QFETCH(QString, text);
    QFETCH(bool, echo);
    QFETCH(bool, account);
    QCOMPARE(ServerPrompts::asksForAccountPassword({text, echo}), account);
}

void tst_TwoFactorLogin::shownText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    // The blank after the colon goes: the ends are trimmed.
    QTest::newRow("plain") << "Verification code: " << "Verification code:";
    // Each control character turns into a blank and the ends are trimmed, so the first ESC and the
    // final BEL vanish while the second ESC leaves the blank before "[31m". The printable rest of
    // the escapes stays as harmless text.
    QTest::newRow("a terminal's escapes")
        << "\x1b[2J\x1b[31mCode:\x07" << "[2J [31mCode:";
    // A line feed is a control character too, but it is kept so that instructions hold their
    // layout.
    QTest::newRow("lines of an instruction stay") << "Line one\nLine two" << "Line one\nLine two";
    // U+202E would make the text after it display reversed. It becomes a blank like a control
    // character, here in the middle, so it is not trimmed.
    QTest::newRow("text turned right to left") << QString::fromUtf8("Code\u202E:") << "Code :";
    // Text is cut at 500 characters, so 2000 come out as the first 500.
    QTest::newRow("too long") << QString(2000, u'a') << QString(500, u'a');
}

void tst_TwoFactorLogin::shownText()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(ServerPrompts::shown(text), shown);
}

void tst_TwoFactorLogin::login_data()
{
    // What the user types in each round shown: a one-time code ("CODE"), the account's password
    // ("PASSWORD"), anything else as it stands; "CANCEL" closes the dialog.
    QTest::addColumn<QString>("savedPassword"); // "PASSWORD": the right one
    // Answers are used in order, one per round shown. The saved password's own round is not shown,
    // so it has no entry here.
    QTest::addColumn<QStringList>("typed");
    QTest::addColumn<QStringList>("expectedPrompts"); // one per round shown, its attempt first
    QTest::addColumn<QString>("error");               // empty: logged in
    QTest::newRow("password saved, code typed")
        << "PASSWORD" << QStringList{"CODE"} << QStringList{"0 One-time password"} << "";
    // The saved password answers attempt 0 unseen, and "123" fails as the code. Attempt 1 then
    // shows the password prompt as well, because the saved one is not sent a second time.
    QTest::newRow("a wrong code, then the right one")
        << "PASSWORD" << QStringList{"123", "PASSWORD", "CODE"}
        << QStringList{"0 One-time password", "1 Password:", "1 One-time password"} << "";
    // The wrong saved password is sent once; the next round asks for it.
    QTest::newRow("a wrong saved password")
        << "mala" << QStringList{"CODE", "PASSWORD", "CODE"}
        << QStringList{"0 One-time password", "1 Password:", "1 One-time password"} << "";
    // Closing the dialog ends with its own message, not with the server's refusal.
    QTest::newRow("cancelled") << "PASSWORD" << QStringList{"CANCEL"}
                               << QStringList{"0 One-time password"} << "Conexión cancelada.";
    // Attempts 0, 1 and 2 each fail on the code. That makes five rounds and not six, since the
    // saved password covers the first password prompt.
    QTest::newRow("three wrong codes")
        << "PASSWORD" << QStringList{"1", "PASSWORD", "2", "PASSWORD", "3"}
        << QStringList{"0 One-time password", "1 Password:", "1 One-time password",
                       "2 Password:", "2 One-time password"}
        << "ha rechazado el usuario";
}

void tst_TwoFactorLogin::login()
{
    QFETCH(QString, savedPassword);
    QFETCH(QStringList, typed);
    QFETCH(QStringList, expectedPrompts);
    QFETCH(QString, error);
    REQUIRE_TEST_SERVER(server);
    ServerProfile profile = server.profile();
    profile.port = server.twoFactorPort;

    QStringList shown;
    // Captures the locals by reference and consumes "typed", so the connection has to finish while
    // this function's variables still exist.
    const CredentialAsker ask = [&](const CredentialRequest &request) {
        if (request.kind == CredentialRequest::Kind::hostKey)
            return QtFuture::makeReadyFuture(std::optional(CredentialAnswer()));
        // Prompts are expected one at a time. Anything else leaves a mark in "shown" that fails
        // the comparison below, and the empty optional cancels the login.
        if (request.kind != CredentialRequest::Kind::prompts || request.prompts.size() != 1) {
            shown << "unexpected";
            return QtFuture::makeReadyFuture(std::optional<CredentialAnswer>());
        }
        if (request.account != server.user + '@' + server.host)
            shown << "wrong account: " + request.account;
        // Keeps the part that does not depend on the account: "One-time password (OATH) for
        // `ana':" at attempt 1 is recorded as "1 One-time password", while "Password:" has neither
        // separator and stays whole.
        shown << QString::number(request.attempt) + ' ' +
                     request.prompts[0].text.section(" (", 0, 0).section(" for", 0, 0);
        // A round beyond the script cancels, so an unexpected extra prompt ends the login instead
        // of waiting for an answer.
        QString answer = typed.isEmpty() ? "CANCEL" : typed.takeFirst();
        if (answer == "CANCEL")
            return QtFuture::makeReadyFuture(std::optional<CredentialAnswer>());
        // The code is computed when it is asked for, not when the table is built, because it is
        // valid only for a short time.
        if (answer == "CODE")
            answer = server.oneTimeCode();
        else if (answer == "PASSWORD")
            answer = server.password;
        CredentialAnswer given;
        given.answers = {answer};
        return QtFuture::makeReadyFuture(std::optional<CredentialAnswer>(given));
    };
    LibsshClientFactory clients;
    SFTPService service(clients, QDir::homePath() + "/known_hosts");
    auto connected = service.connect(
        profile, savedPassword == "PASSWORD" ? server.password : savedPassword, ask, {});
    QVERIFY(awaitFinished(connected, 60000));

    // Compared before the outcome, so a failure prints the rounds seen together with the error.
    QVERIFY2(shown == expectedPrompts,
             qPrintable(shown.join(" | ") + " / " + errorText(connected.result())));
    QVERIFY2(endsAs(connected.result(), error), errorText(connected.result()));
    // A listing shows that the session works after the two-step login, not just that
    // authentication was accepted.
    if (error.isEmpty()) {
        auto listed = service.list("/");
        QVERIFY(awaitFinished(listed));
        QVERIFY(listed.result().ok());
    }
    AWAIT(service.disconnect());
}

// With nobody to ask (the benchmark, a test without a window), the code cannot be given: the
// login is refused at once instead of sending the password to the code's prompt.
void tst_TwoFactorLogin::nobodyToAskIsRefusedAtOnce()
{
    REQUIRE_TEST_SERVER(server);
    ServerProfile profile = server.profile();
    profile.port = server.twoFactorPort;
    LibsshClientFactory clients;
    SFTPService service(clients, QDir::homePath() + "/known_hosts");
    // The password is right and the asker is empty, so the refusal can only come from the code
    // that nobody gives.
    auto connected = service.connect(profile, server.password, {}, {});
    QVERIFY(awaitFinished(connected, 30000));
    QVERIFY(!connected.result().ok());
    QVERIFY2(connected.result().error().description().contains("ha rechazado el usuario"),
             errorText(connected.result()));
}

QTEST_GUILESS_MAIN(tst_TwoFactorLogin)
#include "tst_TwoFactorLogin.moc"
