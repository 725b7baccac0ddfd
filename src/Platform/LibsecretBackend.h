#pragma once

#include "SecretBackend.h"

#include <QtGlobal>

// The desktop's Secret Service (GNOME Keyring, KWallet) through libsecret's synchronous API.
// It speaks only D-Bus: when no Secret Service answers, nothing is written anywhere else.
class LibsecretBackend final : public SecretBackend
{
public:
    LibsecretBackend() = default;
    Q_DISABLE_COPY_MOVE(LibsecretBackend)

    Outcome<void> store(const QString &service, const QString &account,
                        const QByteArray &secret) override;
    std::optional<QByteArray> lookup(const QString &service, const QString &account) override;
    void remove(const QString &service, const QString &account) override;
};
