#include "UnattendedLogin.h"

#include <map>
#include <mutex>

struct UnattendedLogin::Answers
{
    std::mutex mutex;
    std::map<QString, QString> passphrases; // by key file: stored, or kept at the user's word
    bool neededUser = false;                // something only the user could answer again
};

UnattendedLogin::UnattendedLogin() : m_answers(std::make_shared<Answers>()) {}

CredentialAsker UnattendedLogin::watch(CredentialAsker ask) const
{
    if (!ask)
        return {};
    return [ask = std::move(ask), answers = m_answers](const CredentialRequest &request) {
        return ask(request).then(
            QtFuture::Launch::Sync, [answers, request](std::optional<CredentialAnswer> answer) {
                // A question cancelled did not carry the login: it is refused again later. A
                // host key the user trusted is recorded, and known to the next login.
                if (!answer || request.kind == CredentialRequest::Kind::hostKey)
                    return answer;
                std::lock_guard lock(answers->mutex);
                const bool again = answer->stored || answer->remember;
                if (request.kind == CredentialRequest::Kind::passphrase && again)
                    answers->passphrases[request.keyFile] = answer->secret;
                else if (request.kind != CredentialRequest::Kind::password || !answer->stored)
                    answers->neededUser = true;
                return answer;
            });
    };
}

std::optional<ConnectParameters> UnattendedLogin::parameters(const ConnectParameters &first) const
{
    {
        std::lock_guard lock(m_answers->mutex);
        if (m_answers->neededUser)
            return std::nullopt;
    }
    ConnectParameters again = first;
    again.ask = asker(again.password, m_answers);
    again.keep = {};
    for (ConnectParameters &hop : again.jumps) {
        hop.ask = asker(hop.password, m_answers);
        hop.keep = {};
    }
    return again;
}

CredentialAsker UnattendedLogin::asker(QString password, std::shared_ptr<Answers> answers)
{
    return [password = std::move(password), answers](const CredentialRequest &request) {
        std::optional<CredentialAnswer> answer;
        // Only the first try: a wrong answer is nobody's to correct here. An unknown host key,
        // a server's questions: refused.
        if (request.attempt == 0 && request.kind == CredentialRequest::Kind::passphrase) {
            std::lock_guard lock(answers->mutex);
            if (const auto kept = answers->passphrases.find(request.keyFile);
                kept != answers->passphrases.end())
                answer = CredentialAnswer::fromStore(kept->second);
        }
        if (request.attempt == 0 && request.kind == CredentialRequest::Kind::password &&
            !password.isEmpty())
            answer = CredentialAnswer::fromStore(password);
        return QtFuture::makeReadyFuture(answer);
    };
}
