#include "LibsshClient.h"
#include "LibsshErrors.h"
#include "Models/RemoteName.h"
#include "SftpChannel.h"

#include <algorithm>
#include <deque>
#include <libssh/libssh.h>
#include <vector>

// The SFTP requests of the connection that read: listings, files read and written in pieces,
// the entries' attributes. The changes to the folder tree are in LibsshClientChanges.cpp, the
// session itself (connection, host key, login, close) in LibsshClient.cpp.

namespace {

// The smallest piece a read is cut down to after short answers.
constexpr quint32 smallestRead = 4 * 1024;
// Readdirs on their way at once: two at first, so that a small folder (one batch, then the
// end) costs one round trip, and twice as many after each batch up to this, so that a large
// one costs a round trip per several batches instead of one per batch.
constexpr std::size_t readdirsAhead = 8;

QByteArray wire(const QString &path)
{
    return RemoteName::toBytes(path);
}

} // namespace

Outcome<void> LibsshClient::readFolder(const QString &path, const EntrySink &each)
{
    if (!m_sftp)
        return LibsshErrors::connectionLost();
    SftpChannel &sftp = *m_sftp;
    const QByteArray name = wire(path);
    const Outcome<Sftp::Reply> opened =
        sftp.call(Sftp::Opendir, [&](Sftp::Request &request) { request.string(name); });
    if (!opened)
        return opened.error();
    const Outcome<QByteArray> folder = sftp.handleFrom(opened.value(), name);
    if (!folder)
        return folder.error();
    const QByteArray &handle = folder.value();

    std::optional<Error> failure;
    // The server answers a handle's readdirs in the order they came; once one says the end,
    // the later ones say it too and are dropped.
    std::deque<quint32> asked;
    std::size_t ahead = 2;
    for (;;) {
        while (asked.size() < ahead) {
            const Outcome<quint32> id =
                sftp.send(Sftp::Readdir, [&](Sftp::Request &request) { request.string(handle); });
            if (!id)
                return id.error();
            asked.push_back(id.value());
        }
        const Outcome<Sftp::Reply> reply = sftp.receive(asked.front());
        asked.pop_front();
        if (!reply)
            return reply.error();
        if (reply.value().type == Sftp::Status) {
            const auto status = Sftp::parseStatus(reply.value().body);
            if (!status)
                return sftp.malformed();
            if (status->code != Sftp::Eof)
                failure = SftpChannel::statusError(*status, name);
            break;
        }
        if (reply.value().type != Sftp::Name)
            return sftp.malformed();
        const auto batch = Sftp::parseName(reply.value().body);
        if (!batch)
            return sftp.malformed();
        for (const Sftp::NameEntry &raw : *batch)
            each(listed(raw));
        ahead = std::min(ahead * 2, readdirsAhead);
    }
    for (const quint32 later : asked)
        sftp.abandon(later);
    // The listing is whole whatever the close answers: its answer is not waited for.
    const Outcome<quint32> closing =
        sftp.send(Sftp::Close, [&](Sftp::Request &request) { request.string(handle); });
    if (!closing)
        return closing.error();
    sftp.abandon(closing.value());
    if (failure)
        return *failure;
    return {};
}

DirEntry LibsshClient::listed(const Sftp::NameEntry &raw)
{
    DirEntry entry;
    entry.name = RemoteName::fromBytes(raw.name);
    entry.longName = RemoteName::fromBytes(raw.longName);
    entry.size = raw.attributes.size;
    entry.permissions = raw.attributes.permissions;
    if (raw.attributes.modificationTime)
        entry.modificationTime = *raw.attributes.modificationTime;
    entry.owner = raw.attributes.owner;
    entry.group = raw.attributes.group;
    learnOwners(entry);
    // Once its owners are learnt, the long name is read only for its first "d" where the
    // permissions carry a file type (a folder all the same, or a link's fallback when its
    // target cannot be read), and whole where they lack one; kept whole it would be the
    // largest part of a large listing. The literal holds no memory.
    if (entry.permissions && (*entry.permissions & 0170000) != 0)
        entry.longName = entry.longName.startsWith(u'd') ? QStringLiteral("d") : QString();
    return entry;
}

const QByteArray *LibsshClient::handle(FileHandle file) const
{
    const auto found = m_files.find(file);
    return found == m_files.end() ? nullptr : &found->second;
}

