#pragma once

#include "Lane.h"
#include "Models/Outcome.h"
#include "Models/PartialFile.h"
#include "ReportGate.h"
#include "SegmentRanges.h"
#include "SegmentedDownload.h"
#include "Services/LocalFile.h"
#include "Services/TransferCancel.h"
#include "TransferProgress.h"

#include <QFuture>
#include <QPromise>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

// A large file uploaded over several SFTP channels at once. The one hidden ".{ID}.part" beside
// the target is created on the first lane; every lane opens it for writing with a handle of its
// own and writes one range of the file with a window of writes, then takes the next range left.
// When every range has arrived the handles are closed, the times set, and the hidden file takes
// the target's place as an upload in order does. A lane that dies hands what it had not written
// back to the others. A server that refuses a write past the file's end gets the whole file
// again in order, on one lane, as UploadTransfer sends it. A cut upload keeps the hidden file and
// which ranges are whole, to send the gaps. A target that cannot be replaced (a link, not a plain
// file, another owner's) goes in order, as UploadTransfer writes it.
class SegmentedUpload final : public std::enable_shared_from_this<SegmentedUpload>
{
public:
    // Files from this size on go in segments, as downloads do.
    static constexpr quint64 segmentedFrom = SegmentedDownload::segmentedFrom;

    // Lanes may belong to different connections: each runs its steps on its own I/O thread.
    static QFuture<Outcome<void>> start(std::vector<Lane> lanes, const QString &localPath,
                                        const QString &remotePath, TransferProgress progress,
                                        std::shared_ptr<const TransferCancel> cancel, bool keepTime,
                                        std::shared_ptr<PartialFile> partial);

    SegmentedUpload(std::vector<Lane> lanes, QString localPath, QString remotePath,
                    TransferProgress progress, std::shared_ptr<const TransferCancel> cancel,
                    bool keepTime, std::shared_ptr<PartialFile> partial);
    Q_DISABLE_COPY_MOVE(SegmentedUpload)
    ~SegmentedUpload();

private:
    using Range = SegmentRanges::Range;
    struct InFlight
    {
        SshClient::Pending request;
        quint64 offset;
        quint32 length;
    };
    // What one lane is doing: its own reader of the local file, its handle of the hidden file
    // and the range it writes.
    struct Channel
    {
        explicit Channel(Lane on) : lane(std::move(on)) {}
        Lane lane;
        LocalFile local;
        std::optional<SshClient::FileHandle> remote;
        std::optional<Range> range;
        quint64 sent = 0; // where the next write of the range starts
        std::deque<InFlight> inFlight;
        bool retired = false;
        bool lost = false; // its connection or channel went: it takes no more ranges
    };
    // Why a lane stops.
    enum class Stop { done, failed, pastTheEnd };

    void prepare(SshClient *client);
    // What UploadTransfer writes in place (or copies into the old file) goes on one lane.
    void handOff();
    // Opens what an earlier run kept; false when it cannot, and the upload begins afresh.
    bool takeKept(SshClient &client);
    void planRanges(std::size_t lanes);
    void post(Channel &channel, void (SegmentedUpload::*step)(SshClient *, Channel &));
    void openOn(SshClient *client, Channel &channel);
    void nextRange(SshClient *client, Channel &channel);
    bool takeRange(Channel &channel);
    Outcome<void> sendAhead(SshClient &client, Channel &channel);
    void write(SshClient *client, Channel &channel);
    // The server refused the write at `offset` because the file does not reach it yet.
    bool refusedPastTheEnd(SshClient &client, Channel &channel, quint64 offset);
    void retire(SshClient *client, Channel &channel, Stop why, std::optional<Error> failure = {});
    void allRetired();
    // Runs `step` on a lane that still answers, or here without a client when none does.
    void onLiveLane(void (SegmentedUpload::*step)(SshClient *, Channel &));
    void complete(SshClient *client, Channel &channel);
    // After a refusal past the end: the hidden file goes and the upload starts again in order.
    void restartInOrder(SshClient *client, Channel &channel);
    void cleanUp(SshClient *client, Channel &channel);
    void report();
    void finish(Outcome<void> result);

    std::vector<Lane> m_lanes;
    QString m_localPath;
    QString m_remotePath;
    TransferProgress m_progress;
    std::shared_ptr<const TransferCancel> m_cancel;
    bool m_keepTime = false;
    std::shared_ptr<PartialFile> m_partial;
    quint64 m_size = 0;
    LocalFile::Times m_localTimes;
    std::optional<DirEntry> m_existing;
    QString m_temporary;
    bool m_registered = false; // among the first lane's connection's temporary files
    bool m_replacing = false;
    std::vector<std::unique_ptr<Channel>> m_channels;

    // Shared by the lanes, which may run on several threads.
    mutable std::mutex m_mutex;
    std::deque<Range> m_left; // ranges no lane writes yet
    SegmentRanges m_whole;    // what the server acknowledged
    bool m_inOrder = false;   // the server refused a write past the end
    std::optional<Error> m_failure;
    std::optional<Error> m_lastLoss;
    std::atomic<quint64> m_confirmed = 0;
    // Several lanes are answered at once: one report on its way at a time, and while the
    // speed limit holds it the lanes send nothing new.
    ReportGate m_gate;
    QPromise<Outcome<void>> m_promise;
    std::atomic<bool> m_finished = false;
};
