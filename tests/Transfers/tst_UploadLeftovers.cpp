#include "Services/UploadLeftovers.h"

#include <QTemporaryDir>
#include <QTest>
#include <thread>

// The file of what cut uploads left, as several tabs keep it: each tab's service has its own
// instance over the same file, each on its own thread.
class tst_UploadLeftovers : public QObject
{
    Q_OBJECT

private slots:
    void tabsNoteLeftoversAtOnceWithoutLosingAny();
};

void tst_UploadLeftovers::tabsNoteLeftoversAtOnceWithoutLosingAny()
{
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("leftovers.json"));
    UploadLeftovers first(file);
    UploadLeftovers second(file);
    constexpr int each = 150;
    const auto note = [](UploadLeftovers &leftovers, const QString &server) {
        for (int i = 0; i < each; ++i)
            leftovers.add(
                {server, QStringLiteral("/.tmp-%1").arg(i), QStringLiteral("/f%1").arg(i)});
    };
    std::thread one(note, std::ref(first), QStringLiteral("ana@web:22"));
    std::thread two(note, std::ref(second), QStringLiteral("luis@copias:2222"));
    one.join();
    two.join();
    QCOMPARE(UploadLeftovers(file).entries().size(), 2 * each);
}

QTEST_GUILESS_MAIN(tst_UploadLeftovers)
#include "tst_UploadLeftovers.moc"
