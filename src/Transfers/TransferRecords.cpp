#include "TransferRecords.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

// Sizes and times as text: a JSON number holds 53 bits exactly, a file's size may need more.
QJsonObject encode(const PartialFile &partial)
{
    return {{QStringLiteral("path"), partial.path},
            {QStringLiteral("sourceSize"), QString::number(partial.sourceSize)},
            {QStringLiteral("sourceTime"), QString::number(partial.sourceTime)},
            {QStringLiteral("confirmed"), QString::number(partial.confirmed)},
            {QStringLiteral("whole"), partial.wholeText()}};
}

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

QJsonObject encode(const QueuedTransfer &job)
{
    QJsonArray locations;
    for (const QUrl &location : job.request.locations)
        locations.append(location.toString(QUrl::FullyEncoded));
    QJsonArray entries;
    for (const RemoteItem &entry : job.request.entries) {
        QJsonObject item{{QStringLiteral("name"), entry.name},
                         {QStringLiteral("path"), entry.path()},
                         {QStringLiteral("folder"), entry.isDirectory}};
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
    if (job.request.dropped)
        object.insert(QStringLiteral("dropped"), true);
    if (job.request.copy) {
        object.insert(QStringLiteral("copy"),
                      QJsonObject{{QStringLiteral("targetNames"),
                                   QJsonArray::fromStringList(job.request.targetNames)},
                                  {QStringLiteral("sourceServer"), job.request.sourceServer},
                                  {QStringLiteral("sourceProfile"),
                                   job.request.sourceProfileID.toString(QUuid::WithoutBraces)},
                                  {QStringLiteral("deleteSources"), job.request.deleteSources}});
    }
    if (job.partial && !job.partial->path.isEmpty())
        object.insert(QStringLiteral("partial"), encode(*job.partial));
    if (job.partialFolder && !job.partialFolder->isEmpty()) {
        QJsonObject copied;
        const QHash<QString, PartialFolder::Copied> files = job.partialFolder->copiedFiles();
        for (auto file = files.cbegin(); file != files.cend(); ++file)
            copied.insert(file.key(),
                          QJsonArray{QString::number(file->size), QString::number(file->time)});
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

QueuedTransfer decode(const QJsonObject &object)
{
    QueuedTransfer job;
    job.id = QUuid::fromString(object.value(QStringLiteral("id")).toString());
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
        const QJsonObject fields = copy.toObject();
        job.request.copy = true;
        for (const QJsonValue &name : fields.value(QStringLiteral("targetNames")).toArray())
            job.request.targetNames << name.toString();
        job.request.sourceServer = fields.value(QStringLiteral("sourceServer")).toString();
        job.request.sourceProfileID =
            QUuid::fromString(fields.value(QStringLiteral("sourceProfile")).toString());
        job.request.deleteSources = fields.value(QStringLiteral("deleteSources")).toBool();
        // Each entry needs the name it takes: a record that lost them is not a copy to run.
        if (job.request.targetNames.size() != job.request.entries.size())
            job.request.entries.clear();
    }
    if (job.isSingleFile()) {
        job.partial = std::make_shared<PartialFile>(
            decodePartial(object.value(QStringLiteral("partial")).toObject()));
    } else {
        job.partialFolder = std::make_shared<PartialFolder>();
        const QJsonObject folder = object.value(QStringLiteral("folder")).toObject();
        const QJsonObject copied = folder.value(QStringLiteral("copied")).toObject();
        for (auto file = copied.constBegin(); file != copied.constEnd(); ++file) {
            const QJsonArray source = file->toArray();
            job.partialFolder->copied(file.key(), {source.at(0).toString().toULongLong(),
                                                   source.at(1).toString().toLongLong()});
        }
        const QJsonObject cut = folder.value(QStringLiteral("cut")).toObject();
        for (auto file = cut.constBegin(); file != cut.constEnd(); ++file)
            job.partialFolder->keep(file.key(), decodePartial(file->toObject()));
        if (folder.value(QStringLiteral("replaceAgreed")).toBool())
            job.partialFolder->agreeToReplace();
    }
    if (job.request.toFile && !job.request.entries.isEmpty())
        job.totalBytes = job.request.entries.first().size();
    return job;
}

} // namespace

TransferRecords::TransferRecords(QString file) : m_file(std::move(file)) {}

QString TransferRecords::defaultFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Quorvel/transfers.json");
}

QList<QueuedTransfer> TransferRecords::load() const
{
    QFile file(m_file);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QueuedTransfer> jobs;
    for (const QJsonValue &value : QJsonDocument::fromJson(file.readAll()).array()) {
        QueuedTransfer job = decode(value.toObject());
        // A record that names nothing to move is not a job.
        if (!job.id.isNull() &&
            (!job.request.locations.isEmpty() || !job.request.entries.isEmpty()))
            jobs << job;
    }
    return jobs;
}

bool TransferRecords::save(const QList<QueuedTransfer> &jobs) const
{
    if (jobs.isEmpty() && !QFile::exists(m_file))
        return true;
    QJsonArray array;
    for (const QueuedTransfer &job : jobs)
        array.append(encode(job));
    QDir().mkpath(QFileInfo(m_file).absolutePath());
    QSaveFile file(m_file);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(array).toJson(QJsonDocument::Compact));
    return file.commit();
}
