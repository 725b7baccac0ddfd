#pragma once

#include <chrono>

// Wall-clock time for the logic that depends on it, so tests can set the time instead of
// sleeping.
class Clock
{
public:
    using TimePoint = std::chrono::system_clock::time_point;

    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
};

class SystemClock final : public Clock
{
public:
    TimePoint now() const override { return std::chrono::system_clock::now(); }
};
