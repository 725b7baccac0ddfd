#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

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

    // False, with errorString(), when the folder cannot be watched (inotify's limits).
    bool start();
    QString errorString() const;

signals:
    // Paths from the top folder ("css/site.css") that were created, written, closed after a
    // write, moved in or out, or removed; a folder moved in stands for all it holds.
    void changed(const QStringList &paths);
    // The kernel dropped events (its queue overflowed): anything below may have changed.
    void overflowed();
};