Outcome<SshClient::Pending> LibsshClient::remember(const Outcome<quint32> &id, QByteArray path)
{
    if (!id)
        return id.error();
    const Pending pending = m_nextPending++;
    m_asked.emplace(pending, Asked{id.value(), std::move(path)});
    return pending;
}

std::optional<LibsshClient::Asked> LibsshClient::takeAsked(Pending request)
{
    const auto found = m_asked.find(request);
    if (found == m_asked.end())
        return std::nullopt;
    Asked asked = std::move(found->second);
    m_asked.erase(found);
    return asked;
}

Outcome<SshClient::FileHandle> LibsshClient::openFile(const QString &path, quint32 flags)
{
    const Outcome<Pending> sent = sendOpen(path, flags);
    if (!sent)
        return sent.error();
    return receiveOpen(sent.value());
}

Outcome<SshClient::Pending> LibsshClient::sendOpen(const QString &path, quint32 flags)
{
    if (!m_sftp)
        return LibsshErrors::connectionLost();
    const QByteArray name = wire(path);
    // No attributes: a new file gets the server's default mode.
    return remember(m_sftp->send(Sftp::Open,
                                 [&](Sftp::Request &request) {
                                     request.string(name).u32(flags).noAttributes();
                                 }),
                    name);
}

Outcome<SshClient::FileHandle> LibsshClient::receiveOpen(Pending request)
{
    const std::optional<Asked> asked = takeAsked(request);
    if (!m_sftp || !asked)
        return LibsshErrors::connectionLost();
    const Outcome<Sftp::Reply> reply = m_sftp->receive(asked->id);
    if (!reply)
        return reply.error();
    const Outcome<QByteArray> opened = m_sftp->handleFrom(reply.value(), asked->path);
    if (!opened)
        return opened.error();
    const FileHandle file = m_nextHandle++;
    m_files.emplace(file, opened.value());
    return file;
}

Outcome<SshClient::Pending> LibsshClient::sendRead(FileHandle file, quint64 offset, quint32 length)
{
    const QByteArray *remote = handle(file);
    if (!m_sftp || !remote)
        return LibsshErrors::sftpStatus(Sftp::Failure, {}, {});
    // The whole chunk is asked for at once, as several requests; each answer is placed by the
    // offset of its own request.
    Transfer read{*remote, offset, {}};
    const quint32 pieceSize = readPieceSize();
    for (quint32 start = 0; start < length; start += pieceSize) {
        const quint32 size = std::min(pieceSize, length - start);
        const Outcome<quint32> id = m_sftp->send(Sftp::Read, [&](Sftp::Request &request) {
            request.string(*remote).u64(offset + start).u32(size);
        });
        if (!id) {
            abandonPieces(read);
            return id.error();
        }
        read.pieces.push_back({offset + start, size, id.value()});
    }
    const Pending pending = m_nextPending++;
    m_transfers.emplace(pending, std::move(read));
    return pending;
}

