#include "LibsshLogin.h"

#include "AgentFilter.h"
#include "LibsshErrors.h"
#include "Services/ServerPrompts.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <libssh/libssh.h>
#include <poll.h>
#include <sys/stat.h>

namespace {

// A key file after use: its key freed whatever happened.
struct KeyHolder
{
    ssh_key key = nullptr;
    ~KeyHolder() { ssh_key_free(key); }
};

// Whether a private key file says it is encrypted: OpenSSH's own format names its cipher
// ("none" when clear), PEM files carry "Proc-Type: 4,ENCRYPTED" or are PKCS#8 "ENCRYPTED".
bool looksEncrypted(const QByteArray &text)
{
    if (text.contains("ENCRYPTED"))
        return true;
    const qsizetype begin = text.indexOf("-----BEGIN OPENSSH PRIVATE KEY-----");
    if (begin < 0)
        return false;
    const qsizetype start = text.indexOf('\n', begin) + 1;
    const qsizetype end = text.indexOf("-----END", start);
    const QByteArray body = QByteArray::fromBase64(text.mid(start, end - start).simplified());
    // "openssh-key-v1\0", then the cipher's name as an SSH string.
    constexpr int magic = 15;
    if (body.size() < magic + 4)
        return false;
    const auto *length = reinterpret_cast<const uchar *>(body.constData() + magic);
    const quint32 size = (quint32(length[0]) << 24) | (quint32(length[1]) << 16) |
                         (quint32(length[2]) << 8) | quint32(length[3]);
    return body.mid(magic + 4, size) != "none";
}

bool looksLikePrivateKey(const QByteArray &text)
{
    return text.contains("-----BEGIN") && text.contains("PRIVATE KEY-----");
}

QString shown(const QString &path)
{
    const QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty() && path.startsWith(home + u'/'))
        return u'~' + path.mid(home.size());
    return path;
}

} // namespace

LibsshLogin::LibsshLogin(ssh_session_struct *session, const ConnectParameters &parameters,
                         Hooks hooks)
    : m_session(session), m_parameters(parameters), m_hooks(std::move(hooks))
{}

Outcome<void> LibsshLogin::run()
{
    const int result = ssh_userauth_none(m_session, nullptr);
    if (result == SSH_AUTH_SUCCESS)
        return {};
    if (result == SSH_AUTH_ERROR)
        return LibsshErrors::handshakeError(m_session, m_parameters.host, m_parameters.port);
    if (!m_parameters.useKeys)
        return withPassword(m_parameters.password.toUtf8());
    const Outcome<void> keys = withKeys();
    // A jump host logs in as ssh would: when no key does, the password it asks for.
    if (keys || !m_parameters.passwordAfterKeys || disconnected() || m_hooks.interrupted() ||
        keys.error() == LibsshErrors::credentialCancelled())
        return keys;
    const int methods = ssh_userauth_list(m_session, nullptr);
    if (methods & SSH_AUTH_METHOD_INTERACTIVE)
        return withPrompts({});
    if (!(methods & SSH_AUTH_METHOD_PASSWORD))
        return keys;
    return askForPassword(false);
}

