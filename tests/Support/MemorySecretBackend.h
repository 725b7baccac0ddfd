#pragma once

#include "Platform/SecretBackend.h"

#include <QHash>
#include <QPair>

// Secrets kept in memory, for tests of the model. failNextStore makes the next store fail
// with the given error, as a locked or missing keyring would.
class MemorySecretBackend final : public SecretBackend
{
public:
    Outcome<void> store(const QString &service, const QString &account,
                        const QByteArray &secret) override;
    std::optional<QByteArray> lookup(const QString &service, const QString &account) override;
    void remove(const QString &service, const QString &account) override;

    void failNextStore(const Error &error) { m_nextStoreError = error; }
    qsizetype itemCount() const { return m_items.size(); }

private:
    QHash<QPair<QString, QString>, QByteArray> m_items;
    std::optional<Error> m_nextStoreError;
};
