#include "ReportGate.h"

#include <mutex>
#include <utility>
#include <vector>

struct ReportGate::State
{
    mutable std::mutex mutex;
    bool reporting = false;
    quint64 reported = 0;
    std::vector<std::function<void()>> parked;

    void taken()
    {
        std::vector<std::function<void()>> resuming;
        {
            std::lock_guard lock(mutex);
            reporting = false;
            resuming = std::exchange(parked, {});
        }
        for (const std::function<void()> &resume : resuming)
            resume();
    }
};

ReportGate::ReportGate(TransferProgress progress)
    : m_state(std::make_shared<State>()), m_progress(std::move(progress))
{}

void ReportGate::report(quint64 completed, std::optional<quint64> total)
{
    if (!m_progress)
        return;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->reporting)
            return;
        m_state->reporting = true;
        m_state->reported = completed;
    }
    // A report that was cancelled lets the lanes go on as well.
    m_progress(completed, total)
        .then(QtFuture::Launch::Sync, [state = m_state] { state->taken(); })
        .onCanceled([state = m_state] { state->taken(); });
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
