/*
 * Keeps the transfer jobs as an ordered list of rows and announces each change by signals, so that
 * a view can follow. An index from id to place and a count of ended rows are kept beside the list,
 * and must be brought up to date whenever rows move, go or change state. Signals that come in
 * pairs enclose the change to the list: one before it, one after the index agrees again.
 */
#include "TransferQueue.h"

#include "Models/RemoteName.h"
#include "Platform/Clock.h"

TransferQueue::TransferQueue(const Clock &clock, QObject *parent) : QObject(parent), m_clock(clock)
{}

qsizetype TransferQueue::indexOf(const QUuid &id) const
{
    return m_index.value(id, -1);
}

void TransferQueue::reindex()
{
    m_index.clear();
    m_finished = 0;
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        m_index.insert(m_rows.at(i).id, i);
        if (m_rows.at(i).isFinished())
            ++m_finished;
    }
}

const QueuedTransfer *TransferQueue::find(const QUuid &id) const
{
    const qsizetype index = indexOf(id);
    return index < 0 ? nullptr : &m_rows.at(index);
}

// The pointer goes into the list itself, so it holds only until rows are added, moved or removed.
QueuedTransfer *TransferQueue::mutableRow(const QUuid &id)
{
    const qsizetype index = indexOf(id);
    return index < 0 ? nullptr : &m_rows[index];
}

const QueuedTransfer *TransferQueue::running() const
{
    for (const QueuedTransfer &row : m_rows)
        if (row.isRunning())
            return &row;
    return nullptr;
}

void TransferQueue::add(QueuedTransfer row)
{
    // Whatever state the row came with, it enters as queued, so the count of ended rows stays
    // right without being touched here.
    row.state = QueuedTransfer::State::queued;
    emit aboutToAdd(m_rows.size());
    // The size before the append is the place the new row will take.
    m_index.insert(row.id, m_rows.size());
    m_rows.append(std::move(row));
    emit added();
    emit jobsChanged();
}

std::optional<QUuid> TransferQueue::nextFor(const QString &server) const
{
    for (const QueuedTransfer &row : m_rows)
        if (row.isWaiting() && row.server == server)
            return row.id;
    return std::nullopt;
}

qsizetype TransferQueue::waitingCount() const
{
    return std::count_if(m_rows.cbegin(), m_rows.cend(),
                         [](const QueuedTransfer &row) { return row.isWaiting(); });
}

void TransferQueue::changedRow(const QUuid &id)
{
    if (const qsizetype index = indexOf(id); index >= 0)
        emit changed(index);
}

void TransferQueue::setState(const QUuid &id, QueuedTransfer::State state, const QString &error)
{
    QueuedTransfer *row = mutableRow(id);
    if (!row)
        return;
    // Read before the state is overwritten, since `row` is the live row and the old answers would
    // be lost.
    const bool wasRunning = row->isRunning();
    const bool wasFinished = row->isFinished();
    const bool same = row->state == state && row->error == error;
    row->state = state;
    // Adds the difference: queued to cancelled gives +1, one ended state to another gives 0.
    m_finished += int(row->isFinished()) - int(wasFinished);
    const bool starting = !wasRunning && row->isRunning();
    row->error = error;
    // A job that stops running drops its samples, so that a later run does not measure its speed
    // across the gap.
    if (!row->isRunning()) {
        row->bytesPerSecond = 0;
        m_samples.remove(id);
    }
    // From here on only local values and the id are used, not `row`: a slot may change the list
    // and leave the pointer dangling.
    changedRow(id);
    // Progress sets the same state over and over: only a change is the jobs' change.
    if (!same)
        emit jobsChanged();
    if (starting)
        emit started(id);
}

