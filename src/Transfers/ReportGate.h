#pragma once

#include "TransferProgress.h"

#include <functional>
#include <memory>
#include <optional>

// Paces a transfer that moves over several lanes at once by its progress reports, as a transfer
// in order waits for each of its own: while a report is on its way (the speed limit holds it
// until its bytes fit the budget), the lanes send nothing new, and a lane that has nothing left
// on its way waits here until the report has been taken in. One report is on its way at a time;
// the lanes' answers in between are told in the next ones, a window at a time. Any thread.
class ReportGate final
{
public:
    explicit ReportGate(TransferProgress progress);

    // Tells `completed`, or once the report on its way has been taken in.
    void report(quint64 completed, std::optional<quint64> total);
    // A report is on its way: send nothing new.
    bool isHolding() const;
    // While a report is on its way, keeps `resume` until it has been taken in and gives true;
    // else gives false and `resume` is not kept.
    bool parkUntilReported(std::function<void()> resume);
    // What the last report told; the end of the transfer is told once more when it differs.
    quint64 lastReported() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};
