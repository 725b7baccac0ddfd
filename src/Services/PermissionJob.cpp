#include "PermissionJob.h"

#include "RemotePath.h"
#include "ServiceError.h"
#include "Services/RemoteTree.h"
#include "Services/TransferCancel.h"

namespace PermissionJob {

namespace {

// Requests on their way at once while a folder's files are changed.
constexpr qsizetype window = 64;

class Job
{
public:
    Job(SshClient &client, const PermissionChange &change, const TransferCancel *cancel,
        const Progress &progress)
        : m_client(client), m_change(change), m_cancel(cancel), m_progress(progress)
    {}

    // One entry the user chose.
    Outcome<void> chosen(const QString &path)
    {
        const Outcome<DirEntry> entry = m_client.linkStat(path);
        if (!entry)
            return refused(path, entry.error());
        return visit(path, entry.value());
    }

    PermissionReport report() const { return m_report; }

private:
    bool stopped()
    {
        if (m_cancel && m_cancel->isCancelled())
            m_report.cancelled = true;
        return m_report.cancelled;
    }

    // A refusal is listed and the job goes on; anything else ends it.
    Outcome<void> refused(const QString &path, const Error &error)
    {
        if (!ServiceError::isRefusal(error))
            return error;
        m_report.failures.append({path, error.description()});
        return {};
    }

    void seen(quint64 entries)
    {
        m_seen += entries;
        if (m_progress)
            m_progress(m_seen);
    }

    Outcome<void> visit(const QString &path, const DirEntry &entry)
    {
        const RemoteTree::Kind kind = RemoteTree::kindOf(entry);
        if (kind == RemoteTree::Kind::file)
            return m_change.reaches(false) ? setFiles({{path, entry}}) : Outcome<void>();
        if (kind != RemoteTree::Kind::folder)
            return {};
        return enterFolder(path, entry);
    }

    // A folder takes the bits it gains before its contents and loses the others after them:
    // a folder that lets nobody in is still entered, and one that shuts its owner out is shut
    // only once everything inside has been changed.
    Outcome<void> enterFolder(const QString &path, const DirEntry &entry)
    {
        const std::optional<quint32> old =
            m_change.reaches(true) ? permissionsOf(path, entry) : std::nullopt;
        const bool reached = old.has_value();
        const quint32 wanted = reached ? m_change.applyTo(*old) : 0;
        const quint32 opened = reached ? (*old & 07777) | wanted : 0;
        bool failed = false;
        if (reached && opened != (*old & 07777)) {
            const Outcome<void> set = m_client.setPermissionsOf(path, opened);
            if (!set) {
                if (const Outcome<void> noted = refused(path, set.error()); !noted)
                    return noted;
                failed = true;
            }
        }
        if (m_change.includeContents && !stopped())
            if (const Outcome<void> inside = contents(path); !inside)
                return inside;
        // Stopped midway: what the folder would lose waits for the next try.
        if (stopped())
            return {};
        if (reached && !failed && wanted != opened) {
            const Outcome<void> set = m_client.setPermissionsOf(path, wanted);
            if (!set) {
                if (const Outcome<void> noted = refused(path, set.error()); !noted)
                    return noted;
                failed = true;
            }
        }
        if (reached && !failed)
            ++m_report.changed;
        seen(1);
        return {};
    }

    Outcome<void> contents(const QString &folder)
    {
        const Outcome<QList<DirEntry>> entries = m_client.listFolder(folder);
        if (!entries)
            return refused(folder, entries.error());
        QList<std::pair<QString, DirEntry>> files;
        QList<std::pair<QString, DirEntry>> folders;
        for (const DirEntry &entry : entries.value()) {
            // A name that would point elsewhere once joined is left alone, like links.
            if (!RemotePath::isEntryName(entry.name))
                continue;
            const QString path = RemotePath::join(folder, entry.name);
            const RemoteTree::Kind kind = RemoteTree::kindOf(entry);
            if (kind == RemoteTree::Kind::file && m_change.reaches(false))
                files.append({path, entry});
            else if (kind == RemoteTree::Kind::folder)
                folders.append({path, entry});
        }
        for (qsizetype start = 0; start < files.size() && !stopped(); start += window)
            if (const Outcome<void> set = setFiles(files.mid(start, window)); !set)
                return set;
        for (const auto &[path, entry] : folders) {
            if (stopped())
                break;
            if (const Outcome<void> done = enterFolder(path, entry); !done)
                return done;
        }
        return {};
    }

    // The files' new modes go out together; their answers are read after.
    Outcome<void> setFiles(const QList<std::pair<QString, DirEntry>> &files)
    {
        QList<std::pair<QString, Outcome<SshClient::Pending>>> sent;
        for (const auto &[path, entry] : files) {
            const std::optional<quint32> old = permissionsOf(path, entry);
            if (!old)
                continue;
            const quint32 wanted = m_change.applyTo(*old);
            if (wanted == (*old & 07777)) {
                ++m_report.changed;
                continue;
            }
            sent.append({path, m_client.sendSetPermissionsOf(path, wanted)});
        }
        std::optional<Error> lost;
        for (const auto &[path, request] : sent) {
            const Outcome<void> set =
                request ? m_client.receiveStatus(request.value()) : Outcome<void>(request.error());
            if (set) {
                ++m_report.changed;
            } else if (const Outcome<void> noted = refused(path, set.error()); !noted) {
                lost = lost.value_or(noted.error());
            }
        }
        seen(quint64(files.size()));
        if (lost)
            return *lost;
        return {};
    }

    // The entry's present mode: the listing's, else asked (a server may leave it out), since
    // the bits the user left undecided must stay as they are.
    std::optional<quint32> permissionsOf(const QString &path, const DirEntry &entry)
    {
        if (entry.permissions)
            return *entry.permissions;
        const Outcome<DirEntry> asked = m_client.linkStat(path);
        if (asked && asked.value().permissions)
            return *asked.value().permissions;
        m_report.failures.append({path, QStringLiteral("El servidor no dice qué permisos tiene.")});
        return std::nullopt;
    }

    SshClient &m_client;
    const PermissionChange &m_change;
    const TransferCancel *m_cancel;
    const Progress &m_progress;
    PermissionReport m_report;
    quint64 m_seen = 0;
};

} // namespace

Outcome<PermissionReport> run(SshClient &client, const QList<RemoteItem> &items,
                              const PermissionChange &change, const TransferCancel *cancel,
                              const Progress &progress)
{
    Job job(client, change, cancel, progress);
    for (const RemoteItem &item : items) {
        if (cancel && cancel->isCancelled()) {
            PermissionReport report = job.report();
            report.cancelled = true;
            return report;
        }
        if (const Outcome<void> done = job.chosen(item.path()); !done)
            return done.error();
    }
    return job.report();
}

} // namespace PermissionJob