void TransferQueue::setProgress(const QUuid &id, quint64 completedBytes,
                                std::optional<quint64> totalBytes,
                                std::optional<qsizetype> filesDone,
                                std::optional<qsizetype> filesTotal)
{
    QueuedTransfer *row = mutableRow(id);
    if (!row)
        return;
    row->completedBytes = completedBytes;
    row->totalBytes = totalBytes;
    row->filesDone = filesDone;
    row->filesTotal = filesTotal;
    // The speed over the last seconds: a stall shows within them, an old burst does not linger.
    std::deque<Sample> &samples = m_samples[id];
    const auto now = m_clock.now();
    samples.push_back({now, completedBytes});
    // Two samples are kept however old they are, so that rare reports still give a span. With 0
    // bytes at 0 s, 1,000,000 at 1 s and 4,000,000 at 4 s, the first is dropped and the speed is
    // 3,000,000 / 3 = 1,000,000 bytes per second.
    while (samples.size() > 2 && now - samples.front().at > speedWindow)
        samples.pop_front();
    const auto span = std::chrono::duration<double>(now - samples.front().at).count();
    // Under half a second the previous speed stays, as it does when the clock went back. The byte
    // check keeps the unsigned subtraction from wrapping when a job starts over with fewer bytes.
    if (span >= 0.5 && completedBytes >= samples.front().bytes)
        row->bytesPerSecond = double(completedBytes - samples.front().bytes) / span;
    changedRow(id);
}

void TransferQueue::setReconnecting(const QUuid &id, int attempt)
{
    QueuedTransfer *row = mutableRow(id);
    if (!row)
        return;
    // Set before the state, so that the signal sent by setState already finds the new attempt. A
    // second attempt in a row still updates the row, though the state is the same.
    row->reconnectAttempt = attempt;
    setState(id, QueuedTransfer::State::reconnecting);
}

void TransferQueue::setNote(const QUuid &id, const QString &note)
{
    if (QueuedTransfer *row = mutableRow(id)) {
        row->note = note;
        changedRow(id);
    }
}

bool TransferQueue::requeue(const QUuid &id)
{
    const qsizetype index = indexOf(id);
    // Refused before any signal goes out, so a false answer means nothing changed.
    if (index < 0 || (m_rows.at(index).state != QueuedTransfer::State::failed &&
                      m_rows.at(index).state != QueuedTransfer::State::cancelled))
        return false;
    emit aboutToReset();
    QueuedTransfer row = m_rows.takeAt(index);
    --m_finished;
    row.state = QueuedTransfer::State::queued;
    row.error.clear();
    row.note.clear();
    row.completedBytes = 0;
    row.bytesPerSecond = 0;
    row.filesDone.reset();
    m_rows.append(std::move(row));
    // Taking a row out shifts those behind it: with A, B, C, requeuing A leaves B at 0, C at 1 and
    // A at 2.
    reindex();
    emit reset();
    emit jobsChanged();
    return true;
}

void TransferQueue::clearFinished()
{
    emit aboutToReset();
    m_rows.removeIf([](const QueuedTransfer &row) { return row.isFinished(); });
    reindex();
    emit reset();
    emit jobsChanged();
}

QStringList TransferQueue::waitingLines(const QString &server) const
{
    QStringList lines;
    QStringList waiting;
    for (const QueuedTransfer &row : m_rows) {
        // Reconnecting jobs are listed whatever their server; the filter applies only to waiting
        // ones.
        if (row.state == QueuedTransfer::State::reconnecting)
            lines << QStringLiteral("Reconectando: %1").arg(RemoteName::displayed(row.name));
        else if (row.isWaiting() && (server.isEmpty() || row.server == server))
            waiting << RemoteName::displayed(row.name);
    }
    // The first few by name, the rest counted: a long queue must not make the question tall.
    constexpr qsizetype named = 5;
    // With seven waiting, five are named and " y 2 más" follows; with five or fewer nothing is
    // added.
    if (!waiting.isEmpty())
        lines << QStringLiteral("En cola: %1%2")
                     .arg(waiting.mid(0, named).join(QStringLiteral(", ")),
                          waiting.size() > named
                              ? QStringLiteral(" y %1 más").arg(waiting.size() - named)
                              : QString());
    return lines;
}
