/*
 * Keeps the finished byte ranges of a file as half-open pairs, end excluded. New pieces are stored
 * cheaply and out of order, and merged() sorts and joins them whenever a question is asked; the
 * totals, the gaps and the resume record are all built on its result.
 */
#include "SegmentRanges.h"

#include <algorithm>

void SegmentRanges::keepFrom(const PartialFile &partial, quint64 limit)
{
    if (partial.confirmed > 0 && limit > 0)
        m_whole.push_back({0, std::min(partial.confirmed, limit)});
    for (const PartialFile::Range &range : partial.whole)
        if (range.begin < limit)
            m_whole.push_back({range.begin, std::min(range.end, limit)});
}

void SegmentRanges::markWhole(Range range)
{
    // Only a piece that starts where a stored one ends is joined here; pieces arriving in any
    // other order are left for merged().
    for (Range &whole : m_whole) {
        if (whole.end == range.begin) {
            whole.end = range.end;
            return;
        }
    }
    m_whole.push_back(range);
}

std::vector<SegmentRanges::Range> SegmentRanges::merged() const
{
    std::vector<Range> sorted = m_whole;
    std::sort(sorted.begin(), sorted.end(),
              [](const Range &a, const Range &b) { return a.begin < b.begin; });
    std::vector<Range> joined;
    for (const Range &range : sorted) {
        // The larger end wins, so a range lying inside the previous one can't shorten it: {0,10}
        // and {2,5} give {0,10}.
        if (!joined.empty() && range.begin <= joined.back().end)
            joined.back().end = std::max(joined.back().end, range.end);
        else
            joined.push_back(range);
    }
    return joined;
}

quint64 SegmentRanges::wholeBytes() const
{
    quint64 bytes = 0;
    for (const Range &range : merged())
        bytes += range.end - range.begin;
    return bytes;
}

quint64 SegmentRanges::wholeFrom(Range range) const
{
    quint64 from = range.begin;
    // For {10,50}, a whole {0,30} gives 30 and a whole {0,60} gives 50, capped at the range's end.
    // If its first byte is missing, its begin comes back.
    for (const Range &whole : merged())
        if (whole.begin <= from && whole.end > from)
            from = std::min(whole.end, range.end);
    return from;
}

std::deque<SegmentRanges::Range> SegmentRanges::gaps(quint64 size, std::size_t pieces,
                                                     quint64 shortest, quint64 step) const
{
    std::deque<Range> left;
    quint64 at = 0;
    for (const Range &range : merged()) {
        if (range.begin > at)
            left.push_back({at, std::min(range.begin, size)});
        at = std::max(at, range.end);
    }
    if (at < size)
        left.push_back({at, size});
    while (left.size() < pieces) {
        const auto largest =
            std::max_element(left.begin(), left.end(), [](const Range &a, const Range &b) {
                return a.end - a.begin < b.end - b.begin;
            });
        // A gap under twice `shortest` would leave a half that is too short, so fewer than
        // `pieces` may come back, and none when nothing is missing.
        if (largest == left.end() || largest->end - largest->begin < 2 * shortest)
            break;
        // Rounded down to whole steps, which must not be zero: a gap of 100 with a step of 16
        // gives 48 and 52. The first half goes in before the second, keeping the gaps in file
        // order.
        const quint64 half = (largest->end - largest->begin) / 2 / step * step;
        const Range first{largest->begin, largest->begin + half};
        largest->begin = first.end;
        left.insert(largest, first);
    }
    return left;
}

void SegmentRanges::writeTo(PartialFile &partial) const
{
    partial.confirmed = 0;
    partial.whole.clear();
    // After merging, at most one range begins at 0, so `confirmed` is set at most once.
    for (const Range &range : merged()) {
        if (range.begin == 0)
            partial.confirmed = range.end;
        else
            partial.whole.push_back({range.begin, range.end});
    }
}
