/*
 * Checks how remote paths are put together and cleaned as plain text, with no server involved.
 * Every result expected here starts at the root: a relative path is read from there, dots and
 * doubled slashes are resolved, and a climb above the root stops at it. join() keeps the blanks of
 * a name, while startFolder() strips those around its input.
 */
#include "Services/RemotePath.h"

#include <QTest>

class tst_RemotePath : public QObject
{
    Q_OBJECT

private slots:
    void join_data();
    void join();
    void startFolder_data();
    void startFolder();
    void parentOf_data();
    void parentOf();
};

void tst_RemotePath::join_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("path");
    QTest::newRow("root") << "/"
                          << "docs"
                          << "/docs";
    QTest::newRow("nested") << "/var/www"
                            << "index.html"
                            << "/var/www/index.html";
    QTest::newRow("trailing separator") << "/var/www/"
                                        << "a"
                                        << "/var/www/a";
    QTest::newRow("empty folder") << ""
                                  << "a"
                                  << "/a";
    // The name is resolved along with the folder, so a name of .. gives the parent: /a/b/.. is /a.
    QTest::newRow("parent") << "/a/b"
                            << ".."
                            << "/a";
    QTest::newRow("parent of root") << "/"
                                    << ".."
                                    << "/";
    QTest::newRow("dot") << "/a"
                         << "."
                         << "/a";
    QTest::newRow("relative folder") << "srv/data"
                                     << "x"
                                     << "/srv/data/x";
    // Read from the root this is /../a/b, and the step above the root is ignored rather than kept.
    QTest::newRow("relative folder's .. stops at the root") << "../a"
                                                            << "b"
                                                            << "/a/b";
    QTest::newRow("relative parent") << ".."
                                     << "x"
                                     << "/x";
    // join() resolves such a name instead of refusing it: /a/../../x ends at /x, outside the
    // folder. A listing drops names like this one, which dropsEntriesThatCannotBeJoined() checks.
    QTest::newRow("name climbing out") << "a"
                                       << "../../x"
                                       << "/x";
    QTest::newRow("tilde is a name") << "~"
                                     << "a"
                                     << "/~/a";
    // Blanks may be part of a remote name, so trimming them here would point at another file.
    QTest::newRow("blanks kept") << "/a"
                                 << " b "
                                 << "/a/ b ";
}

void tst_RemotePath::join()
{
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QFETCH(QString, path);
    QCOMPARE(RemotePath::join(folder, name), path);
}

void tst_RemotePath::startFolder_data()
{
    QTest::addColumn<QString>("initialPath");
    QTest::addColumn<QString>("folder");
    QTest::newRow("spaces around") << "  /srv/data/ \n"
                                   << "/srv/data";
    QTest::newRow("empty") << ""
                           << "/";
    QTest::newRow("only blanks") << "   \t"
                                 << "/";
    QTest::newRow("relative") << "srv/data"
                              << "/srv/data";
    // The parts resolve from left to right: the dot and the empty part vanish, c is undone by the
    // .. after it, and /a/b/d is left.
    QTest::newRow("dots and doubles") << "/a/./b//c/../d"
                                      << "/a/b/d";
    QTest::newRow("above root") << "/../.."
                                << "/";
    QTest::newRow("relative above root") << ".."
                                         << "/";
    QTest::newRow("relative, climbing first") << "../x"
                                              << "/x";
    // /a/../../b climbs once to the root and once beyond it, and the second step has no effect.
    QTest::newRow("relative, climbing later") << "a/../../b"
                                              << "/b";
    QTest::newRow("root") << "/"
                          << "/";
}

void tst_RemotePath::startFolder()
{
    QFETCH(QString, initialPath);
    QFETCH(QString, folder);
    QCOMPARE(RemotePath::startFolder(initialPath), folder);
}

void tst_RemotePath::parentOf_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("parent");
    QTest::newRow("nested") << "/home/u/a.txt"
                            << "/home/u";
    QTest::newRow("top level") << "/a.txt"
                               << "/";
    // A bare name is taken as lying in the root, so its parent is / and not an empty string.
    QTest::newRow("relative name") << "a.txt"
                                   << "/";
}

void tst_RemotePath::parentOf()
{
    QFETCH(QString, path);
    QFETCH(QString, parent);
    QCOMPARE(RemotePath::parentOf(path), parent);
}

QTEST_GUILESS_MAIN(tst_RemotePath)
#include "tst_RemotePath.moc"
