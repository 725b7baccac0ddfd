#pragma once

#include "Models/Outcome.h"

#include <QString>
#include <QUuid>
#include <optional>

class SecretBackend;

// The password of each saved server, one secret item per profile, keyed by the profile's id;
// and the passphrases of SSH keys the user asked to remember, one item per key file.
class KeychainStore final
{
public:
    static constexpr auto service = "brannoch.ostrel.Quorvel.server-password";
    static constexpr auto passphraseService = "brannoch.ostrel.Quorvel.key-passphrase";

    explicit KeychainStore(SecretBackend &backend) : m_backend(backend) {}

    Outcome<void> save(const QString &password, const QUuid &profileID);
    // Absent when nothing is stored, the store cannot be read or the bytes are not UTF-8.
    std::optional<QString> password(const QUuid &profileID);
    void deletePassword(const QUuid &profileID);

    // The account of a passphrase's item is the key file's absolute path.
    Outcome<void> savePassphrase(const QString &passphrase, const QString &keyFile);
    std::optional<QString> passphrase(const QString &keyFile);

private:
    SecretBackend &m_backend;
};
