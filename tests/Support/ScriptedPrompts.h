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
    // A server never seen is trusted, as a user who checked its fingerprint would; the
    // questions are kept apart.
    QList<CredentialRequest> hostQuestions;

    // Questions left open until dismissed, as a user who walked away leaves them.
    bool leaveOpen = false;
    int open = 0;
    int dismissed = 0;

    void ask(const CredentialRequest &request,
             std::function<void(std::optional<CredentialAnswer>)> answered) override
    {
        if (request.kind == CredentialRequest::Kind::hostKey) {
            hostQuestions << request;
            QTimer::singleShot(0, [answered = std::move(answered)] { answered(CredentialAnswer()); });
            return;
        }
        asked << request;
        if (leaveOpen) {
            ++open;
            m_pending.append(std::move(answered));
            return;
        }
        std::optional<CredentialAnswer> answer =
            answers.isEmpty() ? std::nullopt : answers.dequeue();
        QTimer::singleShot(0, [answered = std::move(answered), answer] { answered(answer); });
    }
    void dismissAll() override
    {
        for (const auto &answered : std::exchange(m_pending, {})) {
            --open;
            ++dismissed;
            answered(std::nullopt);
        }
    }

private:
    QList<std::function<void(std::optional<CredentialAnswer>)>> m_pending;
};