bool LibsshLogin::disconnected() const
{
    return !ssh_is_connected(m_session) ||
           (ssh_get_status(m_session) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0;
}

int LibsshLogin::attempt(const std::function<int()> &call)
{
    ssh_set_blocking(m_session, 0);
    int result = call();
    while (result == SSH_AUTH_AGAIN) {
        if (disconnected() || m_hooks.interrupted()) {
            result = SSH_AUTH_ERROR;
            break;
        }
        pollfd socket{ssh_get_fd(m_session), POLLIN, 0};
        ::poll(&socket, 1, 100);
        result = call();
    }
    ssh_set_blocking(m_session, 1);
    return result;
}

Outcome<void> LibsshLogin::finish(int result)
{
    if (result == SSH_AUTH_SUCCESS)
        return {};
    if (result == SSH_AUTH_ERROR)
        return LibsshErrors::handshakeError(m_session, m_parameters.host, m_parameters.port);
    return LibsshErrors::authenticationDenied(m_parameters.username, m_parameters.host);
}

Outcome<void> LibsshLogin::withPassword(const QByteArray &password)
{
    const int methods = ssh_userauth_list(m_session, nullptr);
    if (methods & SSH_AUTH_METHOD_PASSWORD) {
        m_passwordSent = true;
        const int result = ssh_userauth_password(m_session, nullptr, password.constData());
        return result == SSH_AUTH_PARTIAL ? afterPartial() : finish(result);
    }
    if (methods & SSH_AUTH_METHOD_INTERACTIVE)
        return withPrompts(password);
    return LibsshErrors::authenticationUnsupported(m_parameters.host);
}

Outcome<void> LibsshLogin::withPrompts(const QByteArray &password)
{
    // As OpenSSH: a refused round may be tried again while the server still offers it.
    constexpr int tries = 3;
    int result = SSH_AUTH_DENIED;
    for (int attempt = 0; attempt < tries; ++attempt) {
        result = ssh_userauth_kbdint(m_session, nullptr, nullptr);
        while (result == SSH_AUTH_INFO) {
            if (const std::optional<Error> stopped = answerRound(password, attempt))
                return *stopped;
            result = ssh_userauth_kbdint(m_session, nullptr, nullptr);
        }
        if (result == SSH_AUTH_PARTIAL)
            return afterPartial();
        if (result != SSH_AUTH_DENIED || disconnected() ||
            !(ssh_userauth_list(m_session, nullptr) & SSH_AUTH_METHOD_INTERACTIVE))
            break;
        // Nobody to ask: the saved password was all there was to send.
        if (!m_parameters.ask)
            break;
    }
    return finish(result);
}

std::optional<Error> LibsshLogin::answerRound(const QByteArray &password, int attempt)
{
    const int count = ssh_userauth_kbdint_getnprompts(m_session);
    CredentialRequest request =
        CredentialRequest::forPassword(m_parameters.username + u'@' + m_parameters.host, attempt);
    request.kind = CredentialRequest::Kind::prompts;
    request.name = ServerPrompts::shown(QString::fromUtf8(ssh_userauth_kbdint_getname(m_session)));
    request.instruction =
        ServerPrompts::shown(QString::fromUtf8(ssh_userauth_kbdint_getinstruction(m_session)));
    QList<QByteArray> answers(qMax(count, 0));
    QList<int> asked;
    for (int i = 0; i < count; ++i) {
        char echo = 0;
        const char *text =
            ssh_userauth_kbdint_getprompt(m_session, static_cast<unsigned int>(i), &echo);
        const ServerPrompt prompt{ServerPrompts::shown(QString::fromUtf8(text)), echo != 0};
        // The saved password answers the account's password prompt, once per login: a wrong
        // one is asked for, not sent again.
        if (!m_passwordSent && !password.isEmpty() &&
            ServerPrompts::asksForAccountPassword(prompt)) {
            answers[i] = password;
            m_passwordSent = true;
            continue;
        }
        request.prompts << prompt;
        asked << i;
    }
    if (!asked.isEmpty()) {
        if (!m_parameters.ask)
            return LibsshErrors::authenticationDenied(m_parameters.username, m_parameters.host);
        const std::optional<CredentialAnswer> answer = ask(request);
        if (!answer || answer->answers.size() != asked.size())
            return LibsshErrors::credentialCancelled();
        for (qsizetype i = 0; i < asked.size(); ++i)
            answers[asked[i]] = answer->answers[i].toUtf8();
    }
    for (int i = 0; i < count; ++i)
        if (ssh_userauth_kbdint_setanswer(m_session, static_cast<unsigned int>(i),
                                          answers[i].constData()) < 0)
            return LibsshErrors::handshakeError(m_session, m_parameters.host, m_parameters.port);
    return std::nullopt;
}

std::optional<CredentialAnswer> LibsshLogin::ask(const CredentialRequest &request)
{
    return m_hooks.ask(m_parameters.ask, request);
}

Outcome<void> LibsshLogin::withKeys()
{
    if (!(ssh_userauth_list(m_session, nullptr) & SSH_AUTH_METHOD_PUBLICKEY))
        return LibsshErrors::keysUnsupported(m_parameters.host);

    const bool named = !m_parameters.keyFile.isEmpty();
    const QString agentSocket =
        m_parameters.agentSocket.value_or(qEnvironmentVariable("SSH_AUTH_SOCK"));
    // The agent's time counts as the user's: it may be asking for a confirmation or a touch.
    const AgentFilter::Waits waits{m_hooks.interrupted, m_hooks.waitingForUser,
                                   AgentFilter::answerLimit};
    const AgentFilter::Listing listing =
        agentSocket.isEmpty() ? AgentFilter::Listing() : AgentFilter::identities(agentSocket, waits);
    if (listing.timedOut)
        return LibsshErrors::agentTimedOut(m_parameters.host, AgentFilter::answerLimit);
    if (m_hooks.interrupted())
        return LibsshErrors::interrupted();
    const std::optional<QList<AgentFilter::Identity>> &agentKeys = listing.identities;
    const bool agent = agentKeys.has_value();
    // The agent's identities one at a time, so that each is known and a server that closes
    // after too many is noticed at once. A named key is the only one tried: an agent holding
    // many would spend the server's MaxAuthTries on keys that are not wanted.
    // IdentitiesOnly keeps the agent to the keys of the files it would offer anyway.
    QList<QByteArray> wanted;
    const bool onlyFiles = named || m_parameters.identitiesOnly;
    QList<QByteArray> fileBlobs;
    if (onlyFiles)
        for (const QString &file :
             named ? QStringList{m_parameters.keyFile} : m_parameters.identityFiles)
            if (const QByteArray blob =
                    AgentFilter::publicKeyBlob(file + QStringLiteral(".pub"));
                !blob.isEmpty())
                fileBlobs << blob;
    // The agent's certificates of those keys count as theirs.
    if (onlyFiles)
        for (const QString &file :
             named ? QStringList{m_parameters.keyFile} : m_parameters.identityFiles)
            for (const QString &certificate : certificatesFor(file))
                if (const QByteArray blob = AgentFilter::publicKeyBlob(certificate); !blob.isEmpty())
                    fileBlobs << blob;
    for (const AgentFilter::Identity &identity : agentKeys.value_or(QList<AgentFilter::Identity>()))
        if (!onlyFiles || fileBlobs.contains(identity.blob))
            wanted << identity.blob;
    if (!wanted.isEmpty()) {
        AgentFilter filter(agentSocket, waits);
        const QByteArray socket = QFile::encodeName(filter.socketPath());
        if (filter.isListening() &&
            ssh_options_set(m_session, SSH_OPTIONS_IDENTITY_AGENT, socket.constData()) == SSH_OK) {
            for (const QByteArray &blob : std::as_const(wanted)) {
                filter.allowOnly(blob);
                const int result =
                    attempt([this] { return ssh_userauth_agent(m_session, nullptr); });
                if (result == SSH_AUTH_SUCCESS)
                    return {};
                if (result == SSH_AUTH_PARTIAL)
                    return afterPartial();
                if (filter.timedOut())
                    return LibsshErrors::agentTimedOut(m_parameters.host,
                                                       AgentFilter::answerLimit);
                if (m_hooks.interrupted())
                    return LibsshErrors::interrupted();
                if (disconnected())
                    return LibsshErrors::tooManyFailures(m_parameters.host);
                if (result == SSH_AUTH_ERROR)
                    return LibsshErrors::agentRefused(m_parameters.host);
            }
            if (!named)
                m_tried
                    << (wanted.size() == 1
                            ? QStringLiteral("la clave del agente SSH")
                            : QStringLiteral("las %1 claves del agente SSH").arg(wanted.size()));
        }
    }

    const QStringList files =
        named ? QStringList{m_parameters.keyFile} : m_parameters.identityFiles;
    bool anyFile = false;
    for (const QString &file : files) {
        // Only a key the user named must be there; the usual ones are tried when they are.
        if (!named && !QFileInfo::exists(file))
            continue;
        anyFile = true;
        const Outcome<int> result = withKeyFile(file, named);
        if (!result)
            return result.error();
        if (result.value() == SSH_AUTH_SUCCESS)
            return {};
        if (result.value() == SSH_AUTH_PARTIAL)
            return afterPartial();
        if (disconnected())
            return LibsshErrors::tooManyFailures(m_parameters.host);
        m_tried << shown(file);
    }
    if (!agent && !anyFile)
        return LibsshErrors::noKeys(m_parameters.host);
    // Nothing was offered at all: the list of keys tried would be empty.
    if (m_tried.isEmpty() && !anyFile)
        return LibsshErrors::agentEmpty(m_parameters.host);
    return LibsshErrors::keysRefused(m_parameters.username, m_parameters.host, m_tried);
}

QStringList LibsshLogin::certificatesFor(const QString &keyFile) const
{
    QStringList found;
    for (const QString &file :
         QStringList{keyFile + QStringLiteral("-cert.pub")} + m_parameters.certificateFiles)
        if (QFileInfo::exists(file) && !found.contains(file))
            found << file;
    return found;
}

Outcome<int> LibsshLogin::withKeyFile(const QString &path, bool named)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info
    {};
    if (::stat(name.constData(), &info) != 0)
        return named && errno == ENOENT ? LibsshErrors::keyFileMissing(path)
                                        : LibsshErrors::keyFileUnreadable(path, errno);
    // As OpenSSH: a private key that others may read is not used.
    if (info.st_mode & 077)
        return LibsshErrors::keyFileTooOpen(path, info.st_mode);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return LibsshErrors::keyFileUnreadable(path, EACCES);
    const QByteArray text = file.read(1024 * 1024);
    if (!looksLikePrivateKey(text))
        return LibsshErrors::keyFileUnsupported(path);

    // The private half is read at most once, so a passphrase is never asked for twice.
    KeyHolder privateHalf;
    const auto loadPrivate = [&]() -> Outcome<void> {
        if (privateHalf.key)
            return {};
        const Outcome<ssh_key> loaded = privateKey(path, looksEncrypted(text));
        if (!loaded)
            return loaded.error();
        privateHalf.key = loaded.value();
        return {};
    };

    // A certificate of this key first, as OpenSSH offers it: a server that trusts only the
    // authority takes that and not the bare key.
    for (const QString &certificate : certificatesFor(path)) {
        KeyHolder cert;
        if (ssh_pki_import_cert_file(QFile::encodeName(certificate).constData(), &cert.key) !=
            SSH_OK)
            continue;
        const int offered =
            attempt([&] { return ssh_userauth_try_publickey(m_session, nullptr, cert.key); });
        if (disconnected())
            return offered;
        if (offered != SSH_AUTH_SUCCESS)
            continue;
        if (const Outcome<void> loaded = loadPrivate(); !loaded)
            return loaded.error();
        // Refused when the certificate is not of this key.
        if (ssh_pki_copy_cert_to_privkey(cert.key, privateHalf.key) != SSH_OK)
            continue;
        return attempt([&] { return ssh_userauth_publickey(m_session, nullptr, privateHalf.key); });
    }

    // The public half first: the server says whether it would take the key before any
    // passphrase is asked for.
    KeyHolder publicKey;
    if (ssh_pki_import_pubkey_file(QFile::encodeName(path + QStringLiteral(".pub")).constData(),
                                   &publicKey.key) == SSH_OK) {
        const int offered =
            attempt([&] { return ssh_userauth_try_publickey(m_session, nullptr, publicKey.key); });
        if (offered != SSH_AUTH_SUCCESS)
            return offered;
    }
    if (const Outcome<void> loaded = loadPrivate(); !loaded)
        return loaded.error();
    return attempt([&] { return ssh_userauth_publickey(m_session, nullptr, privateHalf.key); });
}

