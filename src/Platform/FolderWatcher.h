#pragma once

#include <QHash>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QSocketNotifier;

// Watches a local folder and every folder below it with inotify, new subfolders included (and
// what they already held when they were seen), links never followed. Lives on the thread that
// made it; the kernel's events are read through a socket notifier, never by blocking.
class FolderWatcher final : public QObject
{
    Q_OBJECT

public:
    explicit FolderWatcher(QString top, QObject *parent = nullptr);
    Q_DISABLE_COPY_MOVE(FolderWatcher)
    ~FolderWatcher() override;

    // Folders (paths from the top) neither entered nor watched, asked before start: an excluded
    // "node_modules/" would otherwise use up the watches the system allows. Events of names in
    // the folders that are watched still come, whatever they are.
    void setSkipped(std::function<bool(const QString &folder)> skipped)
    {
        m_skipped = std::move(skipped);
    }

    // False, with errorString(), when the folder cannot be watched (inotify's limits).
    bool start();
    QString errorString() const;
    // The folders watched now, by path from the top ("" for the top itself).
    QStringList watchedFolders() const;

signals:
    // Paths from the top folder ("css/site.css") that were created, written, closed after a
    // write, moved in or out, or removed; a folder moved in stands for all it holds, and what
    // it holds is named too.
    void changed(const QStringList &paths);
    // The kernel dropped events (its queue overflowed): anything below may have changed.
    void overflowed();
    // Watching stopped being whole after start: the top folder went away, or a new folder
    // could not be watched (errorString() says why). What is watched still reports.
    void failed();

private:
    void readEvents();
    // Watches `folder` and the folders below it; with `report`, names what it finds there (a
    // folder that appeared with contents already in it).
    bool watchTree(const QString &folder, bool report);
    void unwatchTree(const QString &folder);
    void note(const QString &path);
    void flush();
    QString absolute(const QString &path) const;
    void fail(const QString &error);

    const QString m_top;
    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QHash<int, QString> m_folders; // watch descriptor → folder from the top
    QMap<QString, int> m_watches;  // and back, in order: a folder before what it holds
    QSet<QString> m_pending;       // paths of the events read since the last `changed`
    bool m_flushDue = false;
    QString m_error;
    std::function<bool(const QString &)> m_skipped;
};
