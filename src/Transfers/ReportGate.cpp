#include "ReportGate.h"

#include "SpeedLimit.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

struct ReportGate::State
{
    mutable std::mutex mutex;
    TransferProgress progress;
    bool reporting = false;
    bool told = false; // a report went out already
    quint64 reported = 0;
    quint64 pending = 0; // the most any lane has asked to tell
    std::optional<quint64> total;
    std::vector<std::function<void()>> parked;

    // With the mutex held, and `reporting` not set: tells the next step and lets go of the lock.
    // The first report goes whole, as a resumed transfer's does; after it, no report moves on by
    // more than a window: what several lanes brought in while one report was held then counts
    // whole against the speed limit, which takes any larger step for a resume.
    void tellNext(std::unique_lock<std::mutex> &lock, const std::shared_ptr<State> &self)
    {
        const quint64 next = told ? std::min(pending, reported + SpeedLimit::largestStep) : pending;
        reported = next;
        told = true;
        reporting = true;
        const std::optional<quint64> of = total;
        lock.unlock();
        // A report that was cancelled lets the lanes go on as well.
        progress(next, of)
            .then(QtFuture::Launch::Sync, [self] { self->taken(self); })
            .onCanceled([self] { self->taken(self); });
    }

    void taken(const std::shared_ptr<State> &self)
    {
        std::unique_lock lock(mutex);
        if (pending > reported)
            return tellNext(lock, self);
        reporting = false;
        std::vector<std::function<void()>> resuming = std::exchange(parked, {});
        lock.unlock();
        for (const std::function<void()> &resume : resuming)
            resume();
    }
};

ReportGate::ReportGate(TransferProgress progress) : m_state(std::make_shared<State>())
{
    m_state->progress = std::move(progress);
}

void ReportGate::report(quint64 completed, std::optional<quint64> total)
{
    if (!m_state->progress)
        return;
    std::unique_lock lock(m_state->mutex);
    m_state->pending = std::max(m_state->pending, completed);
    m_state->total = total;
    if (m_state->reporting)
        return;
    m_state->tellNext(lock, m_state);
}

bool ReportGate::isHolding() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->reporting;
}

bool ReportGate::parkUntilReported(std::function<void()> resume)
{
    std::lock_guard lock(m_state->mutex);
    if (!m_state->reporting)
        return false;
    m_state->parked.push_back(std::move(resume));
    return true;
}

quint64 ReportGate::lastReported() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->reported;
}
