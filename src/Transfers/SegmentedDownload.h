#pragma once

#include "DownloadTransfer.h"
#include "Lane.h"
#include "ReportGate.h"
#include "SegmentRanges.h"

#include <QFuture>
#include <QPromise>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

// A large file downloaded over several SFTP channels at once, of one connection or of several
// to the same server. The file is cut into ranges, one per lane to begin with; each lane opens
// the file on its own (a handle belongs to its channel), reads its
// range with a window of reads of its own and gives the bytes at their offsets to one writer of
// the hidden ".{ID}.part" file, which then replaces the destination as a download of one range
// does. A channel that finishes takes the next range left; one that fails hands what it had not
// read back to the others, and the download fails only when no channel is left. A cut download
// keeps the ranges that arrived whole, and which they are, to go on with the rest.
class SegmentedDownload final : public std::enable_shared_from_this<SegmentedDownload>
{
public:
    // Files from this size on go in segments: below it the opens, stats and closes of the
    // further channels cost more than their windows bring.
    static constexpr quint64 segmentedFrom = 32 * 1024 * 1024;

    // On these lanes; the first also asks what the file is. Each lane's steps run on its
    // connection's I/O thread, so lanes of different connections read at the same time.
    static QFuture<Outcome<void>> start(std::vector<Lane> lanes, const QString &remotePath,
                                        quint64 size, const QString &destination,
                                        TransferProgress progress,
                                        std::shared_ptr<const TransferCancel> cancel,
                                        DownloadDetails details);

    SegmentedDownload(std::vector<Lane> lanes, QString remotePath, quint64 size,
                      QString destination, TransferProgress progress,
                      std::shared_ptr<const TransferCancel> cancel, DownloadDetails details);
    Q_DISABLE_COPY_MOVE(SegmentedDownload)
    ~SegmentedDownload();

private:
    using Range = SegmentRanges::Range;
    struct InFlight
    {
        SshClient::Pending request;
        quint64 offset;
        quint32 length;
    };
    // What one lane is doing: its handle of the file and the range it reads. Only its own
    // connection's thread touches it, but for `retired` and `lost`, which are under m_mutex.
    struct Channel
    {
        int index = 0;
        std::optional<SshClient::FileHandle> remote;
        SshClient::Pending request = 0; // the open or close on its way
        std::optional<Range> range;
        quint64 asked = 0; // where the next read of the range starts
        std::deque<InFlight> inFlight;
        bool retired = false;
        bool lost = false; // failed: it takes no more ranges
    };

    void prepare(SshClient *client);
    // The channel opens the file and takes a range.
    void openOn(Channel &channel);
    void post(Channel &channel, void (SegmentedDownload::*step)(SshClient *, Channel &));
    void opened(SshClient *client, Channel &channel);
    void read(SshClient *client, Channel &channel);
    void closed(SshClient *client, Channel &channel);
    // The next range for a channel whose own is done; false when none is left.
    bool takeRange(Channel &channel);
    bool failed();
    // The channel's range still has reads to ask for (the last also asks at its end).
    bool leftToAsk(const Channel &channel);
    Outcome<void> askAhead(SshClient &client, Channel &channel);
    Outcome<QByteArray> takeChunk(SshClient &client, Channel &channel);
    // Ends the channel's part: its reads dropped, its handle closed. A failure hands what it
    // had not read back; the download fails when that was the last channel.
    void retire(SshClient *client, Channel &channel, std::optional<Error> failure);
    void closeChannel(SshClient *client, Channel &channel);
    // The channel's part has ended; the last to end settles the download.
    void allRetired(Channel &retiring);
    void settle();
    void fail(const Error &error);
    void finish(Outcome<void> result);
    void report(quint64 received, quint64 size);
    // What an earlier run kept, while the remote file is as it was then.
    Outcome<void> takeKept(SshClient &client, PartialFile &partial);
    // The ranges still to read, at least one per channel where the file is large enough.
    void planRanges(int channels);

    std::vector<Lane> m_lanes;
    QString m_remotePath;
    // The lanes' threads share what follows down to m_ended.
    std::mutex m_mutex;
    quint64 m_size;
    QString m_destination;
    QString m_temporary;
    TransferProgress m_progress;
    // Several lanes are answered at once: one report on its way at a time, and while the
    // speed limit holds it the lanes ask for nothing new.
    ReportGate m_gate;
    std::shared_ptr<const TransferCancel> m_cancel;
    DownloadDetails m_details;
    LocalFile m_local;
    std::unique_ptr<FileWriter> m_writer;
    std::optional<SshClient::Pending> m_description; // the first channel's FSTAT
    std::vector<std::unique_ptr<Channel>> m_channels;
    std::deque<Range> m_left; // ranges no channel reads yet
    SegmentRanges m_whole;    // what has arrived
    std::optional<Error> m_failure;
    std::optional<Error> m_lastLoss; // a channel that went, while others went on
    quint64 m_received = 0;
    bool m_ended = false; // the last lane retired, and the end was decided
    QPromise<Outcome<void>> m_promise;
    bool m_finished = false;
};
