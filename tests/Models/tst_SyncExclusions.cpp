#include "Models/SyncExclusions.h"

#include <QTest>

class tst_SyncExclusions : public QObject
{
    Q_OBJECT

private slots:
    void excludes_data();
    void excludes();
    void invalid();
};

void tst_SyncExclusions::excludes_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("folder");
    QTest::addColumn<bool>("excluded");

    // A name in any folder.
    QTest::newRow("suffix at the top") << "*.tmp"
                                       << "a.tmp" << false << true;
    QTest::newRow("suffix deep down") << "*.tmp"
                                      << "x/y/a.tmp" << false << true;
    QTest::newRow("suffix matches a folder too") << "*.tmp"
                                                 << "x/old.tmp" << true << true;
    QTest::newRow("suffix needs the whole name") << "*.tmp"
                                                 << "a.tmp.txt" << false << false;
    QTest::newRow("literal name anywhere") << "Thumbs.db"
                                           << "fotos/Thumbs.db" << false << true;
    QTest::newRow("a name is not a folder above") << "Thumbs.db"
                                                  << "Thumbs.db/a" << false << false;
    QTest::newRow("case counts") << "*.tmp"
                                 << "A.TMP" << false << false;
    QTest::newRow("question mark one character") << "?.log"
                                                 << "a.log" << false << true;
    QTest::newRow("question mark not two") << "?.log"
                                           << "ab.log" << false << false;
    QTest::newRow("star in the middle") << "a*b*c"
                                        << "axxbyyc" << false << true;
    QTest::newRow("star in the middle, backtracking") << "a*bc"
                                                      << "abcbcxbc" << false << true;
    QTest::newRow("star alone") << "*"
                                << "anything" << false << true;
    QTest::newRow("brackets are literal") << "[ab].txt"
                                          << "a.txt" << false << false;
    QTest::newRow("brackets literal match") << "[ab].txt"
                                            << "x/[ab].txt" << false << true;
    QTest::newRow("blanks around dropped") << "  *.tmp "
                                           << "a.tmp" << false << true;
    // Folders only.
    QTest::newRow("folder pattern on a folder") << ".git/"
                                                << "src/.git" << true << true;
    QTest::newRow("folder pattern spares a file") << ".git/"
                                                  << ".git" << false << false;
    QTest::newRow("node_modules at the top") << "node_modules/"
                                             << "node_modules" << true << true;
    // Paths from the pair's folder.
    QTest::newRow("path of a folder") << "build/out/"
                                      << "build/out" << true << true;
    QTest::newRow("path only from the top") << "build/out/"
                                            << "x/build/out" << true << false;
    QTest::newRow("path with a star") << "docs/*.pdf"
                                      << "docs/a.pdf" << false << true;
    QTest::newRow("star never crosses a slash") << "docs/*.pdf"
                                                << "docs/x/a.pdf" << false << false;
    QTest::newRow("question mark never a slash") << "a?b"
                                                 << "a/b" << false << false;
    QTest::newRow("star across a name then a slash") << "*/cache"
                                                     << "app/cache" << true << true;
    QTest::newRow("star does not take two folders") << "*/cache"
                                                    << "a/b/cache" << true << false;
    QTest::newRow("leading slash anchors") << "/tmp"
                                           << "tmp" << true << true;
    QTest::newRow("leading slash only at the top") << "/tmp"
                                                   << "x/tmp" << true << false;
    QTest::newRow("a meaningless pattern excludes nothing") << "/"
                                                            << "a" << false << false;
}

void tst_SyncExclusions::excludes()
{
    QFETCH(QString, pattern);
    QFETCH(QString, path);
    QFETCH(bool, folder);
    QFETCH(bool, excluded);
    QCOMPARE(SyncExclusions({pattern}).excludes(path, folder), excluded);
    // Other patterns beside it change nothing.
    QCOMPARE(SyncExclusions({QStringLiteral("zzz"), pattern, QStringLiteral("yyy/")})
                 .excludes(path, folder),
             excluded);
}

void tst_SyncExclusions::invalid()
{
    const QStringList patterns{"*.tmp", "",         "  ",    "/",       "//",         "a//b",
                               "./x",   "src/../x", ".git/", "/build/", "docs/*.pdf", "."};
    QCOMPARE(SyncExclusions::invalid(patterns),
             (QStringList{"", "  ", "/", "//", "a//b", "./x", "src/../x", "."}));
    QCOMPARE(SyncExclusions(patterns).patterns(), patterns);
}

QTEST_GUILESS_MAIN(tst_SyncExclusions)
#include "tst_SyncExclusions.moc"
