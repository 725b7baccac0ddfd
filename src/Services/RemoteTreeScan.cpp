#include "RemoteTreeScan.h"

#include "Models/RemoteName.h"
#include "Models/SyncExclusions.h"
#include "RemotePath.h"
#include "RemoteTree.h"
#include "ServiceError.h"
#include "SshClient.h"
#include "TransferCancel.h"

#include <deque>
#include <vector>

namespace RemoteTreeScan {

namespace {

// Readdirs on their way for one folder: two at first, so that a small folder (one batch, then
// the end) costs one round trip; twice as many after each batch, so that a folder of many
// thousand entries costs a round trip per several batches.
constexpr int firstReadsAhead = 2;
constexpr int mostReadsAhead = 8;

SyncEntry::Kind kindOf(RemoteTree::Kind kind)
{
    switch (kind) {
    case RemoteTree::Kind::folder:
        return SyncEntry::Kind::folder;
    case RemoteTree::Kind::file:
        return SyncEntry::Kind::file;
    case RemoteTree::Kind::link:
        return SyncEntry::Kind::link;
    case RemoteTree::Kind::other:
        break;
    }
    return SyncEntry::Kind::other;
}

QString joined(const QString &folder, const QString &name)
{
    return folder.isEmpty() ? name : folder + u'/' + name;
}

// The walk: every answer is taken in the order its request went out, so the server's stream
// is read front to back and nothing waits behind an answer that has not come.
class Scan final
{
public:
    Scan(SshClient &client, const QString &top, const SyncExclusions &exclusions,
         const TransferCancel *cancel)
        : m_client(client), m_top(RemotePath::normalise(top)), m_exclusions(exclusions),
          m_cancel(cancel)
    {}

    Outcome<SyncTree> run()
    {
        m_waiting.push_back(QString());
        while (!m_waiting.empty() || !m_answers.empty()) {
            if (m_cancel && m_cancel->isCancelled()) {
                abandonAll();
                return ServiceError::cancelled();
            }
            if (const Outcome<void> opened = openMore(); !opened) {
                abandonAll();
                return opened.error();
            }
            const Answer next = m_answers.front();
            m_answers.pop_front();
            if (const Outcome<void> taken = take(next); !taken) {
                abandonAll();
                return taken.error();
            }
        }
        return std::move(m_tree);
    }

private:
    struct Folder
    {
        QString path; // from the top, "" for the top itself
        SshClient::FileHandle handle = 0;
        int readsOnTheirWay = 0;
        int readsAhead = firstReadsAhead;
        bool ended = false;
    };
    enum class Step { open, read, close };
    struct Answer
    {
        Step step;
        SshClient::Pending request;
        std::size_t folder; // in m_folders
    };

    QString remotePath(const QString &path) const
    {
        return path.isEmpty() ? m_top : RemotePath::join(m_top, path);
    }

    Outcome<void> openMore()
    {
        while (m_open < foldersInFlight && !m_waiting.empty()) {
            const QString path = m_waiting.front();
            m_waiting.pop_front();
            const Outcome<SshClient::Pending> sent = m_client.sendOpenFolder(remotePath(path));
            if (!sent)
                return sent.error();
            m_folders.push_back(Folder{path});
            m_answers.push_back({Step::open, sent.value(), m_folders.size() - 1});
            ++m_open;
        }
        return {};
    }

    Outcome<void> sendReads(std::size_t index)
    {
        Folder &folder = m_folders[index];
        while (!folder.ended && folder.readsOnTheirWay < folder.readsAhead) {
            const Outcome<SshClient::Pending> sent = m_client.sendReadFolder(folder.handle);
            if (!sent)
                return sent.error();
            m_answers.push_back({Step::read, sent.value(), index});
            ++folder.readsOnTheirWay;
        }
        return {};
    }

    // The folder's end, or a refusal midway: its close goes out, its answer is taken in turn.
    Outcome<void> finish(std::size_t index)
    {
        Folder &folder = m_folders[index];
        folder.ended = true;
        const Outcome<SshClient::Pending> sent = m_client.sendClose(folder.handle);
        if (!sent)
            return sent.error();
        m_answers.push_back({Step::close, sent.value(), index});
        return {};
    }

