/*
 * Checks that SpeedLimit keeps transfers to a byte rate by holding back the futures that admit()
 * returns. Streams plays several transfers at once on a ManualClock, so thirty seconds of traffic
 * pass without real waiting; other tests admit one or two reports and look at which futures have
 * finished. Where manual time has to pay for a report, the clock is advanced first and release()
 * called after it. One test uses the system clock instead, to see the limit let a report go by its
 * own timer.
 */
#include "Support/ManualClock.h"
#include "Transfers/SpeedLimit.h"
#include "Services/TransferCancel.h"

#include <QTest>
#include <vector>

using namespace std::chrono_literals;

// Transfers that each ask for their next chunk once the last one's report is let go, as the
// engine does, on a clock that moves a millisecond at a time.
struct Streams
{
    Streams(SpeedLimit &limit, ManualClock &clock, int count, quint64 chunk)
        : m_limit(limit), m_clock(clock), m_chunk(chunk), m_pending(std::size_t(count)),
          m_moved(std::size_t(count), 0)
    {}

    void run(std::chrono::milliseconds span)
    {
        for (auto elapsed = 0ms; elapsed < span; elapsed += 1ms) {
            for (std::size_t i = 0; i < m_pending.size(); ++i) {
                // A stream whose report is still held moves nothing in this millisecond. The
                // futures the constructor leaves empty do not count as held, so all streams start
                // in the first pass.
                if (m_pending[i].isValid() && !m_pending[i].isFinished())
                    continue;
                // The bytes count before the limit answers, since a chunk has already gone when it
                // is reported. A total can thus include one unpaid chunk for each stream.
                m_moved[i] += m_chunk;
                m_pending[i] = m_limit.admit(m_chunk);
            }
            m_clock.advance(1ms);
            m_limit.release();
        }
    }
    quint64 moved(std::size_t stream) const { return m_moved.at(stream); }
    quint64 total() const
    {
        quint64 sum = 0;
        for (quint64 moved : m_moved)
            sum += moved;
        return sum;
    }

private:
    SpeedLimit &m_limit;
    ManualClock &m_clock;
    quint64 m_chunk;
    std::vector<QFuture<void>> m_pending;
    std::vector<quint64> m_moved;
};

