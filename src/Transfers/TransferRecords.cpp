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

QJsonObject encode(const QueuedTransfer &job)
{
    QJsonArray locations;
    for (const QUrl &location : job.request.locations)
        locations.append(location.toString(QUrl::FullyEncoded));
    QJsonArray entries;
    for (const RemoteItem &entry : job.request.entries) {
        QJsonObject item{{QStringLiteral("name"), entry.name},
                         {QStringLiteral("path"), entry.path},
                         {QStringLiteral("folder"), entry.isDirectory}};
        if (entry.size)
            item.insert(QStringLiteral("size"), QString::number(*entry.size));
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
    if (job.partial && !job.partial->path.isEmpty())
        object.insert(
            QStringLiteral("partial"),
            QJsonObject{{QStringLiteral("path"), job.partial->path},
                        {QStringLiteral("sourceSize"), QString::number(job.partial->sourceSize)},
                        {QStringLiteral("sourceTime"), QString::number(job.partial->sourceTime)},
                        {QStringLiteral("confirmed"), QString::number(job.partial->confirmed)}});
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
            entry.size = item.value(QStringLiteral("size")).toString().toULongLong();
        job.request.entries << entry;
    }
    job.request.local = object.value(QStringLiteral("local")).toString();
    job.request.toFile = object.value(QStringLiteral("toFile")).toBool();
    if (job.isSingleFile()) {
        job.partial = std::make_shared<PartialFile>();
        const QJsonObject partial = object.value(QStringLiteral("partial")).toObject();
        job.partial->path = partial.value(QStringLiteral("path")).toString();
        job.partial->sourceSize =
            partial.value(QStringLiteral("sourceSize")).toString().toULongLong();
        job.partial->sourceTime =
            partial.value(QStringLiteral("sourceTime")).toString().toLongLong();
        job.partial->confirmed =
            partial.value(QStringLiteral("confirmed")).toString().toULongLong();
    }
    if (job.request.toFile && !job.request.entries.isEmpty())
        job.totalBytes = job.request.entries.first().size;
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
