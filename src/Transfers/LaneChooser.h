#pragma once

#include "Lane.h"

#include <QtGlobal>
#include <optional>
#include <vector>

// Hands the files of a job to the lanes it may use. A file goes to the lane with the fewest
// files in flight that still has room for it (a count and a byte budget per lane), so that each
// channel keeps its own opens and closes going: a small file costs round trips, not bytes. A
// lane whose channel may have died takes nothing until it is known to live; one that died
// takes nothing again.
class LaneChooser final
{
public:
    LaneChooser(std::vector<Lane> lanes, qsizetype filesPerLane, quint64 bytesPerLane);

    qsizetype size() const { return qsizetype(m_lanes.size()); }
    const Lane &lane(qsizetype index) const { return m_lanes.at(std::size_t(index)).lane; }

    // The lane a file counting `weight` bytes goes on, or none while every usable lane is full.
    // A lane with nothing in flight always takes one, whatever its weight.
    std::optional<qsizetype> choose(quint64 weight) const;
    void started(qsizetype lane, quint64 weight);
    void ended(qsizetype lane, quint64 weight);

    // A file failed on the lane: it takes no more until trusted again or lost.
    void doubt(qsizetype lane);
    void trust(qsizetype lane);
    void lose(qsizetype lane);
    bool isLost(qsizetype lane) const;
    // The first lane not lost, if any.
    std::optional<qsizetype> firstLive() const;

private:
    struct State
    {
        Lane lane;
        qsizetype files = 0;
        quint64 bytes = 0;
        bool doubted = false;
        bool lost = false;
    };

    std::vector<State> m_lanes;
    const qsizetype m_filesPerLane;
    const quint64 m_bytesPerLane;
};
