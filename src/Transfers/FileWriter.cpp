#include "FileWriter.h"

namespace {

// Bytes given and not written yet: beyond this the giver waits.
constexpr qsizetype waitingAtMost = 4 * 1024 * 1024;
// Bytes handed to the disk at a time while the download goes on, so that the flush before
// the file replaces its destination has little left to wait for.
constexpr quint64 writeOutEvery = 8 * 1024 * 1024;

} // namespace

FileWriter::FileWriter(LocalFile &file, quint64 held)
    : m_file(file), m_held(held), m_writtenOut(held), m_thread([this] { run(); })
{}

FileWriter::~FileWriter()
{
    {
        std::lock_guard lock(m_mutex);
        // Whoever did not wait for the bytes does not want them any more.
        m_waiting.clear();
        m_waitingBytes = 0;
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

Outcome<void> FileWriter::write(QByteArray bytes)
{
    return give({std::nullopt, std::move(bytes)});
}

Outcome<void> FileWriter::writeAt(quint64 offset, QByteArray bytes)
{
    return give({offset, std::move(bytes)});
}

Outcome<void> FileWriter::give(Piece piece)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_failure || m_waitingBytes < waitingAtMost; });
    if (m_failure)
        return *m_failure;
    m_waitingBytes += piece.bytes.size();
    m_waiting.push_back(std::move(piece));
    lock.unlock();
    m_changed.notify_all();
    return {};
}

Outcome<void> FileWriter::drain()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_failure || (m_waiting.empty() && !m_writing); });
    if (m_failure)
        return *m_failure;
    return {};
}

quint64 FileWriter::held() const
{
    std::lock_guard lock(m_mutex);
    return m_held;
}

void FileWriter::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stopping || !m_waiting.empty(); });
        if (m_waiting.empty())
            return;
        const Piece piece = std::move(m_waiting.front());
        m_waiting.pop_front();
        const QByteArray &bytes = piece.bytes;
        m_writing = true;
        lock.unlock();
        const Outcome<void> written =
            piece.offset ? m_file.writeAllAt(*piece.offset, bytes) : m_file.writeAll(bytes);
        lock.lock();
        m_writing = false;
        m_waitingBytes = std::max<qsizetype>(0, m_waitingBytes - bytes.size());
        if (!written) {
            m_failure = written.error();
            m_waiting.clear();
            m_waitingBytes = 0;
            m_changed.notify_all();
            return;
        }
        if (piece.offset) {
            m_changed.notify_all();
            continue;
        }
        m_held += quint64(bytes.size());
        const quint64 from = m_writtenOut;
        if (m_held >= from + writeOutEvery)
            m_writtenOut = m_held;
        m_changed.notify_all();
        if (m_writtenOut != from) {
            lock.unlock();
            m_file.startWritingOut(from, m_writtenOut - from);
            lock.lock();
        }
    }
}
