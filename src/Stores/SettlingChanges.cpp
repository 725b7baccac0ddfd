/*
 * Tracks changed paths until two equal looks lie far enough apart. The caller reports events with
 * changed, looks at the paths due names, and hands each finding to looked; nextDue tells when to
 * come back.
 */
#include "SettlingChanges.h"

void SettlingChanges::changed(const QString &path, TimePoint now)
{
    Waiting &waiting = m_waiting[path];
    // An event reported late must not move the wait backwards.
    waiting.since = std::max(waiting.since, now);
    waiting.lookDue = true;
}

QStringList SettlingChanges::due(TimePoint now) const
{
    QStringList paths;
    for (auto it = m_waiting.cbegin(); it != m_waiting.cend(); ++it)
        if (it->lookDue || now - it->since >= m_stable)
            paths << it.key();
    paths.sort();
    return paths;
}

bool SettlingChanges::looked(const QString &path, const Found &found, TimePoint lookedAt)
{
    const auto waiting = m_waiting.find(path);
    if (waiting == m_waiting.end() || lookedAt < waiting->since)
        return false;
    // Two levels of optional: no look yet differs from a look that found nothing, so a deletion
    // settles too.
    if (!waiting->seen || *waiting->seen != found) {
        waiting->seen = found;
        waiting->since = lookedAt;
        waiting->lookDue = false;
        return false;
    }
    // With 1000 ms: first look at 10, an equal one at 500 waits on, one at 1010 settles.
    if (lookedAt - waiting->since < m_stable) {
        waiting->lookDue = false;
        return false;
    }
    m_waiting.erase(waiting);
    return true;
}

std::optional<SettlingChanges::TimePoint> SettlingChanges::nextDue() const
{
    std::optional<TimePoint> next;
    for (const Waiting &waiting : m_waiting) {
        const TimePoint due = waiting.lookDue ? waiting.since : waiting.since + m_stable;
        if (!next || due < *next)
            next = due;
    }
    return next;
}
