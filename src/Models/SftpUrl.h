#pragma once

#include "Outcome.h"

#include <QString>

// An sftp:// link, as a browser or a mail hands it over: sftp://[user@]host[:port][/path].
// A password written into the link is never taken: it would sit in the browser's history and
// in the process list, and the keyring holds passwords.
struct SftpUrl final
{
    QString user; // empty when the link names none
    QString host;
    int port = 22;
    QString path; // empty when the link names none

    // Refuses other schemes, links without a host, ports outside 1–65535 and text that is no
    // URL at all, with a Spanish message that quotes the link.
    static Outcome<SftpUrl> parse(const QString &text);
    // The link Quorvel (and other clients) open: every part percent-encoded, a path's bytes
    // as they are on the server, the port always written.
    QString text() const;

    friend bool operator==(const SftpUrl &, const SftpUrl &) = default;
};
