#pragma once

#include "Platform/Clock.h"

// A clock that moves only when the test moves it.
class ManualClock final : public Clock
{
public:
    TimePoint now() const override { return m_now; }
    void advance(std::chrono::milliseconds by) { m_now += by; }

private:
    TimePoint m_now{std::chrono::hours(24 * 365 * 50)};
};
