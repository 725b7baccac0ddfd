#pragma once

#include <atomic>

// Stops a running transfer from any thread. The transfer looks at it before each chunk and then
// ends with ServiceError::cancelled(), leaving the destination as a failure would.
class TransferCancel final
{
public:
    void cancel() { m_cancelled.store(true); }
    bool isCancelled() const { return m_cancelled.load(); }

private:
    std::atomic<bool> m_cancelled = false;
};
