/*
 * Opens the dialogs of QtCredentialPrompts over a real window, works them with keys and clicks,
 * and checks the answer handed to the callback. Shown holds the window, the prompts and that
 * answer, and its ask() brings a dialog on screen. The tests then end the dialog by accepting, by
 * cancelling or by calling dismiss() for its asker, and wait for the callback, which may come
 * after the key or click has been handled. The last test has two askers at once.
 */
#include "Platform/QtCredentialPrompts.h"

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>

// The server's questions as the user meets them: one window-modal dialog per round, the
// server's texts shown as written, the fields hidden or shown as the server says, the
// keyboard as in every dialog.
class tst_QtCredentialPrompts : public QObject
{
    Q_OBJECT

private slots:
    void serverRound_data();
    void serverRound();
    void unknownHost_data();
    void unknownHost();
    void dismissClosesOnlyTheAskersQuestions();
};

namespace {

// A main window on screen with the prompts over it, and the answer that came back.
struct Shown
{
    QMainWindow window;
    QtCredentialPrompts prompts;
    // Two layers: the outer one is empty until the callback has run, the inner one is empty when
    // the question ended without an answer. A cancelled question is thus told apart from one still
    // open.
    std::optional<std::optional<CredentialAnswer>> given;

    // Returns the dialog once it is visible, or nullptr if the window or the dialog does not
    // appear. The address of this Shown goes along as the asker, and dismiss() later takes the
    // same address. The dialog is looked up among the window's children, so setParentWindow() has
    // to come before the question.
    QDialog *ask(const CredentialRequest &request, const char *dialogName)
    {
        window.resize(800, 600);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            return nullptr;
        prompts.setParentWindow(&window);
        prompts.ask(
            request, [this](std::optional<CredentialAnswer> a) { given = a; }, this);
        auto *dialog = window.findChild<QDialog *>(QString::fromLatin1(dialogName));
        if (!dialog || !QTest::qWaitFor([&] { return dialog->isVisible(); }))
            return nullptr;
        return dialog;
    }
};

} // namespace

void tst_QtCredentialPrompts::serverRound_data()
{
    QTest::addColumn<QString>("ending");
    QTest::addColumn<std::optional<QStringList>>("answer");
    QTest::newRow("Return answers") << "return" << std::optional(QStringList{"123456", "1"});
    QTest::newRow("Escape cancels") << "escape" << std::optional<QStringList>();
    QTest::newRow("the login ends under it") << "dismissed" << std::optional<QStringList>();
}

void tst_QtCredentialPrompts::serverRound()
{
    QFETCH(QString, ending);
    QFETCH(std::optional<QStringList>, answer);
    CredentialRequest request = CredentialRequest::forPassword("ana@bastion", 1);
    request.kind = CredentialRequest::Kind::prompts;
    request.name = "Duo two-factor";
    request.instruction = "<b>Elige</b> un método";
    // The flag beside each text says whether the typing may be seen: false must make a password
    // field, true a plain one.
    request.prompts = {{"Passcode:", false}, {"Passcode or option (1-3):", true}};
    Shown shown;
    QDialog *dialog = shown.ask(request, "serverPromptsDialog");
    QVERIFY(dialog);
    QCOMPARE(dialog->windowModality(), Qt::WindowModal);
    QCOMPARE(dialog->windowTitle(), QString("Duo two-factor"));
    // Markup in the server's text is shown, not obeyed.
    auto *instruction = dialog->findChild<QLabel *>("serverPromptsInstruction");
    QVERIFY(instruction);
    QCOMPARE(instruction->textFormat(), Qt::PlainText);
    QVERIFY(dialog->findChild<QLabel *>("serverPromptsWrong"));
    auto *code = dialog->findChild<QLineEdit *>("serverPromptField0");
    auto *option = dialog->findChild<QLineEdit *>("serverPromptField1");
    QVERIFY(code && option);
    QCOMPARE(code->echoMode(), QLineEdit::Password);
    QCOMPARE(option->echoMode(), QLineEdit::Normal);
    // The colon at the end belongs to the label on screen and is left out of the name a screen
    // reader speaks.
    QCOMPARE(code->accessibleName(), QString("Passcode"));
    QCOMPARE(option->accessibleName(), QString("Passcode or option (1-3)"));
    // Tab moves on from the field that has the focus, so the first field must have it before the
    // keys are sent.
    QVERIFY(QTest::qWaitFor([&] { return code->hasFocus(); }));

    QTest::keyClicks(code, "123456");
    QTest::keyClick(code, Qt::Key_Tab);
    QVERIFY(option->hasFocus());
    QTest::keyClicks(option, "1");
    if (ending == "return")
        QTest::keyClick(option, Qt::Key_Return);
    else if (ending == "escape")
        QTest::keyClick(option, Qt::Key_Escape);
    else
        shown.prompts.dismiss(&shown);

    QVERIFY(QTest::qWaitFor([&] { return shown.given.has_value(); }));
    // After Escape or dismiss() the inner value must be empty although both fields were filled in:
    // what was typed does not come back.
    QCOMPARE(shown.given->has_value(), answer.has_value());
    if (answer)
        QCOMPARE((*shown.given)->answers, *answer);
    // Nothing typed stays behind in the dialog's fields.
    QVERIFY(
        QTest::qWaitFor([&] { return !shown.window.findChild<QDialog *>("serverPromptsDialog"); }));
}

