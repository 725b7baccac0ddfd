/*
 * Default versions of the paired send and receive calls, built on the blocking ones. A send
 * carries its operation out at once and files the outcome in m_answers under a new number; the
 * matching receive moves it out. A failed operation therefore shows up at the receive, while the
 * send still succeeds. Nothing here locks, so all calls must stay on the connection's thread.
 */
#include "SshClient.h"

#include "ServiceError.h"

Outcome<QList<DirEntry>> SshClient::listFolder(const QString &path)
{
    // Entries gathered before a failure are dropped: the caller gets the whole folder or the
    // error.
    QList<DirEntry> entries;
    const Outcome<void> read =
        readFolder(path, [&entries](DirEntry &&entry) { entries.append(std::move(entry)); });
    if (!read)
        return read.error();
    return entries;
}

SshClient::Pending SshClient::keep(Answer answer)
{
    // Numbers only count up, so a late receive cannot pick up another request's answer.
    const Pending request = m_nextAnswer++;
    m_answers.emplace(request, std::move(answer));
    return request;
}

template <typename T> Outcome<T> SshClient::take(Pending request)
{
    const auto found = m_answers.find(request);
    // An unknown number, one already received, or one whose answer has another type fails as not
    // connected. On a type mismatch the answer stays stored, so the right receive can still take
    // it.
    if (found == m_answers.end() || !std::holds_alternative<Outcome<T>>(found->second))
        return ServiceError::notConnected();
    // Moved out before the erase, which destroys the stored answer.
    Outcome<T> answer = std::get<Outcome<T>>(std::move(found->second));
    m_answers.erase(found);
    return answer;
}

// The folder defaults (SshClientFolders.cpp) take their batches with it too.
template Outcome<SshClient::Batch> SshClient::take<SshClient::Batch>(Pending request);

Outcome<SshClient::Pending> SshClient::sendOpen(const QString &path, quint32 flags)
{
    return keep(openFile(path, flags));
}

Outcome<SshClient::FileHandle> SshClient::receiveOpen(Pending request)
{
    return take<FileHandle>(request);
}

Outcome<SshClient::Pending> SshClient::sendLinkStat(const QString &path)
{
    return keep(linkStat(path));
}

Outcome<SshClient::Pending> SshClient::sendStat(const QString &path)
{
    return keep(stat(path));
}

Outcome<SshClient::Pending> SshClient::sendStatFile(FileHandle file)
{
    return keep(statFile(file));
}

Outcome<SshClient::Pending> SshClient::sendReadLink(const QString &path)
{
    return keep(readLink(path));
}

Outcome<QString> SshClient::receiveLink(Pending request)
{
    return take<QString>(request);
}

Outcome<SshClient::Pending> SshClient::sendSetPermissionsOf(const QString &path,
                                                            quint32 permissions)
{
    return keep(setPermissionsOf(path, permissions));
}

Outcome<DirEntry> SshClient::receiveStat(Pending request)
{
    // Serves sendStat, sendLinkStat and sendStatFile alike, since all three store a DirEntry.
    return take<DirEntry>(request);
}

Outcome<SshClient::Pending> SshClient::sendClose(FileHandle file)
{
    // Handles from the default sendOpenFolder exist only in this map, counted from 2^61, so
    // erasing the entry is the whole close. Any other handle goes to closeFile.
    if (m_folders.erase(file) > 0)
        return keep(Outcome<void>());
    return keep(closeFile(file));
}

Outcome<SshClient::Pending> SshClient::sendSetPermissions(FileHandle file, quint32 permissions)
{
    return keep(setPermissions(file, permissions));
}

Outcome<SshClient::Pending> SshClient::sendSetTimes(FileHandle file, qint64 accessed,
                                                    qint64 modified)
{
    return keep(setTimes(file, accessed, modified));
}

Outcome<SshClient::Pending> SshClient::sendSetTimesOf(const QString &path, qint64 accessed,
                                                      qint64 modified)
{
    return keep(setTimesOf(path, accessed, modified));
}

Outcome<SshClient::Pending> SshClient::sendReplace(const QString &from, const QString &to)
{
    return keep(replace(from, to));
}

Outcome<void> SshClient::receiveStatus(Pending request)
{
    return take<void>(request);
}
