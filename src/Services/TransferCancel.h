#pragma once

#include <atomic>
#include <memory>

// Stops a running transfer from any thread. The transfer looks at it before each chunk and then
// ends with ServiceError::cancelled(), leaving the destination as a failure would. One made
// with an outer cancel is cancelled with it too: a job stops its files with its own.
class TransferCancel final
{
public:
    TransferCancel() = default;
    explicit TransferCancel(std::shared_ptr<const TransferCancel> outer) : m_outer(std::move(outer))
    {}

    void cancel() { m_cancelled.store(true); }
    bool isCancelled() const { return m_cancelled.load() || (m_outer && m_outer->isCancelled()); }

    // The transfer writes straight into the file it replaces: a cancel or a failure leaves
    // that file cut short. Said by the transfer, read by whoever may cancel it.
    void markWritingInPlace() const
    {
        m_inPlace.store(true);
        if (m_outer)
            m_outer->markWritingInPlace();
    }
    bool writesInPlace() const { return m_inPlace.load(); }

    // The server refused to set a file's times: the transfer went on without them, and the
    // user is told once.
    void markTimesRefused() const
    {
        m_timesRefused.store(true);
        if (m_outer)
            m_outer->markTimesRefused();
    }
    bool timesRefused() const { return m_timesRefused.load(); }

private:
    std::atomic<bool> m_cancelled = false;
    mutable std::atomic<bool> m_inPlace = false;
    mutable std::atomic<bool> m_timesRefused = false;
    const std::shared_ptr<const TransferCancel> m_outer;
};
