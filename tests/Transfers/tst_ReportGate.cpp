#include "Transfers/ReportGate.h"
#include "Transfers/SpeedLimit.h"

#include <QPromise>
#include <QTest>
#include <deque>
#include <memory>

// What lanes bring in while a report is held is told afterwards a window at a time, so that the
// speed limit, which takes a larger step for what a resumed file had, counts all of it.
class tst_ReportGate : public QObject
{
    Q_OBJECT

private slots:
    void heldBytesAreToldAWindowAtATime();
};

void tst_ReportGate::heldBytesAreToldAWindowAtATime()
{
    constexpr quint64 window = SpeedLimit::largestStep;
    std::vector<quint64> told;
    std::deque<std::shared_ptr<QPromise<void>>> held;
    ReportGate gate([&](quint64 completed, std::optional<quint64>) {
        told.push_back(completed);
        auto promise = std::make_shared<QPromise<void>>();
        promise->start();
        held.push_back(promise);
        return promise->future();
    });
    bool resumed = false;

    // A resumed file's first report goes whole.
    gate.report(3 * window, 100 * window);
    QVERIFY(gate.isHolding());
    QVERIFY(gate.parkUntilReported([&] { resumed = true; }));
    // Four lanes' windows come in while it is held.
    gate.report(3 * window + window / 2, 100 * window);
    gate.report(5 * window + 7, 100 * window);
    QCOMPARE(told, std::vector<quint64>{3 * window});
    while (!held.empty()) {
        const std::shared_ptr<QPromise<void>> promise = held.front();
        held.pop_front();
        QVERIFY(!resumed);
        promise->finish();
    }
    QCOMPARE(told, (std::vector<quint64>{3 * window, 4 * window, 5 * window, 5 * window + 7}));
    QVERIFY(resumed);
    QVERIFY(!gate.isHolding());
    QCOMPARE(gate.lastReported(), 5 * window + 7);
    QVERIFY(!gate.parkUntilReported([] {}));
}

QTEST_GUILESS_MAIN(tst_ReportGate)
#include "tst_ReportGate.moc"
