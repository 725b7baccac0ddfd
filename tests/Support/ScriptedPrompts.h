#pragma once

#include "Platform/CredentialPrompts.h"

#include <QList>
#include <QQueue>
#include <QTimer>

// Answers the login's questions with prepared answers, later, as a dialog would; records what
// was asked. An empty queue answers as a cancelled dialog.
class ScriptedPrompts final : public CredentialPrompts
{
public:
    QQueue<std::optional<CredentialAnswer>> answers;
    QList<CredentialRequest> asked;

    void ask(const CredentialRequest &request,
             std::function<void(std::optional<CredentialAnswer>)> answered) override
    {
        asked << request;
        std::optional<CredentialAnswer> answer =
            answers.isEmpty() ? std::nullopt : answers.dequeue();
        QTimer::singleShot(0, [answered = std::move(answered), answer] { answered(answer); });
    }
};
