/*
 * Keeps one small JSON record per working copy and compares it with the copy's present content to
 * find changes that were not uploaded. `write` replaces the whole record, `unsent` reads the
 * records back and digests each copy, and `markShown` adds a flag that `unsent` skips. The next
 * `write` for that copy drops the flag, so later changes can be reported again.
 */
#include "EditRecord.h"

#include "Services/LocalFile.h"
#include "WorkingCopy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

namespace EditRecord {

QString root()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Quorvel/RemoteEdits");
}

namespace {

// ".../ID/a.txt" gives ".../ID.edit": the record is named after the folder, so a folder can hold
// only one recorded copy.
QString recordOf(const QString &workingCopy)
{
    return QFileInfo(workingCopy).absolutePath() + QStringLiteral(".edit");
}

// Gives an empty object when the file is missing, is not valid JSON or is cut off by the 64 KiB
// limit.
QJsonObject readRecord(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.read(64 * 1024)).object();
}

// QSaveFile replaces the record only on commit, so a failed write leaves the earlier one whole.
void writeRecord(const QString &path, const QJsonObject &record)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(QJsonDocument(record).toJson(QJsonDocument::Compact));
    (void)file.commit();
}

} // namespace

void write(const QString &workingCopy, const QString &remotePath, const QByteArray &uploaded)
{
    writeRecord(recordOf(workingCopy),
                QJsonObject{{QStringLiteral("file"), QFileInfo(workingCopy).fileName()},
                            {QStringLiteral("remotePath"), remotePath},
                            {QStringLiteral("uploaded"), QString::fromLatin1(uploaded.toHex())}});
}

QStringList unsent(const QString &root)
{
    QStringList found;
    const QFileInfoList records =
        QDir(root).entryInfoList({QStringLiteral("*.edit")}, QDir::Files, QDir::Name);
    for (const QFileInfo &record : records) {
        const QJsonObject note = readRecord(record.absoluteFilePath());
        const QString name = note.value(QStringLiteral("file")).toString();
        // Undoes `recordOf`: only the last suffix, ".edit", is taken off to get the folder.
        const QString folder = record.absolutePath() + u'/' + record.completeBaseName();
        // Only a name a working copy could have been given, inside the record's own folder: a
        // NUL would cut the path short on its way to the system and name another file.
        if (!LocalFile::canHoldName(name, folder) || note.value(QStringLiteral("shown")).toBool())
            continue;
        const QString copy = folder + u'/' + name;
        const Outcome<WorkingCopy::Reading> reading = WorkingCopy::read(copy, {});
        // A copy that cannot be read, such as one already deleted, is passed over. Both digests
        // are compared as hex text, the form `write` stores.
        if (reading && QString::fromLatin1(reading.value().digest.toHex()) !=
                           note.value(QStringLiteral("uploaded")).toString())
            found << copy;
    }
    return found;
}

void markShown(const QStringList &workingCopies)
{
    for (const QString &copy : workingCopies) {
        const QString path = recordOf(copy);
        QJsonObject note = readRecord(path);
        // Without this, a missing record would be created holding nothing but the flag.
        if (note.isEmpty())
            continue;
        note.insert(QStringLiteral("shown"), true);
        writeRecord(path, note);
    }
}

} // namespace EditRecord
