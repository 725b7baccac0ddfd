/*
 * Keeps the transfer queue across restarts as one JSON array, with one object per job. save()
 * turns each job into an object through the encode overloads, and load() reads them back through
 * decode, then drops those with no id or nothing to move. Encoding and decoding must change
 * together, as the keys and the enum numbers are the file's format. Reading is lenient: a missing
 * or mistyped field takes a default, so older records still load.
 */
#include "TransferRecords.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>
#include <algorithm>

namespace {

// Sizes and times as text: a JSON number holds 53 bits exactly, a file's size may need more.
QJsonObject encode(const PartialFile &partial)
{
    // wholeText() is read back by setWholeText(), so the two must agree on the form of that text.
    return {{QStringLiteral("path"), partial.path},
            {QStringLiteral("sourceSize"), QString::number(partial.sourceSize)},
            {QStringLiteral("sourceTime"), QString::number(partial.sourceTime)},
            {QStringLiteral("confirmed"), QString::number(partial.confirmed)},
            {QStringLiteral("whole"), partial.wholeText()}};
}

// An empty object gives an empty path and zeros, which is how decode() makes the partial of a job
// that has none recorded.
PartialFile decodePartial(const QJsonObject &object)
{
    PartialFile partial;
    partial.path = object.value(QStringLiteral("path")).toString();
    partial.sourceSize = object.value(QStringLiteral("sourceSize")).toString().toULongLong();
    partial.sourceTime = object.value(QStringLiteral("sourceTime")).toString().toLongLong();
    partial.confirmed = object.value(QStringLiteral("confirmed")).toString().toULongLong();
    partial.setWholeText(object.value(QStringLiteral("whole")).toString());
    return partial;
}

QJsonObject encode(const SyncEntry &entry)
{
    // The kind is stored as its number: reordering SyncEntry::Kind would change the meaning of
    // files already written. The path is left out, since the action that holds the entry has it.
    QJsonObject object{{QStringLiteral("kind"), int(entry.kind)},
                       {QStringLiteral("nanoseconds"), QString::number(entry.nanoseconds)}};
    // Unknown values get no key at all, so that on reading an unknown size stays apart from a size
    // of 0.
    if (entry.size)
        object.insert(QStringLiteral("size"), QString::number(*entry.size));
    if (entry.modificationTime)
        object.insert(QStringLiteral("time"), QString::number(*entry.modificationTime));
    // A plain number is enough here: 32 bits fit in the 53 a JSON number holds exactly.
    if (entry.permissions)
        object.insert(QStringLiteral("permissions"), qint64(*entry.permissions));
    return object;
}

// No object means that the side had no entry when it was compared. That must stay absent, because
// the run then expects to find nothing there.
std::optional<SyncEntry> decodeEntry(const QJsonValue &value, const QString &path)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    SyncEntry entry;
    entry.path = path;
    // A number outside the enum is pulled to its nearest end: 99 becomes `other`, and a missing
    // kind reads as 0.
    entry.kind = SyncEntry::Kind(
        std::clamp(object.value(QStringLiteral("kind")).toInt(), 0, int(SyncEntry::Kind::other)));
    entry.nanoseconds = object.value(QStringLiteral("nanoseconds")).toString().toLongLong();
    // Asked by key and not by value: toULongLong() gives 0 for missing text, which would turn an
    // unknown size into an empty file.
    if (object.contains(QStringLiteral("size")))
        entry.size = object.value(QStringLiteral("size")).toString().toULongLong();
    if (object.contains(QStringLiteral("time")))
        entry.modificationTime = object.value(QStringLiteral("time")).toString().toLongLong();
    if (object.contains(QStringLiteral("permissions")))
        entry.permissions = quint32(object.value(QStringLiteral("permissions")).toInteger());
    return entry;
}

