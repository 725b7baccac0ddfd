/*
 * Builds SFTP requests and parses replies, working on bytes in memory only. A Request gathers its
 * fields in call order, and packet() puts the length in front. Incoming contents go to
 * parseVersion() for the version reply, or through splitReply(), whose body then goes to the
 * parser for its type. Those parsers, except dataIn(), read through a Reader and finish in
 * complete(), so a short, overlong or inconsistent reply gives nullopt rather than a partly filled
 * value.
 */
#include "SftpMessages.h"

#include <QtEndian>

namespace Sftp {

namespace {

// Bits of the flags word that opens an attribute block; each set bit says that its fields follow.
constexpr quint32 attrSize = 0x00000001;
constexpr quint32 attrUidGid = 0x00000002;
constexpr quint32 attrPermissions = 0x00000004;
constexpr quint32 attrAcModTime = 0x00000008;
constexpr quint32 attrExtended = 0x80000000;

// Reads fields off a reply; the first field that does not fit turns it off for good.
class Reader
{
public:
    explicit Reader(const QByteArray &bytes) : m_bytes(bytes) {}

    bool ok() const { return m_ok; }
    bool atEnd() const { return m_position == m_bytes.size(); }
    qsizetype left() const { return m_bytes.size() - m_position; }

    quint32 u32()
    {
        if (!take(4))
            return 0;
        // take() has already moved past the value, so it starts four bytes back.
        return qFromBigEndian<quint32>(m_bytes.constData() + m_position - 4);
    }
    quint64 u64()
    {
        if (!take(8))
            return 0;
        return qFromBigEndian<quint64>(m_bytes.constData() + m_position - 8);
    }
    QByteArray string()
    {
        const quint32 length = u32();
        // A failed u32() also gives 0, so m_ok tells it from a true empty string. A length of 10
        // with 6 bytes left turns the reader off.
        if (!m_ok || length > quint64(left())) {
            m_ok = false;
            return {};
        }
        const QByteArray value = m_bytes.mid(m_position, length);
        m_position += length;
        return value;
    }
    Attributes attributes()
    {
        Attributes result;
        const quint32 flags = u32();
        // The fields carry no tags of their own, so they must be read in exactly this order; one
        // skipped or swapped would shift all that follow.
        if (flags & attrSize)
            result.size = u64();
        if (flags & attrUidGid) {
            result.owner = u32();
            result.group = u32();
        }
        if (flags & attrPermissions)
            result.permissions = u32();
        if (flags & attrAcModTime) {
            // Read only to step over it: one flag covers both times.
            u32(); // access time
            result.modificationTime = u32();
        }
        if (flags & attrExtended) {
            const quint32 count = u32();
            // Each pair takes at least eight bytes: a count beyond that cannot be true.
            if (count > quint64(left()) / 8)
                m_ok = false;
            for (quint32 i = 0; m_ok && i < count; ++i) {
                // Name and data are dropped, but must be passed to reach whatever follows the
                // attributes, such as the next name entry.
                string();
                string();
            }
        }
        return result;
    }

private:
    bool take(qsizetype count)
    {
        // On failure the position stays put and m_ok never returns to true, so callers can read
        // several fields and check once at the end.
        if (!m_ok || left() < count) {
            m_ok = false;
            return false;
        }
        m_position += count;
        return true;
    }

