#pragma once

#include "PartialFile.h"

#include <QHash>
#include <QString>
#include <mutex>

// What a cut job of several files left to go on from: the files that went across whole, with
// their sources as they were then, and the hidden files of those cut midway, each by its
// target's path. Shared by the job, which fills it in on the connection's thread, and by its
// row, which keeps it (and its record) for the next run.
class PartialFolder final
{
public:
    struct Copied
    {
        quint64 size = 0;
        qint64 time = 0; // the source's modification time, seconds since 1970

        friend bool operator==(const Copied &, const Copied &) = default;
    };

    PartialFolder() = default;
    PartialFolder(const PartialFolder &other);
    PartialFolder &operator=(const PartialFolder &) = delete;

    // Whether `target` went across whole from a source of this size and time: the next run
    // leaves it as it is.
    bool wasCopied(const QString &target, quint64 size, qint64 time) const;
    void copied(const QString &target, Copied source);
    // What the file's last run left: kept while it holds a hidden file, forgotten when not.
    void keep(const QString &target, const PartialFile &partial);
    // The hidden file a cut run of `target` left, or an empty one.
    PartialFile cutAt(const QString &target) const;

    // The user let the job replace files that were there; a run that goes on does not ask again.
    bool replaceAgreed() const;
    void agreeToReplace();

    // What the last run did not move again: files left as they were, and bytes kept.
    void setKept(qsizetype files, quint64 bytes);
    qsizetype filesKept() const;
    quint64 bytesKept() const;

    QHash<QString, Copied> copiedFiles() const;
    QHash<QString, PartialFile> cutFiles() const;
    bool isEmpty() const;

private:
    mutable std::mutex m_mutex;
    QHash<QString, Copied> m_copied;
    QHash<QString, PartialFile> m_cut;
    bool m_replaceAgreed = false;
    qsizetype m_filesKept = 0;
    quint64 m_bytesKept = 0;
};
