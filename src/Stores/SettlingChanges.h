#pragma once

#include "Models/SyncEntry.h"
#include "Platform/Clock.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

// The paths of a watched folder that changed, each waiting until it has looked the same (kind,
// size, time to the nanosecond, mode; or not there) for `stable`: a file being written, copied
// or saved in several steps goes once it is whole. An event restarts a path's wait and asks
// for a look at once; a look that finds it as the one before, with the wait over, settles it.
// No I/O and no timer: the caller looks at the disk and keeps the time.
class SettlingChanges final
{
public:
    using TimePoint = Clock::TimePoint;
    // What a look found: absent when nothing is there.
    using Found = std::optional<SyncEntry>;

    explicit SettlingChanges(std::chrono::milliseconds stable) : m_stable(stable) {}

    // An event named it at `now`.
    void changed(const QString &path, TimePoint now);
    // The paths to look at now: those changed since their last look, and those whose wait is
    // over.
    QStringList due(TimePoint now) const;
    // What a look begun at `lookedAt` found; true when the path settled, and then it no longer
    // waits. A look begun before the path's latest event tells nothing.
    bool looked(const QString &path, const Found &found, TimePoint lookedAt);
    // When a path is due next; absent while none waits.
    std::optional<TimePoint> nextDue() const;

    bool contains(const QString &path) const { return m_waiting.contains(path); }
    bool isEmpty() const { return m_waiting.isEmpty(); }
    void forget(const QString &path) { m_waiting.remove(path); }
    void clear() { m_waiting.clear(); }

private:
    struct Waiting
    {
        TimePoint since;           // the latest event, or the latest look that found a change
        std::optional<Found> seen; // what the latest look found; none yet
        bool lookDue = true;       // an event came since the latest look
    };

    const std::chrono::milliseconds m_stable;
    QHash<QString, Waiting> m_waiting;
};
