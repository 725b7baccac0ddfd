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

std::optional<QString> KeychainStore::password(const QUuid &profileID)
{
    const auto bytes = m_backend.lookup(serviceName(), Identifier::toText(profileID));
    if (!bytes)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(*bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

void KeychainStore::deletePassword(const QUuid &profileID)
{
    m_backend.remove(serviceName(), Identifier::toText(profileID));
}