    // A reference, not a copy: the bytes must outlive the reader.
    const QByteArray &m_bytes;
    qsizetype m_position = 0;
    bool m_ok = true;
};

// Failed reads yield zeros and empty strings, which look like real values; this check keeps them
// from reaching the caller.
template <typename T> std::optional<T> complete(const Reader &reader, T value)
{
    // Trailing bytes mean the reply is not what its type says.
    if (!reader.ok() || !reader.atEnd())
        return std::nullopt;
    return value;
}

void appendU32(QByteArray &bytes, quint32 value)
{
    char buffer[4];
    qToBigEndian(value, buffer);
    bytes.append(buffer, 4);
}

} // namespace

Request::Request(Type type, quint32 id)
{
    m_body.append(char(type));
    appendU32(m_body, id);
}

// For a request without an id, such as INIT, where the version follows the type directly.
Request::Request(Type type)
{
    m_body.append(char(type));
}

Request &Request::u32(quint32 value)
{
    appendU32(m_body, value);
    return *this;
}

Request &Request::u64(quint64 value)
{
    char buffer[8];
    qToBigEndian(value, buffer);
    m_body.append(buffer, 8);
    return *this;
}

Request &Request::string(const QByteArray &value)
{
    appendU32(m_body, quint32(value.size()));
    m_body.append(value);
    return *this;
}

Request &Request::noAttributes()
{
    // A flags word of zero: an attribute block is still present, but with no fields.
    return u32(0);
}

Request &Request::permissions(quint32 mode)
{
    return u32(attrPermissions).u32(mode);
}

Request &Request::times(quint32 accessed, quint32 modified)
{
    return u32(attrAcModTime).u32(accessed).u32(modified);
}

Request &Request::size(quint64 bytes)
{
    return u32(attrSize).u64(bytes);
}

QByteArray Request::packet() const
{
    QByteArray packet;
    packet.reserve(m_body.size() + 4);
    // The length does not count its own four bytes: INIT with version 3 has a body of 5 and a
    // packet of 9.
    appendU32(packet, quint32(m_body.size()));
    packet.append(m_body);
    return packet;
}

std::optional<Reply> splitReply(QByteArray contents)
{
    // One byte of type and four of id; the body may be empty.
    if (contents.size() < 5)
        return std::nullopt;
    Reply reply;
    reply.type = quint8(contents.at(0));
    reply.id = qFromBigEndian<quint32>(contents.constData() + 1);
    // In place: a data reply is large, and this is on the way of every chunk.
    reply.body = std::move(contents);
    reply.body.remove(0, 5);
    return reply;
}

std::optional<VersionReply> parseVersion(const QByteArray &contents)
{
    if (contents.isEmpty() || quint8(contents.at(0)) != Version)
        return std::nullopt;
    const QByteArray rest = contents.mid(1);
    Reader reader(rest);
    VersionReply reply;
    reply.version = reader.u32();
    // Extensions have no count and run to the end of the packet. A name without its data fails the
    // second string(), and complete() then refuses the whole reply.
    while (reader.ok() && !reader.atEnd()) {
        QByteArray name = reader.string();
        QByteArray data = reader.string();
        reply.extensions.append({std::move(name), std::move(data)});
    }
    return complete(reader, reply);
}

std::optional<StatusReply> parseStatus(const QByteArray &body)
{
    Reader reader(body);
    StatusReply reply;
    reply.code = reader.u32();
    // Version 3 servers add a message and a language tag; some old ones send the code alone.
    if (reader.ok() && !reader.atEnd()) {
        // Once anything follows the code, both strings are required; a message without a tag is
        // refused.
        reply.message = reader.string();
        reader.string();
    }
    return complete(reader, reply);
}

std::optional<QByteArray> parseHandle(const QByteArray &body)
{
    Reader reader(body);
    const QByteArray handle = reader.string();
    // A handle is at most 256 bytes long.
    if (handle.size() > 256)
        return std::nullopt;
    return complete(reader, handle);
}

std::optional<QByteArray> parseData(const QByteArray &body)
{
    Reader reader(body);
    const QByteArray data = reader.string();
    return complete(reader, data);
}

std::optional<QByteArrayView> dataIn(const QByteArray &body)
{
    if (body.size() < 4)
        return std::nullopt;
    // The size is at least 4 here, so the subtraction below cannot wrap.
    const quint32 length = qFromBigEndian<quint32>(body.constData());
    // Exactly the rest of the reply: nothing missing, nothing after it.
    if (quint64(length) != quint64(body.size()) - 4)
        return std::nullopt;
    // Unlike parseData(), this copies nothing: the view points into body and is valid only while
    // body lives unchanged.
    return QByteArrayView(body.constData() + 4, length);
}

std::optional<QList<NameEntry>> parseName(const QByteArray &body)
{
    Reader reader(body);
    // Checked before reserve(), so a false count cannot ask for huge memory: 120 bytes left allow
    // at most 10 entries.
    const quint32 count = reader.u32();
    // Every entry takes at least twelve bytes (two empty strings and the attribute flags).
    if (!reader.ok() || count > quint64(reader.left()) / 12)
        return std::nullopt;
    QList<NameEntry> entries;
    entries.reserve(count);
    for (quint32 i = 0; i < count && reader.ok(); ++i) {
        NameEntry entry;
        entry.name = reader.string();
        entry.longName = reader.string();
        entry.attributes = reader.attributes();
        entries.append(std::move(entry));
    }
    return complete(reader, entries);
}

std::optional<Attributes> parseAttrs(const QByteArray &body)
{
    Reader reader(body);
    const Attributes attributes = reader.attributes();
    return complete(reader, attributes);
}

std::optional<Limits> parseLimits(const QByteArray &body)
{
    Reader reader(body);
    Limits limits;
    // Four 64-bit values in this fixed order, so the body must be exactly 32 bytes.
    limits.maxPacket = reader.u64();
    limits.maxRead = reader.u64();
    limits.maxWrite = reader.u64();
    limits.maxHandles = reader.u64();
    return complete(reader, limits);
}

std::optional<IdNames> parseIdNames(const QByteArray &body)
{
    Reader reader(body);
    const auto names = [](const QByteArray &packed) -> std::optional<QList<QByteArray>> {
        // Each list is itself one string holding packed strings, hence a second reader over its
        // contents.
        Reader inner(packed);
        QList<QByteArray> result;
        // Each name takes at least its 4-byte length, which bounds the list.
        while (inner.ok() && !inner.atEnd())
            result.append(inner.string());
        if (!inner.ok())
            return std::nullopt;
        return result;
    };
    // Separate statements keep the order: users come first in the body, then groups.
    const std::optional<QList<QByteArray>> users = names(reader.string());
    const std::optional<QList<QByteArray>> groups = names(reader.string());
    if (!users || !groups)
        return std::nullopt;
    // A missing list reads as an empty string and passes as an empty list; the outer reader's
    // state is what refuses it here.
    return complete(reader, IdNames{*users, *groups});
}

void parseAnything(const QByteArray &contents)
{
    (void)parseVersion(contents);
    // The version parser took the whole contents; the parsers below get the body after type and
    // id, whatever the type says, and their results are discarded.
    const std::optional<Reply> reply = splitReply(contents);
    if (!reply)
        return;
    (void)parseStatus(reply->body);
    (void)parseHandle(reply->body);
    (void)parseData(reply->body);
    (void)dataIn(reply->body);
    (void)parseName(reply->body);
    (void)parseAttrs(reply->body);
    (void)parseLimits(reply->body);
    (void)parseIdNames(reply->body);
}

} // namespace Sftp
