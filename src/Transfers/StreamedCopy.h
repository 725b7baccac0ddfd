#pragma once

#include "FileCopy.h"

#include <deque>
#include <mutex>

// Copies a remote file through this process: reads on the source's lane, writes on the
// target's, nothing on the local disk. The two lanes may be channels of different connections,
// each with its own I/O thread: every request goes out on its own lane's thread, and the chunks
// cross between them through a buffer of at most `bufferedChunks` (reads on their way count),
// so memory stays bounded whichever side is slower. Each side waits for the other only by
// parking: the side that makes room or brings bytes posts the parked one's next step.
class StreamedCopy final : public FileCopy
{
public:
    static constexpr std::size_t bufferedChunks = 16;
    static constexpr std::size_t writesInFlight = 8;

    static QFuture<Outcome<void>> start(Lane source, Lane target, CopyPlan::File file,
                                        bool keepTimes, TransferProgress progress,
                                        std::shared_ptr<const TransferCancel> cancel,
                                        std::shared_ptr<PartialFile> partial = {});

    StreamedCopy(Lane source, Lane target, CopyPlan::File file, bool keepTimes,
                 TransferProgress progress, std::shared_ptr<const TransferCancel> cancel,
                 std::shared_ptr<PartialFile> partial);

private:
    struct Chunk
    {
        SshClient::Pending request = 0;
        quint64 offset = 0;
        quint32 length = 0;
        QByteArray bytes;
    };

    // The source's lane.
    void openSource(SshClient *client);
    void readStep(SshClient *client);
    // Reads the rest of a chunk the server answered short; false at the file's end.
    Outcome<bool> complete(SshClient &client, Chunk &chunk);
    void endSource(SshClient *client);
    // The target's lane.
    void openWritten(SshClient *client);
    void writeStep(SshClient *client);
    void endTarget(SshClient *client, const Outcome<void> &placed);

    std::shared_ptr<StreamedCopy> self();
    // With the mutex held: the first failure stands, and a parked side is woken to see it.
    void failWith(const Error &error);
    void wakeReader();
    void wakeWriter();
    void sideEnded();

    const Lane m_source;
    std::mutex m_mutex;
    std::optional<SshClient::FileHandle> m_sourceHandle;
    quint64 m_size = 0;
    quint64 m_readAsked = 0;    // where the next read starts
    std::deque<Chunk> m_reads;  // on their way, in order
    std::deque<Chunk> m_buffer; // read, not yet written
    std::deque<Chunk> m_writes; // sent, answers not taken
    bool m_readAll = false;
    bool m_readerParked = false;
    bool m_writerParked = false;
    int m_sidesOpen = 2;
    std::optional<Error> m_failure;
};
