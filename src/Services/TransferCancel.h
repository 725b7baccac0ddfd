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

private:
    std::atomic<bool> m_cancelled = false;
    const std::shared_ptr<const TransferCancel> m_outer;
};
