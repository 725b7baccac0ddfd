#pragma once

#include "Models/Outcome.h"
#include "Services/LocalFile.h"

#include <QByteArray>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

// Writes a download's bytes into its file on a thread of its own, in the order they are given,
// so that the connection's thread takes the next answers from the server meanwhile instead of
// waiting for the file system. Little waits at a time: a writer that falls behind holds up
// the one that gives it bytes.
class FileWriter final
{
public:
    // `file` holds `held` bytes already, and stays open while the writer lives.
    FileWriter(LocalFile &file, quint64 held);
    ~FileWriter();
    Q_DISABLE_COPY_MOVE(FileWriter)

    // The bytes go after those given before. Once a write failed, its error is the answer and
    // nothing more is written.
    Outcome<void> write(QByteArray bytes);
    // The bytes go at `offset`, whatever was given before: the ranges of a file that arrives
    // in segments. held() then counts only the bytes given without an offset.
    Outcome<void> writeAt(quint64 offset, QByteArray bytes);
    // Waits until every byte given is in the file, or the first failure.
    Outcome<void> drain();
    // What the file holds from its start: after drain(), every byte written.
    quint64 held() const;

private:
    void run();

    LocalFile &m_file;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    struct Piece
    {
        std::optional<quint64> offset; // none: after the bytes given before
        QByteArray bytes;
    };
    Outcome<void> give(Piece piece);
    std::deque<Piece> m_waiting;
    qsizetype m_waitingBytes = 0;
    bool m_writing = false; // the thread holds bytes taken from m_waiting
    bool m_stopping = false;
    std::optional<Error> m_failure;
    quint64 m_held;
    quint64 m_writtenOut; // handed to the disk up to here
    std::thread m_thread;
};
