/*
 * Sends SFTP requests by path and turns their answers into values, one round trip for each
 * blocking call. Stat, readlink and setstat are split in two: the send half files the request id
 * and path through remember, and the receive half takes them out again, so several can be on their
 * way at once. Owner names come from two sources that share m_listedOwners: learnOwners fills it
 * as folders are listed, and namesOf falls back on it when the server cannot translate the ids
 * itself.
 */
#include "LibsshClient.h"
#include "LibsshErrors.h"
#include "Models/RemoteName.h"
#include "Services/RemoteListing.h"
#include "Services/ServerPrompts.h"
#include "SftpChannel.h"

#include <QtEndian>

// The requests behind an entry's properties: what a link points to, permissions set by path,
// and the names of owners and groups.

namespace {

QByteArray wire(const QString &path)
{
    return RemoteName::toBytes(path);
}

// Four bytes per id, highest byte first as SSH puts integers on the wire, with no count or
// separator: 0 and 1000 become 00 00 00 00 00 00 03 E8. An empty list gives an empty string.
QByteArray packedIds(const QList<quint32> &ids)
{
    QByteArray packed;
    for (const quint32 id : ids) {
        char bytes[4];
        qToBigEndian(id, bytes);
        packed.append(bytes, 4);
    }
    return packed;
}

} // namespace

Outcome<SshClient::Pending> LibsshClient::sendStat(const QString &path)
{
    if (!m_sftp)
        return LibsshErrors::connectionLost();
    const QByteArray name = wire(path);
    // The path is kept with the request so that receiveStat can name it if the server refuses.
    return remember(m_sftp->send(Sftp::Stat, [&](Sftp::Request &request) { request.string(name); }),
                    name);
}

Outcome<QString> LibsshClient::readLink(const QString &path)
{
    const Outcome<Pending> sent = sendReadLink(path);
    if (!sent)
        return sent.error();
    return receiveLink(sent.value());
}

Outcome<SshClient::Pending> LibsshClient::sendReadLink(const QString &path)
{
    if (!m_sftp)
        return LibsshErrors::connectionLost();
    const QByteArray name = wire(path);
    return remember(
        m_sftp->send(Sftp::Readlink, [&](Sftp::Request &request) { request.string(name); }), name);
}

Outcome<QString> LibsshClient::receiveLink(Pending request)
{
    // Taking the request also forgets it: a second receive with the same number finds nothing and
    // reports a lost connection.
    const std::optional<Asked> asked = takeAsked(request);
    if (!m_sftp || !asked)
        return LibsshErrors::connectionLost();
    const Outcome<Sftp::Reply> reply = m_sftp->receive(asked->id);
    if (!reply)
        return reply.error();
    if (reply.value().type == Sftp::Status)
        return m_sftp->refusal(reply.value(), asked->path);
    // READLINK answers a NAME with exactly one entry: the target.
    const auto names =
        reply.value().type == Sftp::Name ? Sftp::parseName(reply.value().body) : std::nullopt;
    if (!names || names->size() != 1)
        return m_sftp->malformed();
    return RemoteName::fromBytes(names->first().name);
}

Outcome<void> LibsshClient::setPermissionsOf(const QString &path, quint32 permissions)
{
    const Outcome<Pending> sent = sendSetPermissionsOf(path, permissions);
    if (!sent)
        return sent.error();
    return receiveStatus(sent.value());
}

Outcome<SshClient::Pending> LibsshClient::sendSetPermissionsOf(const QString &path,
                                                               quint32 permissions)
{
    if (!m_sftp)
        return LibsshErrors::connectionLost();
    // Not const, unlike in the other sends, so that it can be moved into remember below.
    QByteArray name = wire(path);
    // Sent in a statement of its own: as arguments of one call, the move of name could come before
    // the request has read it.
    const Outcome<quint32> asked = m_sftp->send(Sftp::Setstat, [&](Sftp::Request &request) {
        // Only permission, setuid, setgid and sticky bits go out; a file type in the mode is
        // dropped, so 0100644 is sent as 0644.
        request.string(name).permissions(permissions & 07777);
    });
    return remember(asked, std::move(name));
}

void LibsshClient::learnOwners(const DirEntry &entry)
{
    // A missing id counts as known, since there is nothing to learn for it. This spares parsing
    // the long name of each entry once its owners have been seen.
    const bool knownUser = !entry.owner || m_listedOwners.users.count(*entry.owner);
    const bool knownGroup = !entry.group || m_listedOwners.groups.count(*entry.group);
    if (knownUser && knownGroup)
        return;
    // Needs the long name whole, which is why listed calls this before cutting it down.
    const auto names = RemoteListing::ownerAndGroup(entry.longName);
    if (!names)
        return;
    // The first name seen for an id stays; later entries with that id do not replace it.
    if (!knownUser)
        m_listedOwners.users.emplace(*entry.owner, names->first);
    if (!knownGroup)
        m_listedOwners.groups.emplace(*entry.group, names->second);
}

OwnerNames LibsshClient::namesOf(const QList<quint32> &users, const QList<quint32> &groups)
{
    OwnerNames found;
    // Ids that no listing has shown are left out of the result, not given an empty name.
    const auto fromListings = [&] {
        for (const quint32 id : users)
            if (const auto it = m_listedOwners.users.find(id); it != m_listedOwners.users.end())
                found.users.emplace(id, it->second);
        for (const quint32 id : groups)
            if (const auto it = m_listedOwners.groups.find(id); it != m_listedOwners.groups.end())
                found.groups.emplace(id, it->second);
        return found;
    };
    // With no ids to ask about, the round trip is saved too.
    if (!m_sftp || !m_sftp->offers("users-groups-by-id@openssh.com") ||
        (users.isEmpty() && groups.isEmpty()))
        return fromListings();
    const Outcome<Sftp::Reply> reply = m_sftp->call(Sftp::Extended, [&](Sftp::Request &request) {
        request.string("users-groups-by-id@openssh.com")
            .string(packedIds(users))
            .string(packedIds(groups));
    });
    const std::optional<Sftp::IdNames> names = reply && reply.value().type == Sftp::ExtendedReply
                                                   ? Sftp::parseIdNames(reply.value().body)
                                                   : std::nullopt;
    // A refusal, or an answer that does not match the question, leaves what listings showed.
    if (!names || names->users.size() != users.size() || names->groups.size() != groups.size())
        return fromListings();
    // Only ever shown: on one line, without escapes or overrides, as names from listings.
    const auto name = [](const QByteArray &bytes) {
        return ServerPrompts::shown(RemoteName::fromBytes(bytes), 64, ServerPrompts::Lines::joined);
    };
    // Answers carry no ids and are matched by position, hence the size check above. An empty name
    // means the id stays out of the result.
    for (qsizetype i = 0; i < users.size(); ++i)
        if (!names->users.at(i).isEmpty())
            found.users.emplace(users.at(i), name(names->users.at(i)));
    for (qsizetype i = 0; i < groups.size(); ++i)
        if (!names->groups.at(i).isEmpty())
            found.groups.emplace(groups.at(i), name(names->groups.at(i)));
    return found;
}