// What a run of a synchronization carries out, with the sides as they were compared: the next
// run after a restart still leaves alone what someone changed since.
QJsonObject encode(const TransferRequest &request)
{
    QJsonArray actions;
    for (const SyncAction &action : request.syncWork.actions) {
        QJsonObject row{{QStringLiteral("kind"), int(action.kind)},
                        {QStringLiteral("path"), action.path},
                        {QStringLiteral("folder"), action.folder}};
        // A side without an entry writes no key, and decodeEntry turns the missing key back into
        // an absent side.
        if (action.local)
            row.insert(QStringLiteral("local"), encode(*action.local));
        if (action.remote)
            row.insert(QStringLiteral("remote"), encode(*action.remote));
        actions.append(row);
    }
    return {{QStringLiteral("pair"), request.syncPairID.toString(QUuid::WithoutBraces)},
            {QStringLiteral("localFolder"), request.syncWork.localFolder},
            {QStringLiteral("remoteFolder"), request.syncWork.remoteFolder},
            {QStringLiteral("keepTimes"), request.syncWork.keepTimes},
            {QStringLiteral("actions"), actions}};
}

// Fills the fields of `request` that encode(const TransferRequest &) writes, and marks it as a
// synchronization.
void decodeSync(const QJsonObject &fields, TransferRequest &request)
{
    request.sync = true;
    request.syncPairID = QUuid::fromString(fields.value(QStringLiteral("pair")).toString());
    request.syncWork.localFolder = fields.value(QStringLiteral("localFolder")).toString();
    request.syncWork.remoteFolder = fields.value(QStringLiteral("remoteFolder")).toString();
    // A record without this key keeps the times.
    request.syncWork.keepTimes = fields.value(QStringLiteral("keepTimes")).toBool(true);
    for (const QJsonValue &value : fields.value(QStringLiteral("actions")).toArray()) {
        const QJsonObject row = value.toObject();
        // A missing kind becomes -1 and is skipped, where the usual default of 0 would pass for a
        // real action. The test below relies on `conflict` coming after every kind that a run
        // carries out.
        const int kind = row.value(QStringLiteral("kind")).toInt(-1);
        // Never a conflict: a run carries out settled rows only.
        if (kind < 0 || kind >= int(SyncAction::Kind::conflict))
            continue;
        SyncAction action;
        action.kind = SyncAction::Kind(kind);
        action.path = row.value(QStringLiteral("path")).toString();
        action.folder = row.value(QStringLiteral("folder")).toBool();
        // The stored entries carry no path of their own, so both take the action's.
        action.local = decodeEntry(row.value(QStringLiteral("local")), action.path);
        action.remote = decodeEntry(row.value(QStringLiteral("remote")), action.path);
        request.syncWork.actions << action;
    }
}

// Writes what is needed to start the job again, not how it stood: its state, error text and speed
// are left out, and a loaded job has the defaults for them.
QJsonObject encode(const QueuedTransfer &job)
{
    QJsonArray locations;
    // Fully encoded, because decode() parses the text in strict mode, where a bare space or a
    // stray percent sign makes the URL invalid.
    for (const QUrl &location : job.request.locations)
        locations.append(location.toString(QUrl::FullyEncoded));
    QJsonArray entries;
    for (const RemoteItem &entry : job.request.entries) {
        QJsonObject item{{QStringLiteral("name"), entry.name},
                         {QStringLiteral("path"), entry.path()},
                         {QStringLiteral("folder"), entry.isDirectory}};
        // Left out when unknown, so that decode() does not set a size of 0.
        if (const std::optional<quint64> size = entry.size())
            item.insert(QStringLiteral("size"), QString::number(*size));
        entries.append(item);
    }
    QJsonObject object{
        {QStringLiteral("id"), job.id.toString(QUuid::WithoutBraces)},
        {QStringLiteral("upload"), job.request.direction == Direction::upload},
        {QStringLiteral("name"), job.name},
        {QStringLiteral("server"), job.server},
        {QStringLiteral("profile"), job.profileID.toString(QUuid::WithoutBraces)},
        {QStringLiteral("locations"), locations},
        {QStringLiteral("remoteFolder"), job.request.remoteFolder},
        {QStringLiteral("entries"), entries},
        {QStringLiteral("local"), job.request.local},
        {QStringLiteral("toFile"), job.request.toFile},
    };
    // Written only when true; a missing key reads as false.
    if (job.request.dropped)
        object.insert(QStringLiteral("dropped"), true);
    // The presence of "copy" is itself the mark: decode() sets request.copy when it finds the
    // object, so a job that is no copy must not have one.
    if (job.request.copy) {
        object.insert(QStringLiteral("copy"),
                      QJsonObject{{QStringLiteral("targetNames"),
                                   QJsonArray::fromStringList(job.request.targetNames)},
                                  {QStringLiteral("sourceServer"), job.request.sourceServer},
                                  {QStringLiteral("sourceProfile"),
                                   job.request.sourceProfileID.toString(QUuid::WithoutBraces)},
                                  {QStringLiteral("deleteSources"), job.request.deleteSources}});
    }
    if (job.request.sync)
        object.insert(QStringLiteral("sync"), encode(job.request));
    // An empty path means that no partial file exists yet, so there is nothing to pick up later.
    if (job.partial && !job.partial->path.isEmpty())
        object.insert(QStringLiteral("partial"), encode(*job.partial));
    if (job.partialFolder && !job.partialFolder->isEmpty()) {
        QJsonObject copied;
        // Held in a local so that both iterators of the loop belong to the same hash.
        const QHash<QString, PartialFolder::Copied> files = job.partialFolder->copiedFiles();
        // Each file copied whole becomes a pair of texts, size first and then time: 1200 bytes at
        // time 5000 gives ["1200","5000"]. decode() reads them by position, so the order matters.
        for (auto file = files.cbegin(); file != files.cend(); ++file)
            copied.insert(file.key(),
                          QJsonArray{QString::number(file->size), QString::number(file->time)});
        // Files cut midway, by the same kind of key, each with a full partial record instead of
        // the pair.
        QJsonObject cut;
        const QHash<QString, PartialFile> cutFiles = job.partialFolder->cutFiles();
        for (auto file = cutFiles.cbegin(); file != cutFiles.cend(); ++file)
            cut.insert(file.key(), encode(*file));
        object.insert(QStringLiteral("folder"), QJsonObject{{QStringLiteral("copied"), copied},
                                                            {QStringLiteral("cut"), cut},
                                                            {QStringLiteral("replaceAgreed"),
                                                             job.partialFolder->replaceAgreed()}});
    }
    return object;
}

