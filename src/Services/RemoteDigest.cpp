#include "RemoteDigest.h"

#include "Models/RemoteName.h"
#include "ServiceError.h"
#include "SshClient.h"
#include "TransferCancel.h"

#include <QCryptographicHash>
#include <deque>

namespace RemoteDigest {

namespace {

const QByteArray program = QByteArrayLiteral("sha256sum");
// Well under every server's ARG_MAX (128 KiB at the least on Linux), the shell's own words
// included.
constexpr qsizetype commandLimit = 64 * 1024;
// A record of `sha256sum -z`: 64 hex digits, a space, a space or "*", the name as given, NUL.
constexpr qsizetype recordOverhead = 64 + 2 + 1;
// The digest of nothing, as `sha256sum -z -` prints it for an empty input.
const QByteArray emptyRecord =
    QByteArrayLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855  -\0");
// Reads of a file on their way at once, as a download keeps them.
constexpr int readsAhead = 8;
constexpr quint32 readSize = 256 * 1024;

// One word for the server's shell: inside single quotes nothing is special but the quote
// itself, which ends the quoting, is written escaped and starts it again.
QByteArray quoted(QByteArray bytes)
{
    bytes.replace('\'', QByteArrayLiteral("'\\''"));
    return '\'' + bytes + '\'';
}

bool isConnectionLoss(const Error &error)
{
    return ServiceError::isConnectionLoss(error) || ServiceError::isNotConnected(error);
}

// Whether the server runs GNU sha256sum with -z for this account, asked once per connection:
// an account that runs no commands, a shell that prints words of its own, a sha256sum
// without -z (BusyBox's) each fail this.
Outcome<bool> serverHashes(SshClient &client)
{
    if (const std::optional<bool> known = client.runs(program))
        return *known;
    const Outcome<SshClient::CommandOutput> probe =
        client.runCommand(program + QByteArrayLiteral(" -z -"), 1024);
    if (!probe && isConnectionLoss(probe.error()))
        return probe.error();
    const bool works =
        probe && probe.value().exitStatus == 0 && probe.value().output == emptyRecord;
    client.rememberRuns(program, works);
    return works;
}

// The digests the server gives for one command's worth of paths. Paths it could not hash
// (unreadable, gone) are left out: reading them says why.
Outcome<void> hashOnServer(SshClient &client, const QList<QByteArray> &batch,
                           const QHash<QByteArray, QString> &pathOf,
                           QHash<QString, QByteArray> &digests)
{
    QByteArray command = program + QByteArrayLiteral(" -z --");
    qsizetype expected = 0;
    for (const QByteArray &path : batch) {
        command += ' ' + quoted(path);
        expected += recordOverhead + path.size();
    }
    const Outcome<SshClient::CommandOutput> ran = client.runCommand(command, expected + 1024);
    if (!ran)
        return isConnectionLoss(ran.error()) ? Outcome<void>(ran.error()) : Outcome<void>();
    const QList<QByteArray> records = ran.value().output.split('\0');
    // The last piece is what follows the last NUL: nothing, or a record cut short.
    for (qsizetype i = 0; i + 1 < records.size(); ++i) {
        const QByteArray &record = records.at(i);
        if (record.size() < 66 || record.at(64) != ' ' ||
            (record.at(65) != ' ' && record.at(65) != '*'))
            continue;
        const QByteArray digest = QByteArray::fromHex(record.first(64));
        const auto path = pathOf.constFind(record.mid(66));
        if (digest.size() == 32 && path != pathOf.cend())
            digests.insert(*path, digest);
    }
    return {};
}

// The file read here through the SFTP channel, several reads on their way.
Outcome<QByteArray> hashByReading(SshClient &client, const QString &path,
                                  const TransferCancel *cancel)
{
    const Outcome<SshClient::FileHandle> opened = client.openFile(path, SshClient::openRead);
    if (!opened)
        return opened.error();
    const SshClient::FileHandle file = opened.value();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::deque<SshClient::Pending> reads; // of readSize bytes each, from `taken` on
    quint64 asked = 0;
    quint64 taken = 0;
    bool ended = false;
    std::optional<Error> failure;
    // The rest of a read answered short: a short answer is not the end of the file.
    const auto complete = [&](quint64 from, quint64 until) -> Outcome<bool> {
        while (from < until) {
            const Outcome<SshClient::Pending> sent =
                client.sendRead(file, from, quint32(until - from));
            if (!sent)
                return sent.error();
            const Outcome<QByteArray> rest = client.receiveRead(sent.value());
            if (!rest)
                return rest.error();
            if (rest.value().isEmpty())
                return false;
            hash.addData(rest.value());
            from += quint64(rest.value().size());
        }
        return true;
    };
    while (!failure && !ended) {
        while (reads.size() < readsAhead) {
            const Outcome<SshClient::Pending> sent = client.sendRead(file, asked, readSize);
            if (!sent) {
                failure = sent.error();
                break;
            }
            reads.push_back(sent.value());
            asked += readSize;
        }
        if (failure)
            break;
        const Outcome<QByteArray> chunk = client.receiveRead(reads.front());
        reads.pop_front();
        if (!chunk) {
            failure = chunk.error();
            break;
        }
        hash.addData(chunk.value());
        const quint64 got = quint64(chunk.value().size());
        if (got == 0) {
            ended = true;
        } else if (got < readSize) {
            const Outcome<bool> whole = complete(taken + got, taken + readSize);
            if (!whole)
                failure = whole.error();
            else
                ended = !whole.value();
        }
        taken += readSize;
        if (cancel && cancel->isCancelled())
            failure = ServiceError::cancelled();
    }
    // What the reads after the end got belongs to nobody.
    for (const SshClient::Pending later : reads)
        client.abandon(later);
    const Outcome<void> closed = client.closeFile(file);
    if (failure)
        return *failure;
    if (!closed)
        return closed.error();
    return hash.result();
}

} // namespace

Outcome<QHash<QString, QByteArray>> sha256(SshClient &client, const QStringList &paths,
                                           const TransferCancel *cancel)
{
    QHash<QString, QByteArray> digests;
    const Outcome<bool> hashes = serverHashes(client);
    if (!hashes)
        return hashes.error();
    if (hashes.value()) {
        QHash<QByteArray, QString> pathOf;
        QList<QByteArray> batch;
        qsizetype length = 0;
        const auto send = [&]() -> Outcome<void> {
            const Outcome<void> sent = hashOnServer(client, batch, pathOf, digests);
            batch.clear();
            length = 0;
            return sent;
        };
        for (const QString &path : paths) {
            if (cancel && cancel->isCancelled())
                return ServiceError::cancelled();
            const QByteArray wire = RemoteName::toBytes(path);
            const qsizetype word = quoted(wire).size() + 1;
            if (!batch.isEmpty() && length + word > commandLimit)
                if (const Outcome<void> sent = send(); !sent)
                    return sent.error();
            pathOf.insert(wire, path);
            batch.append(wire);
            length += word;
        }
        if (!batch.isEmpty())
            if (const Outcome<void> sent = send(); !sent)
                return sent.error();
    }
    for (const QString &path : paths) {
        if (digests.contains(path))
            continue;
        if (cancel && cancel->isCancelled())
            return ServiceError::cancelled();
        const Outcome<QByteArray> read = hashByReading(client, path, cancel);
        if (!read)
            return read.error();
        digests.insert(path, read.value());
    }
    return digests;
}

} // namespace RemoteDigest