void tst_QtCredentialPrompts::unknownHost_data()
{
    QTest::addColumn<QString>("ending");
    QTest::addColumn<bool>("trusted");
    // Return alone never trusts a server: Cancelar is the default.
    QTest::newRow("Return") << "return" << false;
    QTest::newRow("Escape") << "escape" << false;
    QTest::newRow("Conectar y recordar") << "accept" << true;
}

void tst_QtCredentialPrompts::unknownHost()
{
    QFETCH(QString, ending);
    QFETCH(bool, trusted);
    CredentialRequest request;
    request.kind = CredentialRequest::Kind::hostKey;
    request.host = "sftp.ejemplo.org";
    request.port = 2222;
    request.keyType = "ED25519";
    request.fingerprint = "SHA256:uNiVztksCsDhcc0u9e8BujQXVUpKZIDTMczCvj3tD2s";
    Shown shown;
    QDialog *dialog = shown.ask(request, "hostKeyDialog");
    QVERIFY(dialog);
    QCOMPARE(dialog->windowModality(), Qt::WindowModal);
    QVERIFY(
        dialog->findChild<QLabel *>("hostKeyQuestion")
            ->text()
            .startsWith("No se puede comprobar la identidad de «sftp.ejemplo.org (puerto 2222)»"));
    QCOMPARE(dialog->findChild<QLabel *>("hostKeyTypeLabel")->text(),
             QString("Huella de su clave ED25519:"));
    auto *fingerprint = dialog->findChild<QLabel *>("hostKeyFingerprint");
    QCOMPARE(fingerprint->text(), request.fingerprint);
    // What the dialog is for reaches a screen reader: the fingerprint is the label's name, what
    // it is its description; and it can still be selected and copied.
    QAccessibleInterface *read = QAccessible::queryAccessibleInterface(fingerprint);
    QCOMPARE(read->text(QAccessible::Name), request.fingerprint);
    QCOMPARE(read->text(QAccessible::Description), QStringLiteral("Huella de su clave ED25519"));
    QVERIFY(fingerprint->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
    QVERIFY(fingerprint->textInteractionFlags().testFlag(Qt::TextSelectableByKeyboard));
    auto *accept = dialog->findChild<QPushButton *>("hostKeyAcceptButton");
    QCOMPARE(accept->text(), QString("Conectar y recordar"));
    // Return goes to the dialog and not to a button, so it is the default button that takes it.
    if (ending == "return")
        QTest::keyClick(dialog, Qt::Key_Return);
    else if (ending == "escape")
        QTest::keyClick(dialog, Qt::Key_Escape);
    else
        QTest::mouseClick(accept, Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return shown.given.has_value(); }));
    // For a host key the presence of an answer is the consent; the fields of the answer are not
    // looked at.
    QCOMPARE(shown.given->has_value(), trusted);
}

// Two tabs log in at once: the end of one login closes its own question, not the other's.
void tst_QtCredentialPrompts::dismissClosesOnlyTheAskersQuestions()
{
    Shown shown;
    QDialog *first =
        shown.ask(CredentialRequest::forPassword(QStringLiteral("ana@web"), 0), "credentialDialog");
    QVERIFY(first);
    std::optional<std::optional<CredentialAnswer>> otherGiven;
    // Serves only as a second address: askers are told apart by pointer, and the number itself is
    // not read.
    int other = 0;
    shown.prompts.ask(
        CredentialRequest::forPassword(QStringLiteral("luis@copias"), 0),
        [&](std::optional<CredentialAnswer> a) { otherGiven = a; }, &other);
    // Both dialogs carry the same object name, which is why the first was looked up before the
    // second was asked for.
    QCOMPARE(shown.window.findChildren<QDialog *>("credentialDialog").size(), 2);

    shown.prompts.dismiss(&other);
    QVERIFY(QTest::qWaitFor([&] { return otherGiven.has_value(); }));
    QVERIFY(!otherGiven->has_value());
    QVERIFY(!shown.given.has_value());
    QVERIFY(first->isVisible());
    // The remaining question is ended too, so that its callback has run before the variables it
    // writes to go away.
    shown.prompts.dismiss(&shown);
    QVERIFY(QTest::qWaitFor([&] { return shown.given.has_value(); }));
}

QTEST_MAIN(tst_QtCredentialPrompts)
#include "tst_QtCredentialPrompts.moc"
