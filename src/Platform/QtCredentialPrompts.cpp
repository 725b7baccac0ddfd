#include "QtCredentialPrompts.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

void QtCredentialPrompts::ask(const CredentialRequest &request,
                              std::function<void(std::optional<CredentialAnswer>)> answered)
{
    const bool passphrase = request.kind == CredentialRequest::Kind::passphrase;
    auto *dialog = new QDialog(m_window);
    dialog->setObjectName(QStringLiteral("credentialDialog"));
    dialog->setWindowTitle(passphrase ? QStringLiteral("Frase de paso")
                                      : QStringLiteral("Contraseña"));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);

    QString file = request.keyFile;
    if (file.startsWith(QDir::homePath() + u'/'))
        file = u'~' + file.mid(QDir::homePath().size());
    auto *question = new QLabel(
        passphrase
            ? QStringLiteral("La clave «%1» está cifrada. Escribe su frase de paso:").arg(file)
            : QStringLiteral("El servidor ha aceptado la clave y pide también la "
                             "contraseña de %1:")
                  .arg(request.account),
        dialog);
    question->setObjectName(QStringLiteral("credentialQuestion"));
    question->setWordWrap(true);
    auto *wrong = new QLabel(passphrase ? QStringLiteral("La frase de paso no es correcta.")
                                        : QStringLiteral("La contraseña no es correcta."),
                             dialog);
    wrong->setObjectName(QStringLiteral("credentialWrong"));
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
    remember->setVisible(passphrase);
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *cancel =
        buttons->addButton(QStringLiteral("Cancelar"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("credentialCancelButton"));
    QPushButton *accept =
        buttons->addButton(QStringLiteral("Aceptar"), QDialogButtonBox::AcceptRole);
    accept->setObjectName(QStringLiteral("credentialAcceptButton"));
    accept->setDefault(true);

    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(22, 22, 22, 22);
    layout->setSpacing(12);
    layout->addWidget(question);
    layout->addWidget(wrong);
    layout->addWidget(field);
    layout->addWidget(remember);
    layout->addWidget(buttons);
    dialog->setMinimumWidth(420);

    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // However it closes, the login gets its answer exactly once.
    QObject::connect(
        dialog, &QDialog::finished, dialog,
        [dialog, field, remember, answered = std::move(answered)](int result) {
            if (result == QDialog::Accepted)
                answered(CredentialAnswer{field->text(), remember->isChecked(), false});
            else
                answered(std::nullopt);
            field->clear();
            dialog->disconnect();
        });
    m_open.removeAll(nullptr);
    m_open.append(dialog);
    dialog->open();
    field->setFocus();
}

void QtCredentialPrompts::dismissAll()
{
    for (const QPointer<QDialog> &dialog : std::exchange(m_open, {}))
        if (dialog)
            dialog->reject();
}
