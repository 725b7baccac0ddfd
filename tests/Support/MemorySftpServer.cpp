/*
 * Plays an SFTP server held in memory together with the SSH client that talks to it, so that tests
 * can run transfers without a network and provoke failures at chosen points. The client works
 * directly on the server's folders, files and switches, under the server's mutex, because tests
 * and the client may run on different threads. A request typically writes a log line, then asks
 * unusable() whether the channel still works, and then acts. Reads and writes come in two halves:
 * the send half records the request and the receive half carries it out. To stop a request midway,
 * a test arms a hold, starts the work, calls waitUntilHeld(), does what it wants in between and
 * calls release().
 */
#include "MemorySftpServer.h"

#include "Services/RemotePath.h"

#include <chrono>

namespace {
// Status codes of the SFTP protocol, passed to status() to build the errors a real server would
// cause.
constexpr int noSuchFile = 2;
constexpr int failure = 4;
constexpr int connectionLost = 7;

QString parent(const QString &path)
{
    return RemotePath::parentOf(path);
}
} // namespace

// Parent folders are not added along with it.
void MemorySftpServer::addFolder(const QString &path)
{
    std::lock_guard lock(m_mutex);
    m_folders.insert(path);
}

// Replaces the contents when the file exists; its permissions and times are kept apart and stay as
// they were.
void MemorySftpServer::addFile(const QString &path, const QByteArray &contents)
{
    std::lock_guard lock(m_mutex);
    m_files.insert(path, contents);
}

void MemorySftpServer::setPermissions(const QString &path, quint32 permissions)
{
    std::lock_guard lock(m_mutex);
    m_permissions.insert(path, permissions);
}

// A negative value makes stat() and statFile() leave the time out, like a server that does not
// report one.
void MemorySftpServer::setModificationTime(const QString &path, qint64 seconds)
{
    std::lock_guard lock(m_mutex);
    m_modificationTimes.insert(path, seconds);
}

// Fixes what listing this folder answers: files and folders added later do not show in it, and "."
// and ".." appear only if given.
void MemorySftpServer::setListing(const QString &path, const QList<DirEntry> &entries)
{
    std::lock_guard lock(m_mutex);
    m_folders.insert(path);
    m_listings.insert(path, entries);
}

// A missing file gives nothing, while an empty one gives an empty array.
std::optional<QByteArray> MemorySftpServer::file(const QString &path) const
{
    std::lock_guard lock(m_mutex);
    if (!m_files.contains(path))
        return std::nullopt;
    return m_files.value(path);
}

QStringList MemorySftpServer::files() const
{
    std::lock_guard lock(m_mutex);
    return m_files.keys();
}

// Gives a time that was set by a test or a client; a path without one gives nothing, although
// stat() reports a default for it.
std::optional<qint64> MemorySftpServer::modificationTime(const QString &path) const
{
    std::lock_guard lock(m_mutex);
    if (!m_modificationTimes.contains(path))
        return std::nullopt;
    return m_modificationTimes.value(path);
}

std::optional<quint32> MemorySftpServer::permissions(const QString &path) const
{
    std::lock_guard lock(m_mutex);
    if (!m_permissions.contains(path))
        return std::nullopt;
    return m_permissions.value(path);
}

bool MemorySftpServer::hasFolder(const QString &path) const
{
    std::lock_guard lock(m_mutex);
    return m_folders.contains(path);
}

QStringList MemorySftpServer::log() const
{
    std::lock_guard lock(m_mutex);
    return m_log;
}

// Counts from the next read: with 3, two reads pass (3 to 2, 2 to 1) and the third fails as the
// count reaches 0. At 0 the counter is off, so one call causes one failure.
void MemorySftpServer::failReadNumber(int n)
{
    std::lock_guard lock(m_mutex);
    m_readsUntilFailure = n;
}

// Stays in force for later requests; setting a time then fails with code 8.
void MemorySftpServer::refuseTimes()
{
    std::lock_guard lock(m_mutex);
    m_refuseTimes = true;
}

void MemorySftpServer::failWriteNumber(int n)
{
    std::lock_guard lock(m_mutex);
    m_writesUntilFailure = n;
}

