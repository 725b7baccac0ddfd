#pragma once

#include "CopyPlan.h"
#include "LaneChooser.h"
#include "Models/Outcome.h"
#include "Models/PartialFolder.h"
#include "Services/TransferCancel.h"
#include "TreeJob.h"

#include <QFuture>
#include <QPromise>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

// Carries out a copy plan: creates its folders on the first target lane (a folder that is there
// takes the files as it is), then copies its files over the target lanes, a few at a time on
// each, each file as ServerSideCopy does where the server copies by itself, else as
// StreamedCopy does, reading on the source lane paired with its target lane. The first failure
// or a cancel stops it; a file whose target lane died starts again on another while one lives.
// Last, the folders it created take their sources' modes and times, deepest first: a file
// written into a folder changes the folder's time, and a folder without write permission takes
// no more files.
//
// With `partials` the job can be run again after a cut: files copied whole from sources
// unchanged since are left, files cut midway go on from their hidden files.
class CopyJob final : public std::enable_shared_from_this<CopyJob>
{
public:
    static constexpr qsizetype filesInFlight = TreeJob::filesInFlight;
    static constexpr quint64 bytesInFlight = TreeJob::bytesInFlight;
    static constexpr quint64 windowBytes = TreeJob::windowBytes;

    // `targets` holds one lane at least. With `sameServer` the sources are read on the target
    // lanes themselves, by the server where it offers copy-data.
    static QFuture<Outcome<void>> start(std::vector<Lane> sources, std::vector<Lane> targets,
                                        bool sameServer, CopyPlan plan, TreeProgress progress,
                                        std::shared_ptr<const TransferCancel> cancel,
                                        std::shared_ptr<PartialFolder> partials = {});

    CopyJob(std::vector<Lane> sources, std::vector<Lane> targets, bool sameServer, CopyPlan plan,
            TreeProgress progress, std::shared_ptr<const TransferCancel> cancel,
            std::shared_ptr<PartialFolder> partials);

private:
    void makeFolders(SshClient *client);
    void startFiles();
    QFuture<Outcome<void>> copy(qsizetype index, qsizetype lane);
    bool copiedBefore(qsizetype index);
    void fileEnded(qsizetype index, qsizetype lane, const Outcome<void> &result);
    void laneLooked(qsizetype index, qsizetype lane, const Error &error, bool lost);
    void keepFolders(SshClient *client);
    void stop(const Error &error);
    void settle();
    quint64 weight(qsizetype index) const;
    QFuture<void> report();

    const std::vector<Lane> m_sources;
    std::optional<LaneChooser> m_lanes; // the targets', until the job settles
    const bool m_sameServer;
    bool m_serverCopies = false; // seen on the first lane: the server offers copy-data
    const CopyPlan m_plan;
    TreeProgress m_progress;
    const std::shared_ptr<TransferCancel> m_stop;
    const std::shared_ptr<PartialFolder> m_partials;
    QPromise<Outcome<void>> m_promise;

    std::recursive_mutex m_mutex;
    TreeStatus m_status;
    std::vector<quint64> m_fileBytes;
    std::vector<std::shared_ptr<PartialFile>> m_filePartials;
    std::vector<bool> m_created; // by folder: made by this run
    qsizetype m_filesKept = 0;
    quint64 m_bytesKept = 0;
    qsizetype m_next = 0;
    std::deque<qsizetype> m_again;
    qsizetype m_running = 0;
    bool m_starting = false;
    bool m_finished = false;
    std::optional<Error> m_failure;
};
