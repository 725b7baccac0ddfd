#pragma once

#include "CredentialPrompts.h"

#include <QList>
#include <QPointer>

class QDialog;
class QWidget;

// The questions as window-modal dialogs over the main window, opened without a nested event
// loop: "Frase de paso" with "Recordar en el llavero", "Contraseña", the server's own
// questions of a keyboard-interactive login, or whether to trust a server never seen.
class QtCredentialPrompts final : public CredentialPrompts
{
public:
    void setParentWindow(QWidget *window) { m_window = window; }
    void ask(const CredentialRequest &request,
             std::function<void(std::optional<CredentialAnswer>)> answered,
             const void *asker) override;
    void dismiss(const void *asker) override;

private:
    void askServerPrompts(const CredentialRequest &request,
                          std::function<void(std::optional<CredentialAnswer>)> answered);
    void askHostKey(const CredentialRequest &request,
                    std::function<void(std::optional<CredentialAnswer>)> answered);
    void show(QDialog *dialog, QWidget *focus);

    QPointer<QWidget> m_window;
    struct Open
    {
        const void *asker;
        QPointer<QDialog> dialog;
    };
    QList<Open> m_open;
    const void *m_asker = nullptr; // of the question being put
};
