#include "SpeedLimit.h"

#include "Platform/Clock.h"
#include "Services/TransferCancel.h"

#include <algorithm>
#include <cmath>

SpeedLimit::SpeedLimit(const Clock &clock, QObject *parent)
    : QObject(parent), m_clock(clock), m_updated(clock.now())
{
    m_timer.setSingleShot(true);
    // A coarse timer may fire 5 % late, and the rate would show it.
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, this, &SpeedLimit::release);
}

SpeedLimit::~SpeedLimit()
{
    // Transfers waiting here go on unpaced rather than wait for a limit that is gone.
    releaseAll();
}

void SpeedLimit::setRate(quint64 bytesPerSecond)
{
    refill();
    m_rate = bytesPerSecond;
    if (m_rate == 0) {
        m_balance = 0;
        releaseAll();
        return;
    }
    m_balance = std::min(m_balance, double(m_rate) * burstSeconds);
    release();
}

QFuture<void> SpeedLimit::admit(quint64 bytes, std::shared_ptr<const TransferCancel> cancel)
{
    if (m_rate == 0)
        return QtFuture::makeReadyFuture();
    refill();
    m_balance -= double(bytes);
    if (m_balance >= 0 && m_waiting.empty())
        return QtFuture::makeReadyFuture();
    Waiting &waiting = m_waiting.emplace_back();
    waiting.cancel = std::move(cancel);
    waiting.promise.start();
    QFuture<void> future = waiting.promise.future();
    arm();
    return future;
}

void SpeedLimit::release()
{
    refill();
    if (m_balance >= 0)
        return releaseAll();
    // A cancelled transfer must not wait out a debt that the others will pay.
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        if (it->cancel && it->cancel->isCancelled()) {
            QPromise<void> promise = std::move(it->promise);
            it = m_waiting.erase(it);
            promise.finish();
        } else {
            ++it;
        }
    }
    arm();
}

quint64 SpeedLimit::step(quint64 &last, quint64 completed)
{
    const quint64 moved = completed > last ? completed - last : 0;
    last = completed;
    return std::min(moved, largestStep);
}

void SpeedLimit::refill()
{
    const auto now = m_clock.now();
    // The wall clock may be set back: that time paid for nothing.
    const double elapsed = std::max(0.0, std::chrono::duration<double>(now - m_updated).count());
    m_updated = now;
    if (m_rate > 0)
        m_balance = std::min(m_balance + double(m_rate) * elapsed, double(m_rate) * burstSeconds);
}

void SpeedLimit::arm()
{
    if (m_waiting.empty()) {
        m_timer.stop();
        return;
    }
    const auto due = std::chrono::milliseconds(
        qint64(std::ceil(std::max(0.0, -m_balance) * 1000.0 / double(m_rate))));
    m_timer.start(std::clamp(due, std::chrono::milliseconds(1), cancelCheck));
}

void SpeedLimit::releaseAll()
{
    m_timer.stop();
    // Finishing a promise runs the transfer's continuation, which may admit again.
    std::deque<Waiting> released = std::exchange(m_waiting, {});
    for (Waiting &waiting : released)
        waiting.promise.finish();
}
