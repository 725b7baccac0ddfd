#pragma once

#include "Models/Outcome.h"

#include <QByteArray>
#include <QString>
#include <optional>

// Where secrets live. One item is named by its service and account attributes; nothing else
// about it is stored. Implemented over the Secret Service, and in memory for tests.
class SecretBackend
{
public:
    virtual ~SecretBackend() = default;

    // Replaces the secret of the item with these attributes, or adds the item.
    virtual Outcome<void> store(const QString &service, const QString &account,
                                const QByteArray &secret) = 0;
    // Absent when there is no item or it cannot be read.
    virtual std::optional<QByteArray> lookup(const QString &service, const QString &account) = 0;
    virtual void remove(const QString &service, const QString &account) = 0;
};