// Upper bound on the bytes one read returns, to provoke short replies; 0 means no bound.
void MemorySftpServer::setReadReplyLimit(quint32 bytes)
{
    std::lock_guard lock(m_mutex);
    m_readReplyLimit = bytes;
}

// Requests fail with connectionLost from here until a connect() succeeds. A request that is being
// held does not go on because of this alone: it still needs release() or interrupt(), and then
// finds the channel gone.
void MemorySftpServer::dropChannel()
{
    std::lock_guard lock(m_mutex);
    m_dropped = true;
    m_changed.notify_all();
}

// Not used up by one attempt: later connects fail with the same error, even with the right
// password.
void MemorySftpServer::failConnect(const Error &error)
{
    std::lock_guard lock(m_mutex);
    m_connectError = error;
}

// Holds the next receiveRead(), not the sending of it. The flag is cleared by the read that it
// stops, so the reads after that one pass.
void MemorySftpServer::holdNextRead()
{
    std::lock_guard lock(m_mutex);
    m_holdNextRead = true;
}

void MemorySftpServer::holdNextWrite()
{
    std::lock_guard lock(m_mutex);
    m_holdNextWrite = true;
}

void MemorySftpServer::holdNextList()
{
    std::lock_guard lock(m_mutex);
    m_holdNextList = true;
}

void MemorySftpServer::holdNextConnect()
{
    std::lock_guard lock(m_mutex);
    m_holdNextConnect = true;
}

// Affects changes made by path; setPermissions() on an open file does not look at this set.
void MemorySftpServer::refusePermissions(const QString &path)
{
    std::lock_guard lock(m_mutex);
    m_refusedPermissions.insert(path);
}

// Also disarms holds that no request has reached yet, so a hold meant for later has to be set
// after this call.
void MemorySftpServer::release()
{
    std::lock_guard lock(m_mutex);
    m_holdNextRead = false;
    m_holdNextWrite = false;
    m_holdNextList = false;
    m_holdNextConnect = false;
    m_holding = false;
    m_changed.notify_all();
}

// Returns false when no request was held in time. m_holding stays set until release(), so a
// request stopped before this call is seen at once. The wait gives up the mutex, without which the
// client could not get in to report itself held.
bool MemorySftpServer::waitUntilHeld(int milliseconds)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(milliseconds),
                              [this] { return m_holding; });
}

Error MemorySshClient::status(int code, const QString &path)
{
    return Error(Error::Domain::Sftp, code, QStringLiteral("estado %1 (%2)").arg(code).arg(path));
}

// Reads m_dropped without locking, so the caller must hold the server's mutex. An interruption is
// told before a lost channel, and a client without an open SFTP session gets the same error as a
// dropped one.
std::optional<Error> MemorySshClient::unusable() const
{
    if (m_interrupted)
        return Error(Error::Domain::Ssh, 0, QStringLiteral("interrumpido"));
    if (!m_sftp || m_server.m_dropped)
        return status(connectionLost, {});
    return std::nullopt;
}

// Failures come in a fixed order: interruption while held, then the error set by failConnect(),
// then a wrong password. The attempt is logged first, so refused ones appear in the log as well.
Outcome<void> MemorySshClient::connect(const ConnectParameters &parameters)
{
    std::unique_lock lock(m_server.m_mutex);
    m_server.m_log << QStringLiteral("connect %1@%2:%3")
                          .arg(parameters.username, parameters.host)
                          .arg(parameters.port);
    if (m_server.m_holdNextConnect) {
        // The hold is used up first and then announced, which wakes waitUntilHeld(). wait() frees
        // the mutex while it sleeps, so that the test can look at the server or release it.
        m_server.m_holdNextConnect = false;
        m_server.m_holding = true;
        m_server.m_changed.notify_all();
        m_server.m_changed.wait(lock, [this] { return !m_server.m_holding || m_interrupted; });
        if (m_interrupted)
            return Error(Error::Domain::Ssh, 0, QStringLiteral("interrumpido"));
    }
    if (m_server.m_connectError)
        return *m_server.m_connectError;
    if (parameters.password != m_server.password)
        return Error(Error::Domain::Ssh, 1, QStringLiteral("contraseña rechazada"));
    // The flag belongs to the server, so one successful connect ends the drop for its other
    // clients too.
    m_server.m_dropped = false;
    m_connected = true;
    return {};
}