Outcome<QByteArray> LibsshClient::receiveRead(Pending pending)
{
    const auto found = m_transfers.find(pending);
    if (!m_sftp || found == m_transfers.end())
        return LibsshErrors::sftpStatus(Sftp::Failure, {}, {});
    const Transfer read = std::move(found->second);
    m_transfers.erase(found);
    SftpChannel &sftp = *m_sftp;

    // One answer, copied to `target`: how many bytes came, or none where the server said the
    // file ends there; or an error.
    const auto take = [&](quint32 id, quint32 asked, char *target) -> Outcome<quint32> {
        const Outcome<Sftp::Reply> reply = sftp.receive(id);
        if (!reply)
            return reply.error();
        if (reply.value().type == Sftp::Status) {
            const auto status = Sftp::parseStatus(reply.value().body);
            if (!status || status->code == Sftp::Ok)
                return sftp.malformed();
            if (status->code == Sftp::Eof)
                return quint32(0);
            return SftpChannel::statusError(*status, {});
        }
        const std::optional<QByteArrayView> data =
            reply.value().type == Sftp::Data ? Sftp::dataIn(reply.value().body) : std::nullopt;
        // More than was asked for does not fit the request.
        if (!data || quint64(data->size()) > asked)
            return sftp.malformed();
        std::memcpy(target, data->data(), size_t(data->size()));
        return quint32(data->size());
    };

    quint32 length = 0;
    for (const Piece &piece : read.pieces)
        length += piece.length;
    QByteArray chunk(length, Qt::Uninitialized);
    std::vector<quint32> filled(read.pieces.size(), 0);
    // After the first failure nothing that follows is trusted: the other answers are dropped.
    for (std::size_t i = 0; i < read.pieces.size(); ++i) {
        const Piece &piece = read.pieces[i];
        const Outcome<quint32> got =
            take(piece.id, piece.length, chunk.data() + (piece.offset - read.offset));
        if (!got) {
            abandonPieces(read, i + 1);
            return got.error();
        }
        filled[i] = got.value();
    }

    // A short answer is not the end of the file: ask again for the rest of that piece until it
    // is full or the server says the file ended. A piece that got nothing was told the end
    // already; asking again would only cost a round trip at the end of every file.
    quint32 total = 0;
    for (std::size_t i = 0; i < read.pieces.size(); ++i) {
        const Piece &piece = read.pieces[i];
        while (filled[i] > 0 && filled[i] < piece.length) {
            const quint32 missing = piece.length - filled[i];
            const quint64 at = piece.offset + filled[i];
            const Outcome<quint32> id = sftp.send(Sftp::Read, [&](Sftp::Request &request) {
                request.string(read.handle).u64(at).u32(missing);
            });
            if (!id)
                return id.error();
            const Outcome<quint32> got =
                take(id.value(), missing, chunk.data() + (at - read.offset));
            if (!got)
                return got.error();
            if (got.value() == 0)
                break;
            // The server answers less than it was asked and the file goes on: later reads ask
            // for no more than it answers, or each would wait for a second round trip.
            const quint32 answered = filled[i];
            if (answered >= smallestRead && answered < readPieceSize())
                m_readSize = answered;
            filled[i] += got.value();
        }
        total += filled[i];
        // The file ends inside this piece; whatever later pieces got is not contiguous.
        if (filled[i] < piece.length)
            break;
    }
    chunk.truncate(total);
    return chunk;
}

Outcome<SshClient::Pending> LibsshClient::sendWrite(FileHandle file, quint64 offset,
                                                    const QByteArray &data)
{
    const QByteArray *remote = handle(file);
    if (!m_sftp || !remote)
        return LibsshErrors::sftpStatus(Sftp::Failure, {}, {});
    SftpChannel &sftp = *m_sftp;
    Transfer write{*remote, offset, {}};
    for (qsizetype done = 0; done < data.size();) {
        const qsizetype piece = std::min<qsizetype>(sftp.writeLimit(), data.size() - done);
        const Outcome<quint32> id = sftp.send(Sftp::Write, [&](Sftp::Request &request) {
            request.string(*remote)
                .u64(offset + quint64(done))
                .string(QByteArray::fromRawData(data.constData() + done, piece));
        });
        if (!id) {
            abandonPieces(write);
            return id.error();
        }
        write.pieces.push_back({offset + quint64(done), quint32(piece), id.value()});
        done += piece;
    }
    const Pending pending = m_nextPending++;
    m_transfers.emplace(pending, std::move(write));
    return pending;
}

Outcome<void> LibsshClient::receiveWrite(Pending pending)
{
    const auto found = m_transfers.find(pending);
    if (!m_sftp || found == m_transfers.end())
        return LibsshErrors::sftpStatus(Sftp::Failure, {}, {});
    const Transfer write = std::move(found->second);
    m_transfers.erase(found);
    for (std::size_t i = 0; i < write.pieces.size(); ++i) {
        if (const Outcome<void> written = m_sftp->expectStatus(write.pieces[i].id, {}); !written) {
            abandonPieces(write, i + 1);
            return written;
        }
    }
    return {};
}

void LibsshClient::abandon(Pending pending)
{
    if (const std::optional<Asked> asked = takeAsked(pending)) {
        if (m_sftp)
            m_sftp->abandon(asked->id);
        return;
    }
    const auto found = m_transfers.find(pending);
    if (found == m_transfers.end())
        return;
    abandonPieces(found->second);
    m_transfers.erase(found);
}

void LibsshClient::abandonPieces(const Transfer &transfer, std::size_t from)
{
    if (!m_sftp)
        return;
    for (std::size_t i = from; i < transfer.pieces.size(); ++i)
        m_sftp->abandon(transfer.pieces[i].id);
}

quint32 LibsshClient::readPieceSize() const
{
    return m_readSize ? m_readSize : m_sftp->readLimit();
}

Outcome<void> LibsshClient::closeFile(FileHandle file)
{
    if (!m_files.contains(file))
        return {};
    const Outcome<Pending> sent = sendClose(file);
    if (!sent)
        return sent.error();
    return receiveStatus(sent.value());
}

