/*
 * Keeps a JSON list of files that cut uploads left behind and clears them up over a later
 * connection. add appends an entry; repair picks those of one server, asks the server what is
 * there, removes or renames accordingly, and drops from the list what it could settle. The list is
 * read from disk for each operation and not held in memory, so instances over the same file see
 * each other's changes. One mutex guards each access to that file, but is not held while repair
 * talks to the server.
 */
#include "UploadLeftovers.h"

#include "Models/RemoteName.h"
#include "Services/RemotePath.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace {

constexpr int noSuchFile = 2; // SFTP status

// Tells "it is not there" from other failures, such as a lost connection, which say nothing about
// the file.
bool missing(const Error &error)
{
    return error.domain() == Error::Domain::Sftp && error.code() == noSuchFile;
}

QString shownName(const QString &path)
{
    return RemoteName::displayed(path.mid(path.lastIndexOf(u'/') + 1));
}

} // namespace

UploadLeftovers::UploadLeftovers(QString file) : m_file(std::move(file)) {}

// repair compares keys exactly, so add needs one built the same way. Only the host is lowered:
// "Ana" on "WEB" at port 22 gives "Ana@web:22".
QString UploadLeftovers::serverKey(const QString &user, const QString &host, quint16 port)
{
    return QStringLiteral("%1@%2:%3").arg(user, host.toLower()).arg(port);
}

// This name is derived and not stored in the entry, so another suffix would no longer find files
// set aside under the old one.
QString UploadLeftovers::aside(const QString &temporary)
{
    return temporary + QStringLiteral(".old");
}

// Domain and code are kept, so callers can still tell the kinds of error apart; only the text
// grows.
Error UploadLeftovers::described(const Error &error, const Entry &entry, bool replaceCut)
{
    QString text = error.description();
    if (replaceCut)
        text += QStringLiteral(" La sustitución de «%1» se cortó: si no aparece con su nombre, "
                               "está guardado como «%2». Quorvel lo devolverá a su nombre en la "
                               "próxima conexión.")
                    .arg(shownName(entry.target), shownName(aside(entry.temporary)));
    else
        text += QStringLiteral(" Quedó en el servidor el archivo temporal oculto «%1»; Quorvel lo "
                               "eliminará en la próxima conexión.")
                    .arg(shownName(entry.temporary));
    return Error(error.domain(), error.code(), text);
}

void UploadLeftovers::add(const Entry &entry)
{
    // Held from load to store, or an entry another instance adds in between would be overwritten.
    std::lock_guard lock(fileMutex());
    QList<Entry> all = load();
    all.append(entry);
    store(all);
}

QList<UploadLeftovers::Entry> UploadLeftovers::entries() const
{
    std::lock_guard lock(fileMutex());
    return load();
}

void UploadLeftovers::repair(SshClient &client, const QString &server)
{
    QList<Entry> mine;
    {
        std::lock_guard lock(fileMutex());
        for (const Entry &entry : load())
            if (entry.server == server)
                mine.append(entry);
    }
    if (mine.isEmpty())
        return;
    QList<Entry> settled;
    for (const Entry &entry : std::as_const(mine)) {
        // Three answers: there, not there, or absent when the server gave no usable reply.
        const auto there = [&](const QString &path) -> std::optional<bool> {
            const Outcome<DirEntry> found = client.linkStat(path);
            if (found)
                return true;
            if (missing(found.error()))
                return false;
            return std::nullopt;
        };
        const std::optional<bool> target = there(entry.target);
        const std::optional<bool> old = there(aside(entry.temporary));
        // Without both answers a wrong guess could delete the only copy of the old file, so the
        // entry waits for another connection.
        if (!target || !old)
            continue;
        bool done = true;
        if (*old) {
            // The old file was moved aside. If the new one never took its place, the old one
            // goes back; if it did, the old one goes as the replace would have removed it.
            const Outcome<void> putRight =
                *target ? client.removeFile(aside(entry.temporary))
                        : client.renameUnlessTaken(aside(entry.temporary), entry.target);
            // A file already gone counts as done, so a repair cut halfway can be repeated.
            done = putRight.ok() || missing(putRight.error());
        }
        const Outcome<void> removed = client.removeFile(entry.temporary);
        if (done && (removed || missing(removed.error())))
            settled.append(entry);
    }
    std::lock_guard lock(fileMutex());
    // Read afresh, because other instances may have added entries while the server was being
    // asked.
    QList<Entry> all = load();
    all.removeIf([&](const Entry &entry) {
        return std::any_of(settled.cbegin(), settled.cend(), [&](const Entry &done) {
            return done.server == entry.server && done.temporary == entry.temporary;
        });
    });
    store(all);
}

// Takes no lock itself: callers hold fileMutex, which is not recursive. A file that is absent or
// not valid JSON gives an empty list, and entries lacking a field are skipped.
QList<UploadLeftovers::Entry> UploadLeftovers::load() const
{
    QFile file(m_file);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<Entry> entries;
    for (const QJsonValue &value : QJsonDocument::fromJson(file.readAll()).array()) {
        const QJsonObject object = value.toObject();
        Entry entry{object.value(QLatin1String("server")).toString(),
                    object.value(QLatin1String("temporary")).toString(),
                    object.value(QLatin1String("target")).toString()};
        if (!entry.server.isEmpty() && !entry.temporary.isEmpty() && !entry.target.isEmpty())
            entries.append(entry);
    }
    return entries;
}

void UploadLeftovers::store(const QList<Entry> &entries) const
{
    if (entries.isEmpty()) {
        QFile::remove(m_file);
        return;
    }
    QJsonArray array;
    for (const Entry &entry : entries)
        array.append(QJsonObject{{QLatin1String("server"), entry.server},
                                 {QLatin1String("temporary"), entry.temporary},
                                 {QLatin1String("target"), entry.target}});
    QDir().mkpath(QFileInfo(m_file).absolutePath());
    // QSaveFile replaces the old list only on commit, so a write cut short leaves the previous one
    // whole.
    QSaveFile file(m_file);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(array).toJson(QJsonDocument::Compact));
        (void)file.commit();
    }
}

std::mutex &UploadLeftovers::fileMutex()
{
    static std::mutex mutex;
    return mutex;
}