// Does not reject anything itself: an object without known keys gives a job with a null id, which
// load() leaves out.
QueuedTransfer decode(const QJsonObject &object)
{
    QueuedTransfer job;
    job.id = QUuid::fromString(object.value(QStringLiteral("id")).toString());
    // A missing key reads as false, which makes the job a download.
    job.request.direction =
        object.value(QStringLiteral("upload")).toBool() ? Direction::upload : Direction::download;
    job.name = object.value(QStringLiteral("name")).toString();
    job.server = object.value(QStringLiteral("server")).toString();
    job.profileID = QUuid::fromString(object.value(QStringLiteral("profile")).toString());
    for (const QJsonValue &location : object.value(QStringLiteral("locations")).toArray())
        job.request.locations << QUrl(location.toString(), QUrl::StrictMode);
    job.request.remoteFolder = object.value(QStringLiteral("remoteFolder")).toString();
    for (const QJsonValue &value : object.value(QStringLiteral("entries")).toArray()) {
        const QJsonObject item = value.toObject();
        RemoteItem entry{item.value(QStringLiteral("name")).toString(),
                         item.value(QStringLiteral("path")).toString(),
                         item.value(QStringLiteral("folder")).toBool(),
                         {},
                         {}};
        if (item.contains(QStringLiteral("size")))
            entry.setSize(item.value(QStringLiteral("size")).toString().toULongLong());
        job.request.entries << entry;
    }
    job.request.local = object.value(QStringLiteral("local")).toString();
    job.request.toFile = object.value(QStringLiteral("toFile")).toBool();
    job.request.dropped = object.value(QStringLiteral("dropped")).toBool();
    // Records written before copies existed have no "copy": they are uploads and downloads.
    if (const QJsonValue copy = object.value(QStringLiteral("copy")); copy.isObject()) {
        // targetNames runs in parallel with the entries read above: name i is the one entry i
        // takes at the target, which is why the two counts are compared below.
        const QJsonObject fields = copy.toObject();
        job.request.copy = true;
        for (const QJsonValue &name : fields.value(QStringLiteral("targetNames")).toArray())
            job.request.targetNames << name.toString();
        job.request.sourceServer = fields.value(QStringLiteral("sourceServer")).toString();
        job.request.sourceProfileID =
            QUuid::fromString(fields.value(QStringLiteral("sourceProfile")).toString());
        // When the key is missing the sources are kept.
        job.request.deleteSources = fields.value(QStringLiteral("deleteSources")).toBool();
        // Each entry needs the name it takes: a record that lost them is not a copy to run.
        if (job.request.targetNames.size() != job.request.entries.size())
            job.request.entries.clear();
    }
    // Records written before synchronizations existed have no "sync".
    if (const QJsonValue sync = object.value(QStringLiteral("sync")); sync.isObject())
        decodeSync(sync.toObject(), job.request);
    // Comes after the request is filled in, as the kind of job decides which record it gets: a
    // single file has `partial`, the others `partialFolder`. The one that applies is created even
    // when nothing was recorded, so the run has somewhere to note its progress.
    if (job.isSingleFile()) {
        job.partial = std::make_shared<PartialFile>(
            decodePartial(object.value(QStringLiteral("partial")).toObject()));
    } else {
        job.partialFolder = std::make_shared<PartialFolder>();
        const QJsonObject folder = object.value(QStringLiteral("folder")).toObject();
        const QJsonObject copied = folder.value(QStringLiteral("copied")).toObject();
        for (auto file = copied.constBegin(); file != copied.constEnd(); ++file) {
            // A short or mistyped array does not fail: at() past the end gives an undefined value,
            // which reads as 0.
            const QJsonArray source = file->toArray();
            job.partialFolder->copied(file.key(), {source.at(0).toString().toULongLong(),
                                                   source.at(1).toString().toLongLong()});
        }
        const QJsonObject cut = folder.value(QStringLiteral("cut")).toObject();
        for (auto file = cut.constBegin(); file != cut.constEnd(); ++file)
            job.partialFolder->keep(file.key(), decodePartial(file->toObject()));
        // Only an agreement is carried over; otherwise the new PartialFolder stays as it was made.
        if (folder.value(QStringLiteral("replaceAgreed")).toBool())
            job.partialFolder->agreeToReplace();
    }
    // The total is known ahead only from the entry's recorded size, and stays absent if that is.
    // The list may have been emptied above, and first() needs at least one element.
    if (job.request.toFile && !job.request.entries.isEmpty())
        job.totalBytes = job.request.entries.first().size();
    return job;
}

} // namespace

