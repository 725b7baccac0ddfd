/*
 * Compares the key a server presents with the known_hosts texts, in two steps around the SSH
 * handshake. The constructor reads the files once, and both steps work on that same copy.
 * preferKnownAlgorithms() turns the key types on record for the host and port into the session's
 * algorithm list, so it has to run before ssh_connect(). run() needs the finished handshake: it
 * extracts the key through serverKey(), lets KnownHosts::check() judge it, and either returns,
 * fails, or asks and records.
 */
#include "HostKeyCheck.h"

#include "LibsshErrors.h"
#include "Services/KnownHosts.h"

#include <libssh/libssh.h>

namespace {

// What libssh offers for host keys by default, in its order; the known ones go first.
constexpr const char *defaultAlgorithms[] = {
    "ssh-ed25519",         "ecdsa-sha2-nistp521",        "ecdsa-sha2-nistp384",
    "ecdsa-sha2-nistp256", "sk-ssh-ed25519@openssh.com", "sk-ecdsa-sha2-nistp256@openssh.com",
    "rsa-sha2-512",        "rsa-sha2-256",
};

// The algorithms that show a key of this type; an RSA key is shown with SHA-2 signatures.
QStringList algorithmsOf(const QString &type)
{
    // The stored key type and the signature algorithm differ only here: "ssh-rsa" names the key,
    // while the negotiated list needs the names of the signatures.
    if (type == u"ssh-rsa")
        return {QStringLiteral("rsa-sha2-512"), QStringLiteral("rsa-sha2-256")};
    return {type};
}

// The type as ssh names it in its question: "ED25519", "ECDSA", "RSA".
QString shownType(const QString &type)
{
    if (type.contains(u"ed25519"))
        return QStringLiteral("ED25519");
    if (type.contains(u"ecdsa"))
        return QStringLiteral("ECDSA");
    if (type.contains(u"rsa"))
        return QStringLiteral("RSA");
    return type.toUpper();
}

struct ServerKey
{
    KnownHosts::Key key;
    QString fingerprint;
};

// Copies the key out of libssh into Qt types, so that nothing in the result depends on memory
// libssh allocated. Gives nothing when there is no key or it cannot be exported.
std::optional<ServerKey> serverKey(ssh_session session)
{
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(session, &key) != SSH_OK)
        return std::nullopt;
    ServerKey found;
    found.key.type = QString::fromLatin1(ssh_key_type_to_char(ssh_key_type(key)));
    char *base64 = nullptr;
    if (ssh_pki_export_pubkey_base64(key, &base64) == SSH_OK) {
        found.key.blob = QByteArray::fromBase64(base64);
        ssh_string_free_char(base64);
    }
    // The fingerprint is only for showing: if hashing fails it stays empty and the key is still
    // compared by its blob.
    unsigned char *hash = nullptr;
    size_t hashLength = 0;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hashLength) == 0) {
        char *text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hashLength);
        found.fingerprint = QString::fromLatin1(text);
        ssh_string_free_char(text);
        ssh_clean_pubkey_hash(&hash);
    }
    // Freed before the blob is tested, so that both returns below leave nothing allocated.
    ssh_key_free(key);
    if (found.key.blob.isEmpty())
        return std::nullopt;
    return found;
}

} // namespace

// Keeps a reference to the parameters and a bare session pointer: both must outlive this object.
HostKeyCheck::HostKeyCheck(ssh_session_struct *session, const ConnectParameters &parameters,
                           LoginHooks hooks)
    : m_session(session), m_parameters(parameters), m_hooks(std::move(hooks)),
      m_files(KnownHosts::read(QStringList{parameters.knownHostsFile} +
                               parameters.openSshKnownHostsFiles))
{}

void HostKeyCheck::preferKnownAlgorithms()
{
    // With only an "ssh-rsa" key on record the list becomes rsa-sha2-512, rsa-sha2-256, then the
    // six other defaults in their usual order.
    QStringList order;
    for (const QString &type :
         KnownHosts::typesFor(m_files, m_parameters.host, m_parameters.port))
        for (const QString &algorithm : algorithmsOf(type))
            if (!order.contains(algorithm))
                order << algorithm;
    if (order.isEmpty())
        return; // libssh's own order
    // The rest must follow, or a server that no longer has the recorded key type would share no
    // algorithm and fail in the handshake instead of reaching run().
    for (const char *algorithm : defaultAlgorithms)
        if (!order.contains(QLatin1String(algorithm)))
            order << QLatin1String(algorithm);
    // An algorithm this libssh cannot use makes it refuse the list: its own order stays then.
    (void)ssh_options_set(m_session, SSH_OPTIONS_HOSTKEYS, order.join(u',').toLatin1().constData());
}

Outcome<void> HostKeyCheck::run()
{
    const QString &host = m_parameters.host;
    const std::optional<ServerKey> offered = serverKey(m_session);
    if (!offered)
        return LibsshErrors::hostKeyUnreadable(host, QString::fromUtf8(ssh_get_error(m_session)));
    const KnownHosts::Finding found =
        KnownHosts::check(m_files, host, m_parameters.port, offered->key);
    switch (found.verdict) {
    case KnownHosts::Verdict::known:
        return {};
    case KnownHosts::Verdict::revoked:
        return LibsshErrors::hostKeyRevoked(host, m_parameters.port, offered->fingerprint,
                                            found.file);
    // Both end the connection with the same error; the last argument tells it whether the files
    // hold only keys of other types.
    case KnownHosts::Verdict::changed:
    case KnownHosts::Verdict::otherTypes:
        return LibsshErrors::hostKeyChanged(host, m_parameters.port, offered->fingerprint,
                                            found.file,
                                            found.verdict == KnownHosts::Verdict::otherTypes);
    case KnownHosts::Verdict::unknown:
        break;
    }
    // Every SSH client asks before trusting a server it has never seen.
    if (m_parameters.ask) {
        CredentialRequest request;
        request.kind = CredentialRequest::Kind::hostKey;
        request.account = m_parameters.username + u'@' + host;
        request.host = host;
        request.port = m_parameters.port;
        request.keyType = shownType(offered->key.type);
        request.fingerprint = offered->fingerprint;
        // A refusal and an interruption both come back as false, so the hook is queried to tell
        // them apart. Either way the return comes before the key is written.
        if (!m_hooks.ask(m_parameters.ask, request))
            return m_hooks.interrupted() ? LibsshErrors::interrupted()
                                         : LibsshErrors::credentialCancelled();
    }
    // Recorded in Quorvel's file ("[host]:port" off port 22).
    if (ssh_session_update_known_hosts(m_session) != SSH_OK)
        return LibsshErrors::hostKeyUnreadable(host, QString::fromUtf8(ssh_get_error(m_session)));
    return {};
}
