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
             std::function<void(std::optional<CredentialAnswer>)> answered) override;
    void dismissAll() override;

private:
    void askServerPrompts(const CredentialRequest &request,
                          std::function<void(std::optional<CredentialAnswer>)> answered);
    void askHostKey(const CredentialRequest &request,
                    std::function<void(std::optional<CredentialAnswer>)> answered);
    void show(QDialog *dialog, QWidget *focus);

    QPointer<QWidget> m_window;
    QList<QPointer<QDialog>> m_open;
};
