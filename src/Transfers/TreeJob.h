#pragma once

#include "LaneChooser.h"
#include "Models/Outcome.h"
#include "Models/PartialFolder.h"
#include "Services/TransferCancel.h"
#include "TreePlan.h"

#include <QFuture>
#include <QPromise>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// How far a job of several files has come.
struct TreeStatus final
{
    qsizetype filesDone = 0;
    qsizetype filesTotal = 0;
    quint64 bytesDone = 0;
    quint64 bytesTotal = 0;

    friend bool operator==(const TreeStatus &, const TreeStatus &) = default;
};

// Called as the job goes on; a file's next chunk waits until the returned future has finished.
using TreeProgress = std::function<QFuture<void>(const TreeStatus &status)>;

// Carries out a plan: creates its folders on the first lane, then copies its files over all
// the lanes it is given, a few at a time on each so that small files keep every channel busy
// too. Each file is copied as a single transfer copies it (the hidden temporary file, the safe
// replace). The first failure or a cancel stops the job: files in flight settle as a cancelled
// transfer does, files done stay, no more are started. A file that failed because its lane
// died is no failure while another lane lives: that lane takes no more files, and the file
// starts again on another, from what it kept where the job keeps partial files.
//
// With `partials` the job can be run again after a cut: files it copied whole from sources
// unchanged since are left as they are, files cut midway go on from their hidden files, and
// after a failure the files in flight are left to end by themselves rather than stopped.
class TreeJob final : public std::enable_shared_from_this<TreeJob>
{
public:
    // Files copied at once on each lane: as many as fit in 8 MiB by their size (a large file
    // counts as a whole transfer window, 4 MiB), at most 16. Small files are where a folder is
    // slow: every file costs round trips (open, read or write, close) whatever its size.
    static constexpr qsizetype filesInFlight = 16;
    static constexpr quint64 bytesInFlight = 8 * 1024 * 1024;
    static constexpr quint64 windowBytes = 4 * 1024 * 1024;

    // `lanes` holds one at least; the first makes the folders.
    static QFuture<Outcome<void>> start(std::vector<Lane> lanes, TreePlan plan,
                                        TreeProgress progress,
                                        std::shared_ptr<const TransferCancel> cancel,
                                        std::shared_ptr<PartialFolder> partials = {});

    TreeJob(std::vector<Lane> lanes, TreePlan plan, TreeProgress progress,
            std::shared_ptr<const TransferCancel> cancel, std::shared_ptr<PartialFolder> partials);

private:
    void makeFolders(SshClient *client);
    Outcome<void> makeRemoteFolder(SshClient &client, const QString &path);
    void startFiles();
    // The folders' times, deepest first, once every file is in; then the job's end.
    void keepFolderTimes(SshClient *client);
    void settle();
    QFuture<Outcome<void>> copy(qsizetype index, const Lane &lane);
    // A file an earlier run copied whole, from a source as it is now, is counted as done.
    bool copiedBefore(qsizetype index);
    QString targetOf(qsizetype index) const;
    void fileEnded(qsizetype index, qsizetype lane, const Outcome<void> &result);
    // Whether the lane a file failed on still serves, seen on the lane itself: a dead channel
    // fails its files with whatever error its last request met.
    void laneLooked(qsizetype index, qsizetype lane, const Error &error, bool lost);
    // The file goes to the back of the line to start again, from what it kept if anything.
    void startAgain(qsizetype index);
    void stop(const Error &error);
    QFuture<void> report();

    // Until the job settles: letting go of the lanes then lets a closed connection end.
    std::optional<LaneChooser> m_lanes;
    const TreePlan m_plan;
    TreeProgress m_progress;
    // Cancelled by the user's cancel and by the first failure; every file gets it.
    const std::shared_ptr<TransferCancel> m_stop;
    QPromise<Outcome<void>> m_promise;

    // Files end on their lanes' threads, or on the caller's once a connection is gone.
    std::recursive_mutex m_mutex;
    TreeStatus m_status;
    std::vector<quint64> m_fileBytes; // what each file has reported
    const std::shared_ptr<PartialFolder> m_partials;
    std::vector<std::shared_ptr<PartialFile>> m_filePartials; // each running file's
    qsizetype m_filesKept = 0;
    quint64 m_bytesKept = 0;
    qsizetype m_next = 0;          // the next file to start
    std::deque<qsizetype> m_again; // files whose lane died, to start before the next
    std::vector<bool> m_startedAgain;
    qsizetype m_running = 0;
    quint64 weight(qsizetype index) const;
    bool m_starting = false;
    std::optional<Error> m_failure;
    bool m_finished = false;
};