// Logs a line only when there was a connection, so closing twice shows once. Open handles are
// forgotten.
void MemorySshClient::close()
{
    std::lock_guard lock(m_server.m_mutex);
    if (m_connected)
        m_server.m_log << QStringLiteral("close");
    m_connected = false;
    m_sftp = false;
    m_open.clear();
}

// Meant for another thread while a request is held: the wait ends and the request fails. No method
// here clears the flag, so the client stays unusable afterwards.
void MemorySshClient::interrupt()
{
    std::lock_guard lock(m_server.m_mutex);
    m_interrupted = true;
    m_server.m_changed.notify_all();
}

// Succeeds even without a connection; m_sftp then stays false and the next request fails in
// unusable().
Outcome<void> MemorySshClient::openSftp()
{
    std::lock_guard lock(m_server.m_mutex);
    m_sftp = m_connected;
    return {};
}

bool MemorySshClient::isSftpOpen()
{
    std::lock_guard lock(m_server.m_mutex);
    return m_sftp && !m_server.m_dropped && !m_interrupted;
}

// Collects the whole listing before passing it on, so `each` runs without the mutex and may use
// the server itself. On an error `each` is not called.
Outcome<void> MemorySshClient::readFolder(const QString &path, const EntrySink &each)
{
    const Outcome<QList<DirEntry>> entries = entriesOf(path);
    if (!entries)
        return entries.error();
    for (DirEntry entry : entries.value())
        each(std::move(entry));
    return {};
}

Outcome<QList<DirEntry>> MemorySshClient::entriesOf(const QString &path)
{
    std::unique_lock lock(m_server.m_mutex);
    m_server.m_log << QStringLiteral("list %1").arg(path);
    // The folder is read after the hold ends, so changes made meanwhile show in the answer. An
    // interruption is not checked here but by unusable() just below.
    if (m_server.m_holdNextList) {
        m_server.m_holdNextList = false;
        m_server.m_holding = true;
        m_server.m_changed.notify_all();
        m_server.m_changed.wait(lock, [this] { return !m_server.m_holding || m_interrupted; });
    }
    if (auto error = unusable())
        return *error;
    if (!m_server.m_folders.contains(path))
        return status(noSuchFile, path);
    // A fixed listing wins over the folder's real contents, but the folder itself still has to
    // exist.
    if (m_server.m_listings.contains(path))
        return m_server.m_listings.value(path);
    // A real server lists these two as well. 0040755 is the folder bit 0040000 with permissions
    // 0755.
    QList<DirEntry> entries{{QStringLiteral("."), {}, {}, 0040755, {}, {}, {}},
                            {QStringLiteral(".."), {}, {}, 0040755, {}, {}, {}}};
    // The root is skipped so that it cannot turn up as its own child. The name is the last part of
    // the path: "/a/b" gives "b". Listings carry one constant time; times that were set are seen
    // through stat() and statFile().
    for (const QString &folder : m_server.m_folders)
        if (folder != u"/" && parent(folder) == path)
            entries.append({folder.section(u'/', -1),
                            {},
                            {},
                            0040000 | m_server.m_permissions.value(folder, 0755),
                            1700000000,
                            {},
                            {}});
    // 0100000 marks a regular file, so one without set permissions is listed as 0100644.
    for (auto it = m_server.m_files.cbegin(); it != m_server.m_files.cend(); ++it)
        if (parent(it.key()) == path)
            entries.append({it.key().section(u'/', -1),
                            {},
                            static_cast<quint64>(it.value().size()),
                            0100000 | m_server.m_permissions.value(it.key(), 0644),
                            1700000000,
                            {},
                            {}});
    return entries;
}

