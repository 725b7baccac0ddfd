/*
 * Puts each credential question to the user as a dialog and hands the result to the callback that
 * came with it. `ask` picks the dialog by the request's kind; each builder starts from the same
 * frame and buttons, ties the dialog's `finished` signal to the callback and ends in `show`, which
 * lists the dialog beside its asker in `m_open` and opens it without waiting. `dismiss` looks an
 * asker up in that list and rejects its dialogs, so they end as a press of Cancel would, with
 * nullopt.
 */
#include "QtCredentialPrompts.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFontDatabase>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// A label for the server's own text: shown as written, never read as markup.
QLabel *plainLabel(const QString &text, const QString &objectName, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// Borrowed pointers: the layout belongs to the dialog, and the dialog deletes itself once closed,
// so a Frame is of use only while a dialog is being built.
struct Frame
{
    QDialog *dialog;
    QVBoxLayout *layout;
};

// A window-modal dialog over `parent` that deletes itself once closed, its widgets in a column.
Frame newDialog(QWidget *parent, const QString &objectName, const QString &title, int width)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(objectName);
    dialog->setWindowTitle(title);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setMinimumWidth(width);
    // Given the dialog as its parent, the layout becomes the dialog's own and goes away with it.
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(22, 22, 22, 22);
    layout->setSpacing(12);
    return {dialog, layout};
}

// Both belong to the button box, and so to the dialog. They are handed back so that the caller can
// set the default button or the first focus.
struct Buttons
{
    QPushButton *cancel;
    QPushButton *accept;
};