    // A refusal (permission denied, gone meanwhile) makes the folder unreadable and the walk
    // goes on; a lost connection ends it.
    Outcome<void> unreadable(std::size_t index, const Error &error)
    {
        if (!ServiceError::isRefusal(error))
            return error;
        const QString &path = m_folders[index].path;
        // The top folder itself is what the user asked for: its refusal is the scan's.
        if (path.isEmpty())
            return error;
        m_tree.unreadable.append(path);
        return {};
    }

    Outcome<void> take(const Answer &answer)
    {
        Folder &folder = m_folders[answer.folder];
        switch (answer.step) {
        case Step::open: {
            const Outcome<SshClient::FileHandle> opened = m_client.receiveOpen(answer.request);
            if (!opened) {
                --m_open;
                return unreadable(answer.folder, opened.error());
            }
            folder.handle = opened.value();
            return sendReads(answer.folder);
        }
        case Step::read: {
            --folder.readsOnTheirWay;
            Outcome<std::optional<QList<DirEntry>>> batch = m_client.receiveFolder(answer.request);
            // After the end (or a refusal) the folder's later reads say the end as well.
            if (folder.ended)
                return batch || ServiceError::isRefusal(batch.error()) ? Outcome<void>()
                                                                       : batch.error();
            if (!batch) {
                if (const Outcome<void> noted = unreadable(answer.folder, batch.error()); !noted)
                    return noted;
                // What was listed of it stays, but it counts as unread.
                return finish(answer.folder);
            }
            if (!batch.value())
                return finish(answer.folder);
            for (const DirEntry &entry : *batch.value())
                add(m_folders[answer.folder].path, entry);
            Folder &same = m_folders[answer.folder];
            same.readsAhead = std::min(same.readsAhead * 2, mostReadsAhead);
            return sendReads(answer.folder);
        }
        case Step::close: {
            --m_open;
            const Outcome<void> closed = m_client.receiveStatus(answer.request);
            // Its listing is whole whatever the close says, unless the connection went.
            if (!closed && !ServiceError::isRefusal(closed.error()))
                return closed;
            return {};
        }
        }
        return {};
    }

    void add(const QString &folder, const DirEntry &entry)
    {
        if (entry.name.isEmpty() || entry.name == u'.' || entry.name == QStringLiteral(".."))
            return;
        const QString path = joined(folder, entry.name);
        // A name with "/" or NUL would name another entry once joined.
        if (!RemotePath::isEntryName(entry.name)) {
            m_tree.unjoinable.append(RemoteName::displayed(path));
            return;
        }
        const RemoteTree::Kind kind = RemoteTree::kindOf(entry);
        const bool isFolder = kind == RemoteTree::Kind::folder;
        if (m_exclusions.excludes(path, isFolder))
            return;
        SyncEntry listed;
        listed.path = path;
        listed.kind = kindOf(kind);
        if (kind == RemoteTree::Kind::file)
            listed.size = entry.size;
        listed.modificationTime = entry.modificationTime;
        if (entry.permissions)
            listed.permissions = *entry.permissions & 07777;
        m_tree.entries.append(std::move(listed));
        if (isFolder)
            m_waiting.push_back(path);
    }

    void abandonAll()
    {
        for (const Answer &answer : m_answers)
            m_client.abandon(answer.request);
        m_answers.clear();
    }

    SshClient &m_client;
    const QString m_top;
    const SyncExclusions &m_exclusions;
    const TransferCancel *m_cancel;
    SyncTree m_tree;
    std::deque<QString> m_waiting; // folders found, not opened yet
    std::vector<Folder> m_folders;
    std::deque<Answer> m_answers; // in the order their requests went out
    int m_open = 0;               // folders opened or being opened, not closed yet
};

} // namespace

Outcome<SyncTree> scan(SshClient &client, const QString &top, const SyncExclusions &exclusions,
                       const TransferCancel *cancel)
{
    return Scan(client, top, exclusions, cancel).run();
}

} // namespace RemoteTreeScan
