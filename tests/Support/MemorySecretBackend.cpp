/*
 * Keeps secrets in a hash keyed by service and account together, so storing the same pair again
 * replaces its secret, and an armed failure is spent by the first store that meets it.
 */
#include "MemorySecretBackend.h"

Outcome<void> MemorySecretBackend::store(const QString &service, const QString &account,
                                         const QByteArray &secret)
{
    if (m_nextStoreError) {
        // Copied out first, because the reset destroys the stored error.
        const Error error = *m_nextStoreError;
        m_nextStoreError.reset();
        return error;
    }
    m_items.insert({service, account}, secret);
    return {};
}

std::optional<QByteArray> MemorySecretBackend::lookup(const QString &service,
                                                      const QString &account)
{
    const auto found = m_items.constFind({service, account});
    if (found == m_items.constEnd())
        return std::nullopt;
    return *found;
}

void MemorySecretBackend::remove(const QString &service, const QString &account)
{
    m_items.remove({service, account});
}
