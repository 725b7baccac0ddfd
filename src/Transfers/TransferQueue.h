#pragma once

#include "Models/QueuedTransfer.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <chrono>
#include <deque>
#include <optional>

class Clock;

// Every upload and download the user asked for, in the order asked: the ones waiting, the one
// running and the ones ended, until the user clears them. Jobs run one after another; what
// runs a job is the model's, what is shown of it is kept here. Confined to the GUI thread.
class TransferQueue final : public QObject
{
    Q_OBJECT

public:
    explicit TransferQueue(const Clock &clock, QObject *parent = nullptr);
    Q_DISABLE_COPY_MOVE(TransferQueue)

    const QList<QueuedTransfer> &rows() const { return m_rows; }
    // -1 when no row has the id.
    qsizetype indexOf(const QUuid &id) const;
    const QueuedTransfer *find(const QUuid &id) const;
    // The row running now, if one is.
    const QueuedTransfer *running() const;
    // Appended, waiting.
    void add(QueuedTransfer row);
    // The first waiting job for `server`; jobs for other servers wait for their own.
    std::optional<QUuid> nextFor(const QString &server) const;
    // Waiting jobs, for any server.
    qsizetype waitingCount() const;
    // What is still to do, for a question before it is left: "Reconectando: a.txt", and
    // "En cola: b.txt, c.txt y 3 más" for the jobs of `server` (of every server when empty).
    QStringList waitingLines(const QString &server) const;
    bool hasFinished() const { return m_finished > 0; }

    void setState(const QUuid &id, QueuedTransfer::State state, const QString &error = {});
    // Bytes and files so far; the speed is measured over the last few seconds.
    void setProgress(const QUuid &id, quint64 completedBytes, std::optional<quint64> totalBytes,
                     std::optional<qsizetype> filesDone, std::optional<qsizetype> filesTotal);
    void setNote(const QUuid &id, const QString &note);
    // The job lost its connection; the model is reconnecting, this is attempt `attempt`.
    void setReconnecting(const QUuid &id, int attempt);
    // A failed or cancelled job waits again, from the start, at the end of the queue.
    bool requeue(const QUuid &id);
    // Removes the ended rows.
    void clearFinished();

    // Over how long the speed is measured.
    static constexpr std::chrono::milliseconds speedWindow{3000};

signals:
    void aboutToAdd(qsizetype index);
    void added();
    void changed(qsizetype index);
    void aboutToReset();
    void reset();
    // A job began to run (the window shows the queue then).
    void started(const QUuid &id);
    // A job was added, removed, or changed state (not mere progress).
    void jobsChanged();

private:
    struct Sample
    {
        std::chrono::system_clock::time_point at;
        quint64 bytes;
    };
    QueuedTransfer *mutableRow(const QUuid &id);
    // After rows moved or went: where each is, and how many have ended.
    void reindex();
    void changedRow(const QUuid &id);

    const Clock &m_clock;
    QList<QueuedTransfer> m_rows;
    QHash<QUuid, qsizetype> m_index; // a row's place by its id: ten thousand rows stay cheap
    qsizetype m_finished = 0;
    QHash<QUuid, std::deque<Sample>> m_samples; // of the running job
};
