#pragma once

#include "Models/Error.h"
#include "Services/SshClient.h"

#include <QList>
#include <QString>
#include <mutex>

// What a cut upload left on a server: the hidden temporary file beside the target and, where
// the server replaces in two renames, the old file moved aside under the temporary name with
// ".old". Remembered in a small JSON file so that the next connection to that server puts it
// right, also after a restart.
class UploadLeftovers final
{
public:
    struct Entry
    {
        QString server; // "user@host:port"
        QString temporary;
        QString target;
    };

    explicit UploadLeftovers(QString file);
    Q_DISABLE_COPY_MOVE(UploadLeftovers)

    static QString serverKey(const QString &user, const QString &host, quint16 port);
    // Where the old file waits while a two-step replace is under way.
    static QString aside(const QString &temporary);
    // The description of `error` with what the user needs to know about the file left.
    static Error described(const Error &error, const Entry &entry, bool replaceCut);

    void add(const Entry &entry);
    QList<Entry> entries() const;
    // On the connection's thread, right after login: removes the temporary files left on
    // `server`, and puts an old file that was moved aside back under its name when the new one
    // never took its place. Entries that cannot be settled yet (the connection failed) stay.
    void repair(SshClient &client, const QString &server);

private:
    QList<Entry> load() const;
    void store(const QList<Entry> &entries) const;

    // Every tab's service has its own instance over the same file, each on its own thread:
    // one lock for all of them, so that no read-change-write loses another's entry.
    static std::mutex &fileMutex();

    const QString m_file;
};
