/*
 * Checks how the raw entries of an SFTP listing become items: who owns an entry, whether it is a
 * folder, which names are dropped, in what order the rest come and what path each gets. The owner
 * and folder tests call one function on one entry. The others build a list of DirEntry by hand,
 * pass it to RemoteListing::items and, where order matters, to sort, which changes the list in
 * place. The two sorting tests set the default locale first, a setting that belongs to the whole
 * process.
 */
#include "Services/RemoteListing.h"

#include <QTest>

class tst_RemoteListing : public QObject
{
    Q_OBJECT

private slots:
    void folderDetection_data();
    void folderDetection();
    void dropsEntriesThatCannotBeJoined();
    void ownersFromLongNames_data();
    void ownersFromLongNames();
    void sortOrder_data();
    void sortOrder();
    void largeFolderSortsAsASmallOne();
    void itemsShareTheFolderAndKeepTheirPaths_data();
    void itemsShareTheFolderAndKeepTheirPaths();
};

void tst_RemoteListing::ownersFromLongNames_data()
{
    QTest::addColumn<QString>("longName");
    QTest::addColumn<QString>("owner"); // empty: nothing read
    QTest::addColumn<QString>("group");
    QTest::newRow("OpenSSH") << "-rw-r--r--    1 ana      www-data     1234 Jan  1 00:00 a b.txt"
                             << "ana"
                             << "www-data";
    QTest::newRow("numbers where the server knows no names")
        << "drwxr-xr-x    2 1001     1001         4096 Dec 18 07:40 docs"
        << "1001"
        << "1001";
    // Blanks alone part the fields: the escape character and the line break sit inside the owner,
    // and each turns into a blank, giving "ana [2J root". The right-to-left override inside the
    // group becomes a blank too, so it cannot turn round the text shown after it.
    QTest::newRow("control and direction characters")
        << QString("-rw-r--r-- 1 ana\x1b[2J\nroot web") + QChar(0x202E) + "exe 9 Jan 1 2024 a"
        << "ana [2J root"
        << "web exe";
    QTest::newRow("too few fields") << "-rw-r--r-- 1 ana"
                                    << ""
                                    << "";
    // The first field has to look like a mode; otherwise ana and web would be taken for owner and
    // group out of a line of another shape.
    QTest::newRow("not a mode first") << "a.txt 1 ana web 3 Jan 1 a.txt"
                                      << ""
                                      << "";
    QTest::newRow("empty") << ""
                           << ""
                           << "";
}

void tst_RemoteListing::ownersFromLongNames()
{
    QFETCH(QString, longName);
    QFETCH(QString, owner);
    QFETCH(QString, group);
    const auto read = RemoteListing::ownerAndGroup(longName);
    QCOMPARE(read.has_value(), !owner.isEmpty());
    if (read)
        QCOMPARE(*read, std::pair(owner, group));
}

void tst_RemoteListing::folderDetection_data()
{
    QTest::addColumn<std::optional<quint32>>("permissions");
    QTest::addColumn<QString>("longName");
    QTest::addColumn<bool>("folder");
    const std::optional<quint32> none;
    // Permissions are octal with the file type in the high bits, as in POSIX: 0040000 is a folder,
    // 0100000 a plain file and 0120000 a symbolic link. With the folder type set, an empty long
    // name does not matter.
    QTest::newRow("folder permissions") << std::optional<quint32>(0040755) << "" << true;
    QTest::newRow("file permissions, plain long name")
        << std::optional<quint32>(0100644) << "-rw-r--r--" << false;
    // The long name decides whenever the permissions do not say folder.
    QTest::newRow("file permissions, folder long name")
        << std::optional<quint32>(0100644) << "drwx" << true;
    QTest::newRow("permissions without type bits")
        << std::optional<quint32>(0755) << "drwxr-xr-x 2 u u 4096 Jan 1 docs" << true;
    QTest::newRow("symlink, folder long name")
        << std::optional<quint32>(0120777) << "drwxr-xr-x" << true;
    QTest::newRow("long name only") << none << "drwxr-xr-x 2 u u 4096 Jan 1 docs" << true;
    QTest::newRow("symlink to a folder")
        << std::optional<quint32>(0120777) << "lrwxrwxrwx" << false;
    QTest::newRow("neither") << none << "" << false;
    QTest::newRow("file long name") << none << "-rw-r--r-- 1 u u 3 Jan 1 a" << false;
}

