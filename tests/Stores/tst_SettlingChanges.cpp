#include "Stores/SettlingChanges.h"

#include <QTest>

using namespace std::chrono_literals;

namespace {

const SettlingChanges::TimePoint start{std::chrono::hours(24 * 365 * 50)};

SettlingChanges::TimePoint at(int milliseconds)
{
    return start + std::chrono::milliseconds(milliseconds);
}

// "a" a file, "b" the same file a few nanoseconds later (a change within its second), "c" the
// same with one byte more, "d" a folder, "-" nothing there.
SettlingChanges::Found state(const QString &name)
{
    if (name == "-")
        return std::nullopt;
    SyncEntry entry;
    entry.path = QStringLiteral("f");
    entry.kind = name == "d" ? SyncEntry::Kind::folder : SyncEntry::Kind::file;
    if (entry.kind == SyncEntry::Kind::file)
        entry.size = name == "c" ? 2 : 1;
    entry.modificationTime = 1700000000;
    entry.nanoseconds = name == "b" ? 5 : 0;
    return entry;
}

} // namespace

// The wait of a changed path before it goes, with the times given: a path settles once a look
// finds it as the look before, `stable` (1.2 s here) after its last change.
class tst_SettlingChanges : public QObject
{
    Q_OBJECT

private slots:
    void settles_data();
    void settles();
    void dueAndNext();
};

void tst_SettlingChanges::settles_data()
{
    // Steps on one path: "change T" (an event at T ms), "look T S" (a look begun at T found
    // state S), the look expected to settle it ending in " settled".
    QTest::addColumn<QStringList>("steps");
    QTest::newRow("the same for the whole wait")
        << QStringList{"change 0", "look 10 a", "look 1209 a", "look 1210 a settled"};
    QTest::newRow("changed at the end of the wait: waits again") << QStringList{
        "change 0", "look 10 a", "look 1210 c", "look 2409 c", "look 2410 c settled"};
    QTest::newRow("nanoseconds count")
        << QStringList{"change 0", "look 10 a", "look 1210 b", "look 2410 b settled"};
    QTest::newRow("an event restarts the wait")
        << QStringList{"change 0",    "look 10 a",   "change 1000",
                       "look 1010 a", "look 1300 a", "look 2200 a settled"};
    QTest::newRow("a look begun before the latest event tells nothing")
        << QStringList{"change 0",    "look 10 a",   "change 1300",
                       "look 1250 a", "look 1300 a", "look 2500 a settled"};
    QTest::newRow("gone, and staying gone")
        << QStringList{"change 0", "look 5 -", "look 1205 - settled"};
    QTest::newRow("made again before the wait ended") << QStringList{
        "change 0", "look 5 -", "change 600", "look 610 a", "look 1800 a", "look 1810 a settled"};
    QTest::newRow("a folder") << QStringList{"change 0", "look 0 d", "look 1200 d settled"};
}

void tst_SettlingChanges::settles()
{
    QFETCH(QStringList, steps);
    SettlingChanges settling(1200ms);
    const QString path = QStringLiteral("f");
    for (const QString &step : steps) {
        const QStringList words = step.split(u' ');
        if (words[0] == "change") {
            settling.changed(path, at(words[1].toInt()));
            continue;
        }
        const bool settled = settling.looked(path, state(words[2]), at(words[1].toInt()));
        QVERIFY2(settled == (words.size() == 4), qPrintable(step));
        if (settled)
            QVERIFY(!settling.contains(path));
    }
    QVERIFY(settling.isEmpty());
}

void tst_SettlingChanges::dueAndNext()
{
    SettlingChanges settling(1200ms);
    QVERIFY(!settling.nextDue());
    settling.changed(QStringLiteral("a"), at(0));
    settling.changed(QStringLiteral("b"), at(100));
    // Changed: looked at at once.
    QCOMPARE(settling.due(at(100)), (QStringList{"a", "b"}));
    QCOMPARE(*settling.nextDue(), at(0));
    QVERIFY(!settling.looked(QStringLiteral("a"), state("a"), at(100)));
    QVERIFY(!settling.looked(QStringLiteral("b"), state("a"), at(100)));
    // Then not before their wait is over.
    QCOMPARE(settling.due(at(1299)), QStringList());
    QCOMPARE(*settling.nextDue(), at(1300));
    QCOMPARE(settling.due(at(1300)), (QStringList{"a", "b"}));
    // A new event makes it due at once again.
    settling.changed(QStringLiteral("b"), at(500));
    QCOMPARE(settling.due(at(500)), QStringList{"b"});
    QCOMPARE(*settling.nextDue(), at(500));
}

QTEST_GUILESS_MAIN(tst_SettlingChanges)
#include "tst_SettlingChanges.moc"
