#pragma once

#include <QList>
#include <QString>
#include <optional>

// One server of a ProxyJump list: "[user@]host[:port]", or "ssh://[user@]host[:port]", an
// IPv6 address in brackets. The port, when given, is 1–65535 as OpenSSH takes it.
struct JumpHost
{
    QString user; // empty: not given
    QString host;
    int port = 0; // 0: not given

    static std::optional<JumpHost> parse(const QString &text);
    // The servers of a comma-separated list in its order; absent when one is written wrong,
    // its text then in `wrong`.
    static std::optional<QList<JumpHost>> parseList(const QString &text, QString *wrong = nullptr);
    // OpenSSH's reading of a port: digits in 1–65535, or a service name such as "ssh".
    static std::optional<int> parsePort(const QString &text);
};
