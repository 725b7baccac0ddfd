/*
 * Starts the asker's future and polls it every 30 ms, so an interruption can end the wait even if
 * the user never answers.
 */
#include "LoginHooks.h"

#include <QThread>

std::optional<CredentialAnswer> LoginHooks::ask(const CredentialAsker &asker,
                                                const CredentialRequest &request) const
{
    if (!asker)
        return std::nullopt;
    waitingForUser(true);
    QFuture<std::optional<CredentialAnswer>> answer = asker(request);
    while (!answer.isFinished() && !interrupted())
        QThread::msleep(30);
    waitingForUser(false);
    // A cancelled future counts as finished but may hold no result, so the count is checked before
    // result().
    if (!answer.isFinished() || answer.resultCount() == 0)
        return std::nullopt;
    return answer.result();
}
