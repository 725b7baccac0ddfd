/*
 * Spreads files over lanes by counting what each has in flight. choose() only proposes an index
 * and books nothing: started() must follow for the count to rise, and ended() must give back the
 * same weight, or the budgets drift. Doubt can be withdrawn, loss cannot. Nothing here locks.
 */
#include "LaneChooser.h"

LaneChooser::LaneChooser(std::vector<Lane> lanes, qsizetype filesPerLane, quint64 bytesPerLane)
    : m_filesPerLane(filesPerLane), m_bytesPerLane(bytesPerLane)
{
    m_lanes.reserve(lanes.size());
    for (Lane &lane : lanes)
        m_lanes.push_back({std::move(lane)});
}

std::optional<qsizetype> LaneChooser::choose(quint64 weight) const
{
    std::optional<qsizetype> chosen;
    for (qsizetype index = 0; index < size(); ++index) {
        const State &state = m_lanes.at(std::size_t(index));
        if (state.lost || state.doubted)
            continue;
        // The byte budget applies from a lane's second file on: with a budget of 100, an idle lane
        // takes 150, but one holding 80 refuses 30, since 110 is over.
        const bool room = state.files == 0 ||
                          (state.files < m_filesPerLane && state.bytes + weight <= m_bytesPerLane);
        // Strictly fewer, so a tie stays with the lower index.
        if (room && (!chosen || state.files < m_lanes.at(std::size_t(*chosen)).files))
            chosen = index;
    }
    return chosen;
}

void LaneChooser::started(qsizetype lane, quint64 weight)
{
    State &state = m_lanes.at(std::size_t(lane));
    ++state.files;
    state.bytes += weight;
}

void LaneChooser::ended(qsizetype lane, quint64 weight)
{
    State &state = m_lanes.at(std::size_t(lane));
    --state.files;
    state.bytes -= weight;
}

void LaneChooser::doubt(qsizetype lane)
{
    m_lanes.at(std::size_t(lane)).doubted = true;
}

void LaneChooser::trust(qsizetype lane)
{
    m_lanes.at(std::size_t(lane)).doubted = false;
}

void LaneChooser::lose(qsizetype lane)
{
    m_lanes.at(std::size_t(lane)).lost = true;
}

bool LaneChooser::isLost(qsizetype lane) const
{
    return m_lanes.at(std::size_t(lane)).lost;
}

// A doubted or full lane still counts as live here.
std::optional<qsizetype> LaneChooser::firstLive() const
{
    for (qsizetype index = 0; index < size(); ++index)
        if (!m_lanes.at(std::size_t(index)).lost)
            return index;
    return std::nullopt;
}
