#include "Models/SyncSnapshot.h"

#include <QTest>

class tst_SyncSnapshot : public QObject
{
    Q_OBJECT

private slots:
    void keepsEveryEntry_data();
    void keepsEveryEntry();
    void refuses_data();
    void refuses();
};

namespace {

SyncSnapshot::Entry file(quint64 size, qint64 time, qint64 nanoseconds = 0)
{
    return {false, {size, time, nanoseconds}, {size, time, 0}};
}

} // namespace

void tst_SyncSnapshot::keepsEveryEntry_data()
{
    QTest::addColumn<SyncSnapshot>("snapshot");

    QTest::newRow("empty") << SyncSnapshot{};
    QTest::newRow("a file in step") << SyncSnapshot{{{"a.txt", file(12, 1798581481, 250)}}};
    SyncSnapshot sides{{{"a.txt", file(12, 1798581481)}}};
    // A server whose clock runs an hour ahead, and one that reports another size.
    sides.entries["a.txt"].remote = {12, 1798585081, 0};
    sides.entries.insert("b.txt", {false, {3, 100, 0}, {4, 100, 0}});
    sides.entries.insert("c.txt", {false, {0, -5, 0}, {0, 0, 0}});
    sides.entries.insert("empty", {false, {0, 0, 0}, {0, 0, 0}});
    QTest::newRow("sides that differ") << sides;
    QTest::newRow("folders and what they hold")
        << SyncSnapshot{{{"css", {true, {}, {}}},
                         {"css/site.css", file(5, 7)},
                         {"css/img", {true, {0, 9, 1}, {4096, 9, 0}}},
                         {"css/img/a.png", file(1, 2)},
                         {"css-old/site.css", file(3, 4)},
                         {"cs", file(6, 6)}}};
    QTest::newRow("names beyond ASCII") << SyncSnapshot{{{"fotos/año/ñu.jpg", file(1, 1)},
                                                         {"fotos/año/ñandú.jpg", file(2, 2)},
                                                         {"fotos/🙂/🙃.png", file(3, 3)},
                                                         {"fotos/🙂/🙂.png", file(4, 4)}}};
    QTest::newRow("names JSON escapes")
        << SyncSnapshot{{{"a \"b\"/c\\d", file(1, 1)},
                         {QStringLiteral("tab\there\nline"), file(2, 2)},
                         {QStringLiteral("raw") + QChar(0xDC80) + QChar(0xDCFF), file(3, 3)}}};
    QTest::newRow("times at the ends of the range") << SyncSnapshot{
        {{"a", {false, {1, INT64_MIN, 0}, {1, INT64_MAX, 0}}},
         {"b", {false, {quint64(INT64_MAX), INT64_MAX, 999999999}, {0, INT64_MIN, 0}}}}};
}

void tst_SyncSnapshot::keepsEveryEntry()
{
    QFETCH(SyncSnapshot, snapshot);
    const auto back = SyncSnapshot::fromJson(snapshot.toJson());
    QVERIFY(back);
    QCOMPARE(back->entries.keys().size(), snapshot.entries.size());
    for (auto it = snapshot.entries.cbegin(); it != snapshot.entries.cend(); ++it) {
        QVERIFY2(back->entries.contains(it.key()), qPrintable(it.key()));
        QVERIFY2(back->entries.value(it.key()) == it.value(), qPrintable(it.key()));
    }
}

void tst_SyncSnapshot::refuses_data()
{
    QTest::addColumn<QByteArray>("json");

    QTest::newRow("not JSON") << QByteArray("{\"snapshot\":1,");
    QTest::newRow("an array") << QByteArray("[]");
    QTest::newRow("another format") << QByteArray(R"({"snapshot":2,"entries":[]})");
    QTest::newRow("no entries") << QByteArray(R"({"snapshot":1})");
    QTest::newRow("an entry not a list") << QByteArray(R"({"snapshot":1,"entries":[{}]})");
    QTest::newRow("shared beyond the entry before")
        << QByteArray(R"({"snapshot":1,"entries":[[3,"a.txt"]]})");
    QTest::newRow("a negative size") << QByteArray(R"({"snapshot":1,"entries":[[0,"a",-1,5]]})");
    QTest::newRow("a fractional time") << QByteArray(R"({"snapshot":1,"entries":[[0,"a",1,5.5]]})");
    QTest::newRow("nanoseconds of more than a second")
        << QByteArray(R"({"snapshot":1,"entries":[[0,"a",1,5,1000000000]]})");
    QTest::newRow("an empty path") << QByteArray(R"({"snapshot":1,"entries":[[0,""]]})");
    QTest::newRow("a path from the root")
        << QByteArray(R"({"snapshot":1,"entries":[[0,"/etc/passwd"]]})");
    QTest::newRow("too many numbers")
        << QByteArray(R"({"snapshot":1,"entries":[[0,"a",1,2,3,4,5,6]]})");
}

void tst_SyncSnapshot::refuses()
{
    QFETCH(QByteArray, json);
    QVERIFY(!SyncSnapshot::fromJson(json));
}

QTEST_GUILESS_MAIN(tst_SyncSnapshot)
#include "tst_SyncSnapshot.moc"
