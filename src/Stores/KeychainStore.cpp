/*
 * Stores passwords and key passphrases as UTF-8 bytes in the secret backend, where a service name
 * and an account pick the item. The two kinds use different service names, so their accounts
 * cannot be confused. Reads of both go through one strict decoder, which gives nothing rather than
 * a damaged secret.
 */
#include "KeychainStore.h"

#include "Models/Identifier.h"
#include "Platform/SecretBackend.h"

#include <QStringDecoder>

namespace {
QString serviceName()
{
    return QString::fromLatin1(KeychainStore::service);
}
} // namespace

Outcome<void> KeychainStore::save(const QString &password, const QUuid &profileID)
{
    return m_backend.store(serviceName(), Identifier::toText(profileID), password.toUtf8());
}

namespace {
std::optional<QString> text(const std::optional<QByteArray> &bytes)
{
    if (!bytes)
        return std::nullopt;
    // Stateless makes a sequence cut off at the end an error, instead of keeping it for a next
    // call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder.decode(*bytes);
    if (decoder.hasError())
        return std::nullopt;
    return decoded;
}
} // namespace

std::optional<QString> KeychainStore::password(const QUuid &profileID)
{
    return text(m_backend.lookup(serviceName(), Identifier::toText(profileID)));
}

Outcome<void> KeychainStore::savePassphrase(const QString &passphrase, const QString &keyFile)
{
    return m_backend.store(QString::fromLatin1(passphraseService), keyFile, passphrase.toUtf8());
}

std::optional<QString> KeychainStore::passphrase(const QString &keyFile)
{
    return text(m_backend.lookup(QString::fromLatin1(passphraseService), keyFile));
}

void KeychainStore::deletePassword(const QUuid &profileID)
{
    m_backend.remove(serviceName(), Identifier::toText(profileID));
}