// "Cancelar" and the button that accepts, at the bottom of the column, named after `prefix`
// ("…CancelButton", "…AcceptButton"). Which one is the default is the caller's.
Buttons addButtons(const Frame &frame, const QString &prefix, const QString &acceptText)
{
    auto *box = new QDialogButtonBox(frame.dialog);
    QPushButton *cancel = box->addButton(QStringLiteral("Cancelar"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(prefix + QStringLiteral("CancelButton"));
    QPushButton *accept = box->addButton(acceptText, QDialogButtonBox::AcceptRole);
    accept->setObjectName(prefix + QStringLiteral("AcceptButton"));
    frame.layout->addWidget(box);
    // The box tells accepted from rejected by the role of the button pressed, not by its text, so
    // these two connections hold for any `acceptText`.
    QObject::connect(box, &QDialogButtonBox::accepted, frame.dialog, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, frame.dialog, &QDialog::reject);
    return {cancel, accept};
}

} // namespace

// Returns before there is an answer: `answered` moves into the handler of whichever dialog is
// opened. Server prompts and host keys have builders of their own; what is left shares the dialog
// below, where a kind other than passphrase is treated as a password.
void QtCredentialPrompts::ask(const CredentialRequest &request,
                              std::function<void(std::optional<CredentialAnswer>)> answered,
                              const void *asker)
{
    // Set before the branches, because `show` reads it at the end of every builder and the
    // builders are not given the asker.
    m_asker = asker;
    if (request.kind == CredentialRequest::Kind::prompts)
        return askServerPrompts(request, std::move(answered));
    if (request.kind == CredentialRequest::Kind::hostKey)
        return askHostKey(request, std::move(answered));
    const bool passphrase = request.kind == CredentialRequest::Kind::passphrase;
    const Frame frame =
        newDialog(m_window, QStringLiteral("credentialDialog"),
                  passphrase ? QStringLiteral("Frase de paso") : QStringLiteral("Contraseña"), 420);
    QDialog *dialog = frame.dialog;

    // Shortens a key below the home folder: with the home at /home/u, "/home/u/.ssh/key" is shown
    // as "~/.ssh/key". The slash in the test keeps "/home/user2/key" from matching, and `mid`
    // starts at that slash, so it stays in the text.
    QString file = request.keyFile;
    if (file.startsWith(QDir::homePath() + u'/'))
        file = u'~' + file.mid(QDir::homePath().size());
    // For a password, `keyAccepted` changes only the reason given: a second step after a good key,
    // or the way in when no key served. For a passphrase it is not looked at.
    auto *question = new QLabel(
        passphrase
            ? QStringLiteral("La clave «%1» está cifrada. Escribe su frase de paso:").arg(file)
        : request.keyAccepted
            ? QStringLiteral("El servidor ha aceptado la clave y pide también la "
                             "contraseña de %1:")
                  .arg(request.account)
            : QStringLiteral("Ninguna clave sirve para entrar en %1. Escribe su contraseña:")
                  .arg(request.account),
        dialog);
    question->setObjectName(QStringLiteral("credentialQuestion"));
    question->setWordWrap(true);
    auto *wrong = new QLabel(passphrase ? QStringLiteral("La frase de paso no es correcta.")
                                        : QStringLiteral("La contraseña no es correcta."),
                             dialog);
    wrong->setObjectName(QStringLiteral("credentialWrong"));
    // Attempt 0 is the first time of asking, with no earlier answer to call wrong; the label shows
    // from 1 on.
    wrong->setVisible(request.attempt > 0);
    auto *field = new QLineEdit(dialog);
    field->setObjectName(QStringLiteral("credentialField"));
    field->setEchoMode(QLineEdit::Password);
    field->setAccessibleName(passphrase ? QStringLiteral("Frase de paso")
                                        : QStringLiteral("Contraseña"));
    question->setBuddy(field);
    auto *remember = new QCheckBox(QStringLiteral("Recordar en el llavero"), dialog);
    remember->setObjectName(QStringLiteral("rememberCheckBox"));
    remember->setAccessibleName(remember->text());
    // Offered for passphrases only. Hidden, the box stays unticked, so a password goes out with
    // `remember` false.
    remember->setVisible(passphrase);
    frame.layout->addWidget(question);
    frame.layout->addWidget(wrong);
    frame.layout->addWidget(field);
    frame.layout->addWidget(remember);
    addButtons(frame, QStringLiteral("credential"), QStringLiteral("Aceptar"))
        .accept->setDefault(true);

    // However it closes, the login gets its answer exactly once.
    QObject::connect(dialog, &QDialog::finished, dialog,
                     [dialog, field, remember, answered = std::move(answered)](int result) {
                         // Cancel, Escape, closing the window and a `reject` from `dismiss` all
                         // come here as something other than Accepted, and the typed text is then
                         // not passed on.
                         if (result == QDialog::Accepted)
                             answered(
                                 CredentialAnswer::typed(field->text(), remember->isChecked()));
                         else
                             answered(std::nullopt);
                         // Has to come after the answer has read the text: cleared earlier, the
                         // field would give an empty string.
                         field->clear();
                         // Removes this handler too. The closed dialog can stay in `m_open` until
                         // it is deleted, and a `dismiss` that rejects it again in the meantime
                         // must not call `answered` a second time.
                         dialog->disconnect();
                     });
    show(dialog, field);
}

// One round of the server's questions (a one-time code, a token): its name, its instruction
// and one field per prompt, hidden unless the server says it may be shown.
void QtCredentialPrompts::askServerPrompts(
    const CredentialRequest &request, std::function<void(std::optional<CredentialAnswer>)> answered)
{
    // The name the server gives this round becomes the window's title; when it sends none, a
    // general title stands in.
    const Frame frame =
        newDialog(m_window, QStringLiteral("serverPromptsDialog"),
                  request.name.isEmpty() ? QStringLiteral("Inicio de sesión") : request.name, 460);
    QDialog *dialog = frame.dialog;
    QVBoxLayout *layout = frame.layout;
    layout->addWidget(plainLabel(
        QStringLiteral("Para entrar como %1, el servidor pregunta:").arg(request.account),
        QStringLiteral("serverPromptsQuestion"), dialog));
    if (!request.instruction.isEmpty())
        layout->addWidget(
            plainLabel(request.instruction, QStringLiteral("serverPromptsInstruction"), dialog));
    if (request.attempt > 0)
        layout->addWidget(plainLabel(QStringLiteral("El servidor no ha aceptado las respuestas. "
                                                    "Inténtalo de nuevo."),
                                     QStringLiteral("serverPromptsWrong"), dialog));
    auto *form = new QFormLayout;
    QList<QLineEdit *> fields;
    for (const ServerPrompt &prompt : request.prompts) {
        auto *field = new QLineEdit(dialog);
        // The number is the count of fields made so far, so the first prompt gets
        // serverPromptField0 and serverPromptLabel0. Field and label agree because the field joins
        // the list only at the end of the round.
        field->setObjectName(QStringLiteral("serverPromptField%1").arg(fields.size()));
        field->setEchoMode(prompt.echo ? QLineEdit::Normal : QLineEdit::Password);
        QString name = prompt.text;
        // Only the accessible name loses the colon: "Token:" is announced as "Token", while the
        // visible label keeps the prompt as the server wrote it.
        if (name.endsWith(u':'))
            name.chop(1);
        field->setAccessibleName(name.trimmed());
        QLabel *label = plainLabel(
            prompt.text, QStringLiteral("serverPromptLabel%1").arg(fields.size()), dialog);
        label->setBuddy(field);
        form->addRow(label, field);
        // The list keeps the order of the prompts, and the answers are read back from it, so
        // answer n belongs to prompt n.
        fields << field;
    }
    layout->addLayout(form);
    addButtons(frame, QStringLiteral("serverPrompts"), QStringLiteral("Aceptar"))
        .accept->setDefault(true);

    // Nothing typed here is kept: the fields are cleared as the answer leaves.
    QObject::connect(dialog, &QDialog::finished, dialog,
                     [dialog, fields, answered = std::move(answered)](int result) {
                         // Read and cleared in one pass whatever the result, so a cancelled dialog
                         // has its fields emptied too; what was gathered is then dropped in favour
                         // of nullopt. A round without prompts, once accepted, gives an empty list
                         // of answers.
                         CredentialAnswer answer;
                         for (QLineEdit *field : fields) {
                             answer.answers << field->text();
                             field->clear();
                         }
                         if (result == QDialog::Accepted)
                             answered(answer);
                         else
                             answered(std::nullopt);
                         dialog->disconnect();
                     });
    // `value(0)` gives a null pointer when the server sent no prompts, and `show` then leaves the
    // focus alone; `first()` would need a list that is not empty.
    show(dialog, fields.value(0));
}

// A server that no known_hosts file knows: its key's fingerprint, to compare with the one its
// administrator gives, before anything of the user's is sent.
void QtCredentialPrompts::askHostKey(const CredentialRequest &request,
                                     std::function<void(std::optional<CredentialAnswer>)> answered)
{
    const Frame frame = newDialog(m_window, QStringLiteral("hostKeyDialog"),
                                  QStringLiteral("Servidor desconocido"), 480);
    QDialog *dialog = frame.dialog;
    QVBoxLayout *layout = frame.layout;

    // 22 is the standard SSH port and goes unmentioned. A host "web" on port 2222 reads "web
    // (puerto 2222)".
    const QString server =
        request.port == 22 ? request.host
                           : QStringLiteral("%1 (puerto %2)").arg(request.host).arg(request.port);
    layout->addWidget(plainLabel(
        QStringLiteral("No se puede comprobar la identidad de «%1»: ni Quorvel ni OpenSSH se "
                       "han conectado antes con él.")
            .arg(server),
        QStringLiteral("hostKeyQuestion"), dialog));
    const QString what = QStringLiteral("Huella de su clave %1").arg(request.keyType);
    QLabel *caption = plainLabel(what + u':', QStringLiteral("hostKeyTypeLabel"), dialog);
    layout->addWidget(caption);
    QLabel *fingerprint =
        plainLabel(request.fingerprint, QStringLiteral("hostKeyFingerprint"), dialog);
    // Selectable, so that the fingerprint can be copied and compared elsewhere, with the keyboard
    // alone if need be.
    fingerprint->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    fingerprint->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // A label's accessible name replaces its text for screen readers: the fingerprint stays the
    // name, and what it is goes in the description and the caption's label-for relation.
    fingerprint->setAccessibleDescription(what);
    caption->setBuddy(fingerprint);
    layout->addWidget(fingerprint);
    layout->addWidget(plainLabel(QStringLiteral("Conecta solo si coincide con la que te ha dado "
                                                "el administrador del servidor."),
                                 QStringLiteral("hostKeyAdvice"), dialog));
    const Buttons buttons =
        addButtons(frame, QStringLiteral("hostKey"), QStringLiteral("Conectar y recordar"));
    // Return alone never trusts a server.
    buttons.accept->setAutoDefault(false);
    // Set by hand because a QDialogButtonBox without a default button makes its first accepting
    // button the default when shown. With the first focus here as well, both Return and Space
    // refuse.
    buttons.cancel->setDefault(true);

    QObject::connect(dialog, &QDialog::finished, dialog,
                     [dialog, answered = std::move(answered)](int result) {
                         // There is nothing to type: an answer with no content means that the key
                         // is trusted, nullopt that it is not.
                         if (result == QDialog::Accepted)
                             answered(CredentialAnswer());
                         else
                             answered(std::nullopt);
                         dialog->disconnect();
                     });
    show(dialog, buttons.cancel);
}

// The common end of the builders. It is called after `finished` has been connected, so a dialog is
// never open without a handler for its closing.
void QtCredentialPrompts::show(QDialog *dialog, QWidget *focus)
{
    // Closing a dialog does not take it out of the list; its QPointer turns null once it is
    // deleted, and such entries are swept out here, before the next one is added.
    m_open.removeIf([](const Open &open) { return !open.dialog; });
    m_open.append({m_asker, dialog});
    dialog->open();
    if (focus)
        focus->setFocus();
}

// The asker serves only as an identity: its address is compared and never dereferenced. An asker
// without open dialogs changes nothing.
void QtCredentialPrompts::dismiss(const void *asker)
{
    // The dialogs are collected and unlisted first and rejected afterwards. `reject` runs the
    // asker's callback, which may come back into `ask` or `dismiss` and change `m_open`, and that
    // must not happen while the list is being walked.
    QList<QPointer<QDialog>> closing;
    m_open.removeIf([&](const Open &open) {
        if (open.asker != asker)
            return false;
        closing << open.dialog;
        return true;
    });
    // Each pointer is tested just before its use: it may be null from the start, for a dialog
    // already deleted, or become so through the callback of one rejected earlier in this loop.
    for (const QPointer<QDialog> &dialog : std::as_const(closing))
        if (dialog)
            dialog->reject();
}