Outcome<ssh_key> LibsshLogin::privateKey(const QString &path, bool encrypted)
{
    const QByteArray name = QFile::encodeName(path);
    ssh_key key = nullptr;
    if (!encrypted) {
        if (ssh_pki_import_privkey_file(name.constData(), nullptr, nullptr, nullptr, &key) ==
            SSH_OK)
            return key;
        return LibsshErrors::keyFileUnsupported(path);
    }
    // At most three wrong answers from the user; one from the secret store does not count.
    int wrong = 0;
    for (int attempt = 0; wrong < 3; ++attempt) {
        const std::optional<CredentialAnswer> answer =
            ask(CredentialRequest::forPassphrase(path, attempt));
        if (!answer)
            return LibsshErrors::credentialCancelled();
        const QByteArray passphrase = answer->secret.toUtf8();
        if (ssh_pki_import_privkey_file(name.constData(), passphrase.constData(), nullptr, nullptr,
                                        &key) == SSH_OK) {
            if (answer->remember && !answer->stored && m_parameters.keep)
                m_parameters.keep(path, answer->secret);
            return key;
        }
        if (!answer->stored)
            ++wrong;
    }
    return LibsshErrors::wrongPassphrase(shown(path));
}

Outcome<void> LibsshLogin::afterPartial()
{
    // What was sent was right; the server wants more: a password, or its own questions (a
    // one-time code). A server that never stops asking is not followed for ever.
    if (++m_partials > 4)
        return LibsshErrors::authenticationDenied(m_parameters.username, m_parameters.host);
    const int methods = ssh_userauth_list(m_session, nullptr);
    if (!(methods & SSH_AUTH_METHOD_PASSWORD) && (methods & SSH_AUTH_METHOD_INTERACTIVE))
        return withPrompts({});
    if (!(methods & SSH_AUTH_METHOD_PASSWORD))
        return LibsshErrors::authenticationUnsupported(m_parameters.host);
    return askForPassword(true);
}

Outcome<void> LibsshLogin::askForPassword(bool keyAccepted)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        CredentialRequest request = CredentialRequest::forPassword(
            m_parameters.username + u'@' + m_parameters.host, attempt);
        request.keyAccepted = keyAccepted;
        const std::optional<CredentialAnswer> answer = ask(request);
        if (!answer)
            return LibsshErrors::credentialCancelled();
        const int result =
            ssh_userauth_password(m_session, nullptr, answer->secret.toUtf8().constData());
        if (result == SSH_AUTH_PARTIAL)
            return afterPartial();
        if (result != SSH_AUTH_DENIED || disconnected())
            return finish(result);
    }
    return LibsshErrors::authenticationDenied(m_parameters.username, m_parameters.host);
}