class tst_SpeedLimit final : public QObject
{
    Q_OBJECT

private slots:
    void holdsTheRate_data()
    {
        QTest::addColumn<quint64>("rate");
        QTest::addColumn<int>("streams");
        QTest::addColumn<quint64>("chunk");
        QTest::newRow("5,000 KB/s, one download") << quint64(5'000'000) << 1 << quint64(65536);
        QTest::newRow("5,000 KB/s, sixteen files of a folder")
            << quint64(5'000'000) << 16 << quint64(65536);
        QTest::newRow("100 KB/s, one upload") << quint64(100'000) << 1 << quint64(32768);
        // One chunk takes 65,536 / 20,000, about 3.3 s, so 30 s pay for only some nine chunks
        // between both streams.
        QTest::newRow("chunks larger than a second at the rate")
            << quint64(20'000) << 2 << quint64(65536);
    }
    void holdsTheRate()
    {
        QFETCH(quint64, rate);
        QFETCH(int, streams);
        QFETCH(quint64, chunk);
        ManualClock clock;
        SpeedLimit limit(clock);
        limit.setRate(rate);
        Streams running(limit, clock, streams, chunk);
        running.run(30s);
        const double achieved = double(running.total()) / 30.0;
        // What may run ahead of the rate is the burst and the chunk each stream has moved.
        const double ahead =
            (double(rate) * SpeedLimit::burstSeconds + double(chunk * streams)) / 30;
        // For the sixteen streams the chunks alone allow 16 * 65,536 / 30, about 34,950 bytes/s,
        // above the rate.
        QVERIFY2(achieved <= double(rate) + ahead + 1, qPrintable(QString::number(achieved)));
        QVERIFY2(achieved >= double(rate) * 0.99, qPrintable(QString::number(achieved)));
        // Shared fairly: no stream is starved by the others.
        for (int i = 0; i < streams; ++i)
            QVERIFY(running.moved(std::size_t(i)) * quint64(streams) >= running.total() / 2);
    }

    void withoutALimitNothingWaits()
    {
        ManualClock clock;
        SpeedLimit limit(clock);
        // One TiB passes at once both before any rate is set and after the rate goes back to 0,
        // which means no limit.
        QVERIFY(limit.admit(quint64(1) << 40).isFinished());
        limit.setRate(1000);
        limit.setRate(0);
        QVERIFY(limit.admit(quint64(1) << 40).isFinished());
    }

    void aChangeAppliesToTheReportsWaiting()
    {
        ManualClock clock;
        SpeedLimit limit(clock);
        limit.setRate(1000);
        // Ten seconds of debt at 1,000 bytes/s.
        QFuture<void> waiting = limit.admit(10'000);
        clock.advance(1s);
        limit.release();
        QVERIFY(!waiting.isFinished());
        // At ten times the rate the rest (9,000 bytes) is paid within 0.9 s.
        limit.setRate(10'000);
        // 800 ms at the new rate pay 8,000 of the 9,000 bytes left; the 100 ms after them pay
        // exactly the last 1,000.
        clock.advance(800ms);
        limit.release();
        QVERIFY(!waiting.isFinished());
        clock.advance(100ms);
        limit.release();
        QVERIFY(waiting.isFinished());

        QFuture<void> again = limit.admit(1'000'000);
        QVERIFY(!again.isFinished());
        // Taking the limit away lets go what waits by itself, with no clock step and no release().
        limit.setRate(0);
        QVERIFY(again.isFinished());
    }

    void aCancelledTransferDoesNotWaitOutTheDebt()
    {
        ManualClock clock;
        SpeedLimit limit(clock);
        limit.setRate(1000);
        auto cancel = std::make_shared<TransferCancel>();
        QFuture<void> other = limit.admit(60'000);
        QFuture<void> cancelled = limit.admit(60'000, cancel);
        cancel->cancel();
        // 10 ms pay for 10 bytes of the 120,000 admitted, so it is the cancel and not the time
        // that frees the second report.
        clock.advance(10ms);
        limit.release();
        QVERIFY(cancelled.isFinished());
        QVERIFY(!other.isFinished());
        QCOMPARE(limit.waiting(), 1);
    }

    void aClockSetBackPaysForNothing()
    {
        ManualClock clock;
        SpeedLimit limit(clock);
        limit.setRate(1000);
        QFuture<void> waiting = limit.admit(2000);
        // This release() makes the limit see the earlier time. From there one second pays 1,000 of
        // the 2,000 bytes and the next one the rest: the lost hour is neither added to the debt
        // nor waited out.
        clock.advance(-1h);
        limit.release();
        clock.advance(1s);
        limit.release();
        QVERIFY(!waiting.isFinished());
        clock.advance(1s);
        limit.release();
        QVERIFY(waiting.isFinished());
    }

    void theTimerLetsReportsGo()
    {
        SystemClock clock;
        SpeedLimit limit(clock);
        limit.setRate(100'000);
        QFuture<void> waiting = limit.admit(5000);
        QVERIFY(!waiting.isFinished());
        // 5,000 bytes at 100,000 a second take 50 ms. Nothing calls release() here; the macro runs
        // the event loop while it waits, so the limit's timer can fire.
        QTRY_VERIFY_WITH_TIMEOUT(waiting.isFinished(), 2000);
    }

    void stepsOfAResumedFileCountOneWindow()
    {
        quint64 last = 0;
        // step() keeps the count in `last` and gives the difference from the report before:
        // 131,072 - 65,536 on the second call.
        QCOMPARE(SpeedLimit::step(last, 65536), quint64(65536));
        QCOMPARE(SpeedLimit::step(last, 131072), quint64(65536));
        // A download going on after 1 GB it kept reports that first.
        last = 0;
        QCOMPARE(SpeedLimit::step(last, 1'000'065'536), SpeedLimit::largestStep);
        // The cap holds for the step given, not for `last`, which took the full 1,000,065,536;
        // otherwise this step would come out far too large.
        QCOMPARE(SpeedLimit::step(last, 1'000'131'072), quint64(65536));
        // A file begun again from nothing.
        QCOMPARE(SpeedLimit::step(last, 65536), quint64(0));
    }
};

QTEST_GUILESS_MAIN(tst_SpeedLimit)
#include "tst_SpeedLimit.moc"
