#pragma once

#include "LaneChooser.h"
#include "Models/Outcome.h"
#include "Models/PartialFolder.h"
#include "Services/TransferCancel.h"
#include "TransferProgress.h"

#include <QFuture>
#include <QPromise>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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

// What every job of several files does with them, whatever carries each file: a first step on
// the first lane (the folders), then the files over all the lanes it is given, a few at a time
// on each so that small files keep every channel busy too, and a last step once every file is
// in. The first failure or a cancel stops the job: files in flight settle as a cancelled
// transfer does, files done stay, no more are started. A file that failed because its lane
// died is no failure while another lane lives: that lane takes no more files, and the file
// starts again on another, from what it kept where the job keeps partial files.
//
// With `partials` the job can be run again after a cut: files it copied whole from sources
// unchanged since are left as they are, files cut midway go on from their hidden files, and
// after a failure the files in flight are left to end by themselves rather than stopped.
class FilesJob : public std::enable_shared_from_this<FilesJob>
{
public:
    // Files copied at once on each lane: as many as fit in 8 MiB by their size (a large file
    // counts as a whole transfer window, 4 MiB), at most 16. Small files are where a folder is
    // slow: every file costs round trips (open, read or write, close) whatever its size.
    static constexpr qsizetype filesInFlight = 16;
    static constexpr quint64 bytesInFlight = 8 * 1024 * 1024;
    static constexpr quint64 windowBytes = 4 * 1024 * 1024;

    Q_DISABLE_COPY_MOVE(FilesJob)
    virtual ~FilesJob() = default;

protected:
    // `lanes` holds one at least; the first takes the first step.
    FilesJob(std::vector<Lane> lanes, qsizetype files, quint64 totalBytes, TreeProgress progress,
             std::shared_ptr<const TransferCancel> cancel, std::shared_ptr<PartialFolder> partials);

    QFuture<Outcome<void>> begin();

    // On the first lane, with the job's mutex held: ends with startFiles() or stop().
    virtual void firstStep(SshClient *client) = 0;
    virtual std::optional<quint64> sizeOf(qsizetype index) const = 0;
    virtual QString targetOf(qsizetype index) const = 0;
    // Whether a cut run of the same job copied the file whole from a source as it is now.
    virtual bool wasCopied(qsizetype index) const = 0;
    virtual QFuture<Outcome<void>> startFile(qsizetype index, qsizetype lane,
                                             TransferProgress progress,
                                             std::shared_ptr<PartialFile> partial) = 0;
    // A file reported for the first time; `running` is its partial file, when the job keeps
    // them.
    virtual void firstReport(qsizetype index, const PartialFile &running)
    {
        (void)index;
        (void)running;
    }
    // Whether the file ended without being copied, on purpose (its target was found changed):
    // what a cut run kept of it then stays as it was.
    virtual bool wasLeftAlone(qsizetype index) const
    {
        (void)index;
        return false;
    }
    // Whether there is a last step after a job whose files all went well; it runs on a live
    // lane with the job's mutex held and ends with settle().
    virtual bool hasLastStep() const = 0;
    virtual void lastStep(SshClient *client) = 0;

    const Lane &lane(qsizetype index) const { return m_lanes->lane(index); }
    void startFiles();
    void stop(const Error &error);
    void settle();
    QFuture<void> report();

    std::recursive_mutex m_mutex;
    // Cancelled by the user's cancel and by the first failure; every file gets it.
    const std::shared_ptr<TransferCancel> m_stop;
    const std::shared_ptr<PartialFolder> m_partials;

private:
    bool copiedBefore(qsizetype index);
    void fileEnded(qsizetype index, qsizetype lane, const Outcome<void> &result);
    // Whether the lane a file failed on still serves, seen on the lane itself: a dead channel
    // fails its files with whatever error its last request met.
    void laneLooked(qsizetype index, qsizetype lane, const Error &error, bool lost);
    // The file goes to the back of the line to start again, from what it kept if anything.
    void startAgain(qsizetype index);
    quint64 weight(qsizetype index) const;

    // Until the job settles: letting go of the lanes then lets a closed connection end.
    std::optional<LaneChooser> m_lanes;
    const qsizetype m_files;
    TreeProgress m_progress;
    QPromise<Outcome<void>> m_promise;
    TreeStatus m_status;
    std::vector<quint64> m_fileBytes;                         // what each file has reported
    std::vector<std::shared_ptr<PartialFile>> m_filePartials; // each running file's
    qsizetype m_filesKept = 0;
    quint64 m_bytesKept = 0;
    qsizetype m_next = 0;          // the next file to start
    std::deque<qsizetype> m_again; // files whose lane died, to start before the next
    std::vector<bool> m_startedAgain;
    qsizetype m_running = 0;
    bool m_starting = false;
    std::optional<Error> m_failure;
    bool m_finished = false;
};
