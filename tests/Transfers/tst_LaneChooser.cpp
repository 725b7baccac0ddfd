#include "Transfers/LaneChooser.h"

#include <QTest>

// Which lane each file of a folder job goes on: the one with fewest files in flight that has
// room, never one that died or is in doubt.
class tst_LaneChooser : public QObject
{
    Q_OBJECT

private slots:
    void filesGoWhereThereIsRoom_data();
    void filesGoWhereThereIsRoom();
    void aFileEndedMakesRoom();

private:
    static constexpr qsizetype files = 16;
    static constexpr quint64 bytes = 8 * 1024 * 1024;
    static std::vector<Lane> lanes(int count);
};

std::vector<Lane> tst_LaneChooser::lanes(int count)
{
    std::vector<Lane> made;
    for (int channel = 0; channel < count; ++channel)
        made.emplace_back(std::shared_ptr<ServiceConnection>(), channel);
    return made;
}

void tst_LaneChooser::filesGoWhereThereIsRoom_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<quint64>("weight");
    QTest::addColumn<QList<int>>("lost");
    QTest::addColumn<QList<int>>("doubted");
    // The lane each file in turn is started on; -1 where none takes it.
    QTest::addColumn<QList<int>>("chosen");
    constexpr quint64 small = 4096;
    constexpr quint64 window = 4 * 1024 * 1024;
    QTest::newRow("small files take turns")
        << 4 << small << QList<int>() << QList<int>() << QList<int>{0, 1, 2, 3, 0, 1, 2, 3, 0};
    QList<int> sixteen(16, 0);
    QTest::newRow("sixteen at most on a lane")
        << 1 << small << QList<int>() << QList<int>() << (sixteen << -1);
    QTest::newRow("8 MiB at most on a lane")
        << 2 << window << QList<int>() << QList<int>() << QList<int>{0, 1, 0, 1, -1};
    QTest::newRow("a lane with nothing takes a file larger than that")
        << 2 << 16 * window << QList<int>() << QList<int>() << QList<int>{0, 1, -1};
    QTest::newRow("a lost lane and one in doubt take nothing")
        << 3 << window << QList<int>{0} << QList<int>{2} << QList<int>{1, 1, -1};
    QTest::newRow("every lane lost")
        << 2 << small << QList<int>{0, 1} << QList<int>() << QList<int>{-1};
}

void tst_LaneChooser::filesGoWhereThereIsRoom()
{
    QFETCH(int, count);
    QFETCH(quint64, weight);
    QFETCH(QList<int>, lost);
    QFETCH(QList<int>, doubted);
    QFETCH(QList<int>, chosen);
    LaneChooser chooser(lanes(count), files, bytes);
    for (const int lane : lost)
        chooser.lose(lane);
    for (const int lane : doubted)
        chooser.doubt(lane);
    QList<int> got;
    for (qsizetype i = 0; i < chosen.size(); ++i) {
        const std::optional<qsizetype> lane = chooser.choose(weight);
        got << (lane ? int(*lane) : -1);
        if (lane)
            chooser.started(*lane, weight);
    }
    QCOMPARE(got, chosen);
    QCOMPARE(chooser.firstLive().has_value(), lost.size() < count);
}

// A lane full in bytes takes the next file once one of its own ended; a lane trusted again
// after a doubt takes files again.
void tst_LaneChooser::aFileEndedMakesRoom()
{
    constexpr quint64 window = 4 * 1024 * 1024;
    LaneChooser chooser(lanes(2), files, bytes);
    for (const qsizetype lane : {0, 1, 0, 1})
        chooser.started(lane, window);
    QVERIFY(!chooser.choose(window));
    chooser.ended(1, window);
    QVERIFY(chooser.choose(window) == 1);
    chooser.doubt(1);
    QVERIFY(!chooser.choose(window));
    chooser.trust(1);
    QVERIFY(chooser.choose(window) == 1);
}

QTEST_GUILESS_MAIN(tst_LaneChooser)
#include "tst_LaneChooser.moc"