void tst_RemoteListing::folderDetection()
{
    QFETCH(std::optional<quint32>, permissions);
    QFETCH(QString, longName);
    QFETCH(bool, folder);
    DirEntry entry{QStringLiteral("x"), longName, std::nullopt, permissions, std::nullopt};
    QCOMPARE(RemoteListing::isDirectory(entry), folder);
}

void tst_RemoteListing::dropsEntriesThatCannotBeJoined()
{
    // Seven entries go in and two come out: the dot entries, the empty name and the two names
    // holding a slash are dropped.
    const QList<DirEntry> entries{
        {QStringLiteral("."), {}, {}, 0040755, {}},
        {QStringLiteral(".."), {}, {}, 0040755, {}},
        {QString(), {}, {}, 0100644, {}},
        // Joined, this would name /etc/passwd instead of an entry of the folder.
        {QStringLiteral("../../etc/passwd"), {}, 7, 0100644, {}},
        {QStringLiteral("a/b"), {}, {}, 0100644, {}},
        {QStringLiteral(".profile"), {}, 12, 0100644, 1700000000},
        {QStringLiteral("docs"), {}, {}, 0040755, {}},
    };
    QList<RemoteItem> items = RemoteListing::items(QStringLiteral("/home/u"), entries);
    RemoteListing::sort(items);
    QCOMPARE(items.size(), 2);
    QCOMPARE(items.at(0).path(), QStringLiteral("/home/u/docs"));
    QVERIFY(items.at(0).isDirectory);
    // docs came without size and time, and both stay unset instead of turning into zero.
    QCOMPARE(items.at(0).size(), std::nullopt);
    QCOMPARE(items.at(1).name, QStringLiteral(".profile"));
    QCOMPARE(items.at(1).size(), std::optional<quint64>(12));
    QCOMPARE(items.at(1).modificationDate()->toSecsSinceEpoch(), 1700000000);
    QCOMPARE(items.at(0).modificationDate(), std::nullopt);
}

void tst_RemoteListing::sortOrder_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("expected");
    const QStringList mixed{"B", "a", "file10", "file2"};
    const QStringList expected{"z", "a", "B", "file2", "file10"};
    // The same result is asked of three locales: case does not part a from B, and digits compare
    // as numbers, so file2 precedes file10. The z in front is the folder that sortOrder() adds.
    for (const char *locale : {"C", "es_ES", "en_US"})
        QTest::addRow("%s", locale) << locale << mixed << expected;
    // Equal names under the collator keep the server's order.
    QTest::newRow("stable") << "es_ES" << QStringList{"Ab", "ab", "aB"}
                            << QStringList{"z", "Ab", "ab", "aB"};
    // A server's order that takes long cycles to put right: every name must land once.
    QStringList shuffled;
    QStringList inOrder{"z"};
    for (int i = 0; i < 400; ++i) {
        // 263 shares no factor with 400, so i * 263 % 400 hits each number from 0 to 399 once:
        // n000, n263, n126 and so on.
        shuffled << QStringLiteral("n%1").arg((i * 263) % 400, 3, 10, QChar(u'0'));
        inOrder << QStringLiteral("n%1").arg(i, 3, 10, QChar(u'0'));
    }
    QTest::newRow("long cycles") << "C" << shuffled << inOrder;
}

void tst_RemoteListing::sortOrder()
{
    QFETCH(QString, locale);
    QFETCH(QStringList, files);
    QFETCH(QStringList, expected);
    QLocale::setDefault(QLocale(locale));
    QList<DirEntry> entries;
    for (const QString &name : files)
        entries.append({name, {}, {}, 0100644, {}});
    // The folder goes in second, after the first file, so it has to move to reach the front.
    entries.insert(1, {QStringLiteral("z"), {}, {}, 0040755, {}});
    QList<RemoteItem> items = RemoteListing::items(QStringLiteral("/"), entries);
    RemoteListing::sort(items);
    QStringList names;
    for (const RemoteItem &item : items)
        names << item.name;
    QCOMPARE(names, expected);
    QLocale::setDefault(QLocale::system());
}