// The parent folder must exist whatever the flags are. Handles count upwards from m_next, so a
// closed one is not given out again and its late use finds no path.
Outcome<SshClient::FileHandle> MemorySshClient::openFile(const QString &path, quint32 flags)
{
    std::lock_guard lock(m_server.m_mutex);
    m_server.m_log << QStringLiteral("open %1 0x%2").arg(path).arg(flags, 0, 16);
    if (auto error = unusable())
        return *error;
    if (!m_server.m_folders.contains(parent(path)))
        return status(noSuchFile, path);
    // Checked before the creation below, which would otherwise make or empty the file that has to
    // be refused.
    if ((flags & openExclusive) &&
        (m_server.m_files.contains(path) || m_server.m_folders.contains(path)))
        return status(failure, path);
    // An existing file is emptied only with openTruncate; with openCreate alone its contents stay,
    // as resuming a file needs.
    if (flags & openCreate) {
        if (!m_server.m_files.contains(path) || (flags & openTruncate))
            m_server.m_files.insert(path, {});
    } else if (!m_server.m_files.contains(path)) {
        return status(noSuchFile, path);
    }
    m_open.insert(m_next, path);
    return m_next++;
}

// Permissions are filled in only when some were set, without the file type bit that stat() adds.
Outcome<DirEntry> MemorySshClient::statFile(FileHandle file)
{
    std::lock_guard lock(m_server.m_mutex);
    if (auto error = unusable())
        return *error;
    const QString path = m_open.value(file);
    DirEntry entry;
    entry.size = static_cast<quint64>(m_server.m_files.value(path).size());
    if (m_server.m_permissions.contains(path))
        entry.permissions = m_server.m_permissions.value(path);
    const qint64 time = m_server.m_modificationTimes.value(path, 1700000000);
    // Negative means that the server reports no time, so the field stays unset.
    if (time >= 0)
        entry.modificationTime = time;
    return entry;
}

Outcome<void> MemorySshClient::setTimes(FileHandle file, qint64 accessed, qint64 modified)
{
    return setTimesOf(m_open.value(file), accessed, modified);
}

// The access time is ignored. The request is logged before the checks, so refused attempts can be
// counted in the log too.
Outcome<void> MemorySshClient::setTimesOf(const QString &path, qint64, qint64 modified)
{
    std::lock_guard lock(m_server.m_mutex);
    m_server.m_log << QStringLiteral("touch %1 %2").arg(path).arg(modified);
    if (auto error = unusable())
        return *error;
    if (!m_server.m_files.contains(path) && !m_server.m_folders.contains(path))
        return status(2, path); // no such file
    if (m_server.m_refuseTimes)
        return status(8, path); // operation unsupported
    m_server.m_modificationTimes.insert(path, modified);
    return {};
}

// Logs the value in octal, as chmod is usually written, and stores it as given.
Outcome<void> MemorySshClient::setPermissions(FileHandle file, quint32 permissions)
{
    std::lock_guard lock(m_server.m_mutex);
    const QString path = m_open.value(file);
    m_server.m_log << QStringLiteral("chmod %1 %2").arg(path).arg(permissions, 0, 8);
    if (auto error = unusable())
        return *error;
    m_server.m_permissions.insert(path, permissions);
    return {};
}

Outcome<void> MemorySshClient::setPermissionsOf(const QString &path, quint32 permissions)
{
    std::lock_guard lock(m_server.m_mutex);
    m_server.m_log << QStringLiteral("chmod %1 %2").arg(path).arg(permissions, 0, 8);
    if (auto error = unusable())
        return *error;
    if (!m_server.m_files.contains(path) && !m_server.m_folders.contains(path))
        return status(noSuchFile, path);
    if (m_server.m_refusedPermissions.contains(path))
        return status(3, path); // permission denied
    // Keeps the permission bits and drops the file type: 0100644 becomes 0644.
    m_server.m_permissions.insert(path, permissions & 07777);
    return {};
}

// This server has no symbolic links, so both give the same answer; the log says "stat" for either.
Outcome<DirEntry> MemorySshClient::linkStat(const QString &path)
{
    return stat(path);
}

// Folders are looked up first and carry a constant time; a file's time is the one set for it, or
// the same constant.
Outcome<DirEntry> MemorySshClient::stat(const QString &path)
{
    std::lock_guard lock(m_server.m_mutex);
    m_server.m_log << QStringLiteral("stat %1").arg(path);
    if (auto error = unusable())
        return *error;
    if (m_server.m_folders.contains(path))
        return DirEntry{{},         {}, {}, 0040000 | m_server.m_permissions.value(path, 0755),
                        1700000000, {}, {}};
    if (!m_server.m_files.contains(path))
        return status(noSuchFile, path);
    DirEntry entry;
    entry.size = static_cast<quint64>(m_server.m_files.value(path).size());
    entry.permissions = 0100000 | m_server.m_permissions.value(path, 0644);
    const qint64 time = m_server.m_modificationTimes.value(path, 1700000000);
    if (time >= 0)
        entry.modificationTime = time;
    return entry;
}

