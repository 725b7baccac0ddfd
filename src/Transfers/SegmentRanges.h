#pragma once

#include "Models/PartialFile.h"

#include <QtGlobal>
#include <deque>
#include <vector>

// Which ranges of a file a transfer in segments has whole: acknowledged by the server for an
// upload, written for a download. Pieces that touch are joined as they come, so the list stays
// as short as the gaps between the channels. Not thread-safe: its owner locks.
class SegmentRanges final
{
public:
    struct Range
    {
        quint64 begin;
        quint64 end;
    };

    // What a cut run kept, up to `limit` bytes of the file.
    void keepFrom(const PartialFile &partial, quint64 limit);
    void markWhole(Range range);
    bool isEmpty() const { return m_whole.empty(); }
    // The whole ranges in order, those that touch joined.
    std::vector<Range> merged() const;
    quint64 wholeBytes() const;
    // Where `range` stops being whole from its start on.
    quint64 wholeFrom(Range range) const;
    // The gaps below `size`, the largest cut in two at a multiple of `step` until there are
    // `pieces`, none shorter than `shortest`.
    std::deque<Range> gaps(quint64 size, std::size_t pieces, quint64 shortest, quint64 step) const;
    // The whole ranges as a resume record keeps them: from the start as `confirmed`, the others
    // in `whole`.
    void writeTo(PartialFile &partial) const;

private:
    std::vector<Range> m_whole; // in no order
};