Outcome<SshClient::Pending> LibsshClient::sendClose(FileHandle file)
{
    const auto found = m_files.find(file);
    // A file closed already, or never opened: nothing to tell the server.
    if (found == m_files.end())
        return SshClient::sendClose(file);
    const QByteArray remote = found->second;
    m_files.erase(found);
    if (!m_sftp)
        return LibsshErrors::connectionLost();
    return remember(
        m_sftp->send(Sftp::Close, [&](Sftp::Request &request) { request.string(remote); }), {});
}

Outcome<void> LibsshClient::receiveStatus(Pending request)
{
    const std::optional<Asked> asked = takeAsked(request);
    if (!asked)
        return SshClient::receiveStatus(request);
    if (!m_sftp)
        return LibsshErrors::connectionLost();
    return m_sftp->expectStatus(asked->id, asked->path);
}

Outcome<Sftp::Attributes> LibsshClient::attributesReply(quint32 id, const QByteArray &path)
{
    SftpChannel &sftp = *m_sftp;
    const Outcome<Sftp::Reply> reply = sftp.receive(id);
    if (!reply)
        return reply.error();
    if (reply.value().type == Sftp::Status)
        return sftp.refusal(reply.value(), path);
    const std::optional<Sftp::Attributes> parsed =
        reply.value().type == Sftp::Attrs ? Sftp::parseAttrs(reply.value().body) : std::nullopt;
    if (!parsed)
        return sftp.malformed();
    return *parsed;
}

namespace {

DirEntry entryFrom(const Sftp::Attributes &attributes)
{
    DirEntry entry;
    entry.size = attributes.size;
    entry.permissions = attributes.permissions;
    if (attributes.modificationTime)
        entry.modificationTime = *attributes.modificationTime;
    entry.owner = attributes.owner;
    entry.group = attributes.group;
    return entry;
}

} // namespace

Outcome<DirEntry> LibsshClient::statFile(FileHandle file)
{
    const Outcome<Pending> sent = sendStatFile(file);
    if (!sent)
        return sent.error();
    return receiveStat(sent.value());
}

Outcome<SshClient::Pending> LibsshClient::sendStatFile(FileHandle file)
{
    const QByteArray *remote = handle(file);
    if (!m_sftp || !remote)
        return LibsshErrors::sftpStatus(Sftp::Failure, {}, {});
    return remember(
        m_sftp->send(Sftp::Fstat, [&](Sftp::Request &request) { request.string(*remote); }), {});
}

Outcome<void> LibsshClient::setPermissions(FileHandle file, quint32 permissions)
{
    const Outcome<Pending> sent = sendSetPermissions(file, permissions);
    if (!sent)
        return sent.error();
    return receiveStatus(sent.value());
}

Outcome<SshClient::Pending> LibsshClient::sendSetPermissions(FileHandle file, quint32 permissions)
{
    const QByteArray *remote = handle(file);
    if (!m_sftp || !remote)
        return LibsshErrors::sftpStatus(Sftp::Failure, {}, {});
    return remember(m_sftp->send(Sftp::Fsetstat,
                                 [&](Sftp::Request &request) {
                                     request.string(*remote).permissions(permissions);
                                 }),
                    {});
}

Outcome<DirEntry> LibsshClient::stat(const QString &path)
{
    const Outcome<Pending> sent = sendStat(path);
    if (!sent)
        return sent.error();
    return receiveStat(sent.value());
}

Outcome<DirEntry> LibsshClient::linkStat(const QString &path)
{
    const Outcome<Pending> sent = sendLinkStat(path);
    if (!sent)
        return sent.error();
    return receiveStat(sent.value());
}

Outcome<SshClient::Pending> LibsshClient::sendLinkStat(const QString &path)
{
    if (!m_sftp)
        return LibsshErrors::connectionLost();
    const QByteArray name = wire(path);
    return remember(
        m_sftp->send(Sftp::Lstat, [&](Sftp::Request &request) { request.string(name); }), name);
}

Outcome<DirEntry> LibsshClient::receiveStat(Pending request)
{
    const std::optional<Asked> asked = takeAsked(request);
    if (!m_sftp || !asked)
        return LibsshErrors::connectionLost();
    const Outcome<Sftp::Attributes> found = attributesReply(asked->id, asked->path);
    if (!found)
        return found.error();
    return entryFrom(found.value());
}
