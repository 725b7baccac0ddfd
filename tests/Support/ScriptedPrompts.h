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
             std::function<void(std::optional<CredentialAnswer>)> answered,
             const void *asker) override
    {
        if (request.kind == CredentialRequest::Kind::hostKey) {
            hostQuestions << request;
            QTimer::singleShot(0,
                               [answered = std::move(answered)] { answered(CredentialAnswer()); });
            return;
        }
        asked << request;
        if (leaveOpen) {
            ++open;
            m_pending.append({asker, std::move(answered)});
            return;
        }
        std::optional<CredentialAnswer> answer =
            answers.isEmpty() ? std::nullopt : answers.dequeue();
        QTimer::singleShot(0, [answered = std::move(answered), answer] { answered(answer); });
    }
    void dismiss(const void *asker) override
    {
        QList<Pending> kept;
        for (const Pending &pending : std::exchange(m_pending, {})) {
            if (pending.asker != asker) {
                kept << pending;
                continue;
            }
            --open;
            ++dismissed;
            pending.answered(std::nullopt);
        }
        m_pending += kept;
    }

private:
    struct Pending
    {
        const void *asker;
        std::function<void(std::optional<CredentialAnswer>)> answered;
    };
    QList<Pending> m_pending;
};
