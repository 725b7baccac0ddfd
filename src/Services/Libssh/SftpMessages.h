#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <optional>

// SFTP version 3 (draft-ietf-secsh-filexfer-02) as bytes: the messages a client sends and the
// replies it reads. Every length and count in a reply is checked against the bytes that are
// really there; a reply that does not fit its type is refused, never read past.
namespace Sftp {

enum Type : quint8 {
    Init = 1,
    Version = 2,
    Open = 3,
    Close = 4,
    Read = 5,
    Write = 6,
    Lstat = 7,
    Fstat = 8,
    Setstat = 9,
    Fsetstat = 10,
    Opendir = 11,
    Readdir = 12,
    Remove = 13,
    Mkdir = 14,
    Rmdir = 15,
    Realpath = 16,
    Stat = 17,
    Rename = 18,
    Readlink = 19,
    Status = 101,
    Handle = 102,
    Data = 103,
    Name = 104,
    Attrs = 105,
    Extended = 200,
    ExtendedReply = 201,
};

enum StatusCode : quint32 {
    Ok = 0,
    Eof = 1,
    NoSuchFile = 2,
    PermissionDenied = 3,
    Failure = 4,
    BadMessage = 5,
    NoConnection = 6,
    ConnectionLost = 7,
    OpUnsupported = 8,
};

// The largest reply accepted: OpenSSH's own limit is 256 KiB; a longer length is a broken or
// hostile stream.
constexpr quint32 maximumPacket = 1024 * 1024;

struct Attributes
{
    std::optional<quint64> size;
    std::optional<quint32> owner; // uid
    std::optional<quint32> group; // gid
    std::optional<quint32> permissions;
    std::optional<quint32> modificationTime;
};

struct NameEntry
{
    QByteArray name;
    QByteArray longName;
    Attributes attributes;
};

struct StatusReply
{
    quint32 code = Failure;
    QByteArray message;
};

struct VersionReply
{
    quint32 version = 0;
    QList<std::pair<QByteArray, QByteArray>> extensions;
};

struct Limits
{
    quint64 maxPacket = 0;
    quint64 maxRead = 0;
    quint64 maxWrite = 0;
    quint64 maxHandles = 0;
};

// The answer to users-groups-by-id@openssh.com: a name for each id asked, in the same order,
// empty where the server knows none.
struct IdNames
{
    QList<QByteArray> users;
    QList<QByteArray> groups;
};

// Builds one request: its type, the request id, then the fields; packet() puts the length first.
class Request
{
public:
    Request(Type type, quint32 id);
    explicit Request(Type type); // INIT has no id
    Request &u32(quint32 value);
    Request &u64(quint64 value);
    Request &string(const QByteArray &value);
    // An empty attribute block: no flags, so the server picks modes and times.
    Request &noAttributes();
    // An attribute block with the permission bits alone.
    Request &permissions(quint32 mode);
    // An attribute block with the size alone: FSETSTAT cuts or extends the file to it.
    Request &size(quint64 bytes);
    // An attribute block with the access and modification times alone (seconds since 1970;
    // SFTP version 3 carries them in 32 bits).
    Request &times(quint32 accessed, quint32 modified);
    QByteArray packet() const;

private:
    QByteArray m_body;
};

// One reply, its length already removed: the type, then (except VERSION) the request id.
struct Reply
{
    quint8 type = 0;
    quint32 id = 0;
    QByteArray body; // after the type and id
};

// Splits a reply packet's contents; nullopt when it is too short to hold a type and an id.
std::optional<Reply> splitReply(QByteArray contents);

std::optional<VersionReply> parseVersion(const QByteArray &contents); // with the type byte
std::optional<StatusReply> parseStatus(const QByteArray &body);
std::optional<QByteArray> parseHandle(const QByteArray &body);
std::optional<QByteArray> parseData(const QByteArray &body);
// The bytes of a DATA reply where they lie in `body`, without copying them.
std::optional<QByteArrayView> dataIn(const QByteArray &body);
std::optional<QList<NameEntry>> parseName(const QByteArray &body);
std::optional<Attributes> parseAttrs(const QByteArray &body);
std::optional<Limits> parseLimits(const QByteArray &body);
std::optional<IdNames> parseIdNames(const QByteArray &body);

// Runs every parser over one packet's contents, as a hostile server could send it. For the
// fuzzing loop: it must return, whatever the bytes.
void parseAnything(const QByteArray &contents);

} // namespace Sftp