// Thousands of names are sorted in runs that are then merged: folders from any run come
// first, numbers keep their numeric order, and names equal under the collator keep the
// server's order even when they fall in different runs.
void tst_RemoteListing::largeFolderSortsAsASmallOne()
{
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    constexpr int count = 6000;
    QList<DirEntry> entries;
    for (int k = 0; k < count; ++k) {
        // 7919 and 6000 share no factor, so each number comes up once, out of order: 0, 1919,
        // 3838. Multiples of ten become folders, 600 of them, and the other 5400 become files.
        const int i = (k * 7919) % count;
        if (i % 10 == 0)
            entries.append({QStringLiteral("dir%1").arg(i), {}, {}, 0040755, {}});
        else
            entries.append({QStringLiteral("n%1").arg(i), {}, {}, 0100644, {}});
    }
    // Namesakes but for case, sent well after their lower-case twins.
    for (int k = 0; k < count; ++k)
        if (const int i = (k * 7) % count; i % 10 != 0 && i % 3 == 0)
            entries.append({QStringLiteral("N%1").arg(i), {}, {}, 0100644, {}});
    // The expected list is built in plain numeric order: dir0, dir10 and on, then n1, n2, n3, N3,
    // n4. N3 follows n3 because the upper-case names were all sent after the lower-case ones.
    QStringList expected;
    for (int i = 0; i < count; i += 10)
        expected << QStringLiteral("dir%1").arg(i);
    for (int i = 0; i < count; ++i) {
        if (i % 10 == 0)
            continue;
        expected << QStringLiteral("n%1").arg(i);
        if (i % 3 == 0)
            expected << QStringLiteral("N%1").arg(i);
    }

    QList<RemoteItem> items = RemoteListing::items(QStringLiteral("/srv"), entries);
    RemoteListing::sort(items);
    // Restored ahead of the comparisons, because a failing QCOMPARE leaves the function at once.
    QLocale::setDefault(QLocale::system());
    QStringList names;
    for (const RemoteItem &item : items) {
        names << item.name;
        QCOMPARE(item.path(), QStringLiteral("/srv/") + item.name);
    }
    QCOMPARE(names, expected);
}

void tst_RemoteListing::itemsShareTheFolderAndKeepTheirPaths_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("path");
    QTest::newRow("root") << "/"
                          << "/a b";
    QTest::newRow("nested") << "/srv/www"
                            << "/srv/www/a b";
    QTest::newRow("spelt loosely") << "/srv//www/./old/../"
                                   << "/srv/www/a b";
    QTest::newRow("relative") << "srv"
                              << "/srv/a b";
}

// A listed item's path is its folder's and its name, and it is the same item as one made
// with that whole path, so that the selection and the queue find it again.
void tst_RemoteListing::itemsShareTheFolderAndKeepTheirPaths()
{
    QFETCH(QString, folder);
    QFETCH(QString, path);
    const QList<RemoteItem> items =
        RemoteListing::items(folder, {{QStringLiteral("a b"), {}, 0, 0100644, 1700000000},
                                      {QStringLiteral("c"), {}, {}, 0100644, {}}});
    QCOMPARE(items.size(), 2);
    const RemoteItem &listed = items.first();
    QCOMPARE(listed.path(), path);
    // A size of none is not an unknown size.
    QCOMPARE(listed.size(), std::optional<quint64>(0));
    QCOMPARE(items.at(1).size(), std::nullopt);
    const RemoteItem made(QStringLiteral("a b"), path, false, 0,
                          QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));
    QCOMPARE(listed, made);
    // Equal items must hash alike, or a QSet or QHash would miss the listed item when asked with
    // the made one.
    QCOMPARE(qHash(listed), qHash(made));

    // Changing the path of a copy must leave the listed item as it was, even though items of one
    // listing share their folder.
    RemoteItem moved = listed;
    moved.setPath(path + QStringLiteral(".bak"));
    QCOMPARE(moved.path(), path + QStringLiteral(".bak"));
    QCOMPARE(listed.path(), path);
}

QTEST_GUILESS_MAIN(tst_RemoteListing)
#include "tst_RemoteListing.moc"