// Only notes the request and hands out a number for it. The bytes are taken in receiveRead(), so a
// change to the file in between is seen there.
Outcome<SshClient::Pending> MemorySshClient::sendRead(FileHandle file, quint64 offset,
                                                      quint32 length)
{
    std::lock_guard lock(m_server.m_mutex);
    m_server.m_log << QStringLiteral("read %1 %2").arg(offset).arg(length);
    if (auto error = unusable())
        return *error;
    m_sent.insert(m_nextPending, {file, offset, length, {}});
    return m_nextPending++;
}

Outcome<QByteArray> MemorySshClient::receiveRead(Pending read)
{
    // Taken out at once, so the number is used up even when the read fails below.
    const Sent sent = m_sent.take(read);
    std::unique_lock lock(m_server.m_mutex);
    if (m_server.m_holdNextRead) {
        m_server.m_holdNextRead = false;
        m_server.m_holding = true;
        m_server.m_changed.notify_all();
        m_server.m_changed.wait(lock, [this] { return !m_server.m_holding || m_interrupted; });
    }
    if (auto error = unusable())
        return *error;
    // Comes after unusable(), so reads on a dead channel do not count towards the one that is to
    // fail.
    if (m_server.m_readsUntilFailure > 0 && --m_server.m_readsUntilFailure == 0)
        return status(failure, m_open.value(sent.file));
    const QByteArray &contents = m_server.m_files[m_open.value(sent.file)];
    // The shorter of what was asked and the reply limit: 4096 bytes asked with a limit of 1000
    // give 1000, and the caller has to ask for the rest.
    quint32 answer = sent.length;
    if (m_server.m_readReplyLimit > 0)
        answer = std::min(answer, m_server.m_readReplyLimit);
    // Reading at or past the end is a success with no bytes, which is how the end of the file is
    // told. mid() cuts at the end as well: 4 bytes from offset 8 of a 10-byte file give 2.
    if (sent.offset >= static_cast<quint64>(contents.size()))
        return QByteArray();
    return contents.mid(static_cast<qsizetype>(sent.offset), answer);
}

// Keeps the bytes until receiveWrite(); the file does not change before that. The length field
// belongs to reads and is 0 here.
Outcome<SshClient::Pending> MemorySshClient::sendWrite(FileHandle file, quint64 offset,
                                                       const QByteArray &bytes)
{
    std::lock_guard lock(m_server.m_mutex);
    m_server.m_log << QStringLiteral("write %1 %2").arg(offset).arg(bytes.size());
    if (auto error = unusable())
        return *error;
    m_sent.insert(m_nextPending, {file, offset, 0, bytes});
    return m_nextPending++;
}

Outcome<void> MemorySshClient::receiveWrite(Pending write)
{
    const Sent sent = m_sent.take(write);
    std::unique_lock lock(m_server.m_mutex);
    if (m_server.m_holdNextWrite) {
        m_server.m_holdNextWrite = false;
        m_server.m_holding = true;
        m_server.m_changed.notify_all();
        m_server.m_changed.wait(lock, [this] { return !m_server.m_holding || m_interrupted; });
    }
    if (auto error = unusable())
        return *error;
    // Fails before the file is touched, so none of this write's bytes land.
    if (m_server.m_writesUntilFailure > 0 && --m_server.m_writesUntilFailure == 0)
        return status(failure, m_open.value(sent.file));
    QByteArray &contents = m_server.m_files[m_open.value(sent.file)];
    // The file grows first so that the replaced range lies inside it: 4 bytes at offset 3 of a
    // 5-byte file make it 7 long. A file that reaches beyond `end` keeps its tail.
    const auto end = static_cast<qsizetype>(sent.offset) + sent.bytes.size();
    if (contents.size() < end)
        contents.resize(end);
    contents.replace(static_cast<qsizetype>(sent.offset), sent.bytes.size(), sent.bytes);
    return {};
}

