#pragma once

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QTimer>
#include <chrono>
#include <deque>
#include <memory>

class Clock;
class TransferCancel;

// One budget of bytes per second for every transfer of one direction, whatever its tab or
// server. A transfer asks for its next chunk only once the report of the last one has been
// taken in; `admit` holds that report's future back while the bytes admitted run ahead of
// the rate, so transfers are paced without any thread waiting. A token bucket that may go
// into debt: a chunk is counted when it has moved, and the next one waits until the debt is
// paid. Confined to the GUI thread.
class SpeedLimit final : public QObject
{
    Q_OBJECT

public:
    explicit SpeedLimit(const Clock &clock, QObject *parent = nullptr);
    Q_DISABLE_COPY_MOVE(SpeedLimit)
    ~SpeedLimit() override;

    // Bytes per second; 0 is no limit. A change applies at once to the reports waiting.
    quint64 rate() const { return m_rate; }
    void setRate(quint64 bytesPerSecond);

    // `bytes` moved; the future finishes once the rate allows the next chunk (at once without
    // a limit). A report whose transfer is cancelled is let go within `cancelCheck`.
    QFuture<void> admit(quint64 bytes, std::shared_ptr<const TransferCancel> cancel = {});
    // Lets go the reports the rate has paid for by now, and those of cancelled transfers; the
    // timer calls it.
    void release();
    qsizetype waiting() const { return qsizetype(m_waiting.size()); }

    // Bytes a transfer reports moved since its last report (`last` keeps what it reported).
    // A step larger than any window of chunks is what a resumed file had before it began,
    // moved by an earlier run: it is counted as one window, not held against this one.
    static quint64 step(quint64 &last, quint64 completed);

    // How much may go at once after a pause: a tenth of a second at the rate.
    static constexpr double burstSeconds = 0.1;
    static constexpr quint64 largestStep = 4 * 1024 * 1024;
    static constexpr std::chrono::milliseconds cancelCheck{250};

private:
    struct Waiting
    {
        QPromise<void> promise;
        std::shared_ptr<const TransferCancel> cancel;
    };
    // Adds what the rate paid for since the last look, up to the burst.
    void refill();
    void arm();
    void releaseAll();

    const Clock &m_clock;
    quint64 m_rate = 0;
    double m_balance = 0; // bytes; negative while reports wait for it
    std::chrono::system_clock::time_point m_updated;
    std::deque<Waiting> m_waiting;
    QTimer m_timer;
};