// Only remembers the path; the file is first touched by load() or save().
TransferRecords::TransferRecords(QString file) : m_file(std::move(file)) {}

QString TransferRecords::defaultFile()
{
    // The generic data folder has no application name in it, so the subfolder is spelled out here.
    // save() creates it when needed.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Quorvel/transfers.json");
}

// A file that is missing, cannot be opened or does not parse gives an empty list, and the caller
// is not told which it was.
QList<QueuedTransfer> TransferRecords::load() const
{
    QFile file(m_file);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QueuedTransfer> jobs;
    for (const QJsonValue &value : QJsonDocument::fromJson(file.readAll()).array()) {
        // A value that is no object becomes an empty one, whose null id drops it below. One bad
        // record therefore does not cost the others.
        QueuedTransfer job = decode(value.toObject());
        // A record that names nothing to move is not a job.
        if (!job.id.isNull() &&
            (!job.request.locations.isEmpty() || !job.request.entries.isEmpty() ||
             !job.request.syncWork.actions.isEmpty()))
            jobs << job;
    }
    return jobs;
}

// Replaces the whole file with `jobs`, so the caller must pass every job that is to survive, not
// only the changed ones. False means that the list was not stored.
bool TransferRecords::save(const QList<QueuedTransfer> &jobs) const
{
    // With no jobs and no file there is nothing to write. When a file exists the empty list is
    // still written, as "[]"; otherwise the old jobs would come back at the next load.
    if (jobs.isEmpty() && !QFile::exists(m_file))
        return true;
    QJsonArray array;
    for (const QueuedTransfer &job : jobs)
        array.append(encode(job));
    // The result is not asked for: if the folder could not be made, open() fails just below and
    // reports it.
    QDir().mkpath(QFileInfo(m_file).absolutePath());
    // QSaveFile writes to a temporary file and puts it in place on commit(), so a run that dies
    // midway leaves the previous list whole.
    QSaveFile file(m_file);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(array).toJson(QJsonDocument::Compact));
    // Also answers for the write above: QSaveFile remembers a failed write, and commit() then
    // gives false and keeps the old file.
    return file.commit();
}