// Drops the request without an answer; a write given up here does not reach the file.
void MemorySshClient::abandon(Pending request)
{
    m_sent.remove(request);
}

// The handle is forgotten before the channel is checked, so it is gone even when closing reports
// an error.
Outcome<void> MemorySshClient::closeFile(FileHandle file)
{
    std::lock_guard lock(m_server.m_mutex);
    m_server.m_log << QStringLiteral("close-file");
    m_open.remove(file);
    if (auto error = unusable())
        return *error;
    return {};
}

Outcome<void> MemorySshClient::makeDirectory(const QString &path)
{
    std::lock_guard lock(m_server.m_mutex);
    m_server.m_log << QStringLiteral("mkdir %1").arg(path);
    if (auto error = unusable())
        return *error;
    // An existing path is refused with the general failure code, whether it is a folder or a file.
    if (m_server.m_folders.contains(path) || m_server.m_files.contains(path))
        return status(failure, path);
    m_server.m_folders.insert(path);
    return {};
}

Outcome<void> MemorySshClient::rename(const QString &from, const QString &to)
{
    std::lock_guard lock(m_server.m_mutex);
    m_server.m_log << QStringLiteral("rename %1 %2").arg(from, to);
    if (auto error = unusable())
        return *error;
    if (m_server.m_files.contains(from)) {
        m_server.m_files.insert(to, m_server.m_files.take(from));
    } else if (m_server.m_folders.remove(from)) {
        // A folder takes everything below it along, as a rename on disk does.
        m_server.m_folders.insert(to);
        // The slash keeps siblings out: renaming "/a" must not move "/ab".
        const QString inside = from + u'/';
        // Goes through a copy because the loop changes the set. With "/a" renamed to "/c", "/a/x"
        // loses its first 2 characters and becomes "/c/x".
        for (const QString &folder : QSet<QString>(m_server.m_folders))
            if (folder.startsWith(inside)) {
                m_server.m_folders.remove(folder);
                m_server.m_folders.insert(to + folder.mid(from.size()));
            }
        for (const QString &file : m_server.m_files.keys())
            if (file.startsWith(inside))
                m_server.m_files.insert(to + file.mid(from.size()), m_server.m_files.take(file));
    } else {
        return status(noSuchFile, from);
    }
    return {};
}

// Files only, and an existing target is overwritten. The target ends with the source's
// permissions; when the source had none set, the old ones of the target are removed so that they
// do not stick to the new contents.
Outcome<void> MemorySshClient::replace(const QString &from, const QString &to)
{
    std::lock_guard lock(m_server.m_mutex);
    m_server.m_log << QStringLiteral("replace %1 %2").arg(from, to);
    if (auto error = unusable())
        return *error;
    if (!m_server.m_files.contains(from))
        return status(noSuchFile, from);
    m_server.m_files.insert(to, m_server.m_files.take(from));
    if (m_server.m_permissions.contains(from))
        m_server.m_permissions.insert(to, m_server.m_permissions.take(from));
    else
        m_server.m_permissions.remove(to);
    return {};
}

Outcome<void> MemorySshClient::removeFile(const QString &path)
{
    std::lock_guard lock(m_server.m_mutex);
    m_server.m_log << QStringLiteral("remove %1").arg(path);
    if (auto error = unusable())
        return *error;
    // remove() tells whether the file was there, so looking it up and removing it are one step.
    if (!m_server.m_files.remove(path))
        return status(noSuchFile, path);
    return {};
}

Outcome<void> MemorySshClient::removeDirectory(const QString &path)
{
    std::lock_guard lock(m_server.m_mutex);
    m_server.m_log << QStringLiteral("rmdir %1").arg(path);
    if (auto error = unusable())
        return *error;
    if (!m_server.m_folders.contains(path))
        return status(noSuchFile, path);
    // Only an empty folder can go. Direct children are looked for among folders and then files,
    // and the first one found refuses the request with nothing changed.
    for (const QString &other : std::as_const(m_server.m_folders))
        if (other != path && parent(other) == path)
            return status(failure, path);
    for (auto it = m_server.m_files.cbegin(); it != m_server.m_files.cend(); ++it)
        if (parent(it.key()) == path)
            return status(failure, path);
    m_server.m_folders.remove(path);
    return {};
}
