/*
 * Guards the record of a cut job with one mutex, taken by every accessor, so the job and its row
 * can use it from different threads. Getters return copies, which callers can walk without the
 * lock. Two getters called in turn may see different moments.
 */
#include "PartialFolder.h"

PartialFolder::PartialFolder(const PartialFolder &other)
{
    // Only the source is locked, since no other thread can know the new object yet. The mutex
    // itself is not copied.
    std::lock_guard lock(other.m_mutex);
    m_copied = other.m_copied;
    m_cut = other.m_cut;
    m_replaceAgreed = other.m_replaceAgreed;
    m_filesKept = other.m_filesKept;
    m_bytesKept = other.m_bytesKept;
}

bool PartialFolder::wasCopied(const QString &target, quint64 size, qint64 time) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_copied.constFind(target);
    // Size and time must both match: a file recorded with size 100 and time 50 does not count as
    // copied once its time is 51.
    return found != m_copied.cend() && *found == Copied{size, time};
}

void PartialFolder::copied(const QString &target, Copied source)
{
    std::lock_guard lock(m_mutex);
    // A file that went across whole has no hidden file to go on from.
    m_cut.remove(target);
    m_copied.insert(target, source);
}

void PartialFolder::keep(const QString &target, const PartialFile &partial)
{
    std::lock_guard lock(m_mutex);
    if (partial.path.isEmpty())
        m_cut.remove(target);
    else
        m_cut.insert(target, partial);
}

PartialFile PartialFolder::cutAt(const QString &target) const
{
    std::lock_guard lock(m_mutex);
    return m_cut.value(target);
}

bool PartialFolder::replaceAgreed() const
{
    std::lock_guard lock(m_mutex);
    return m_replaceAgreed;
}

void PartialFolder::agreeToReplace()
{
    std::lock_guard lock(m_mutex);
    m_replaceAgreed = true;
}

void PartialFolder::setKept(qsizetype files, quint64 bytes)
{
    std::lock_guard lock(m_mutex);
    m_filesKept = files;
    m_bytesKept = bytes;
}

qsizetype PartialFolder::filesKept() const
{
    std::lock_guard lock(m_mutex);
    return m_filesKept;
}

quint64 PartialFolder::bytesKept() const
{
    std::lock_guard lock(m_mutex);
    return m_bytesKept;
}

QHash<QString, PartialFolder::Copied> PartialFolder::copiedFiles() const
{
    std::lock_guard lock(m_mutex);
    return m_copied;
}

QHash<QString, PartialFile> PartialFolder::cutFiles() const
{
    std::lock_guard lock(m_mutex);
    return m_cut;
}

bool PartialFolder::isEmpty() const
{
    std::lock_guard lock(m_mutex);
    // The replace agreement and the kept counts do not matter here.
    return m_copied.isEmpty() && m_cut.isEmpty();
}
