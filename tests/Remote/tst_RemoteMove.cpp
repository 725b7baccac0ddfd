/*
 * Checks SFTPService::move against a real server: a small tree is laid out on its disk, entries
 * are moved over SFTP, and the whole tree is compared afterwards. init() gives each test or row a
 * new service; makeTree() builds the starting tree and notes its folder, which cleanup() deletes
 * once the service is gone. Trees are lists of relative paths, with "/" at the end of a folder and
 * "=contents" after a file. One test covers a plain move, the other runs a table of name clashes
 * and odd targets, in which a refused move must leave the tree as it was.
 */
#include "Remote/SFTPService.h"
#include "Services/Libssh/LibsshClient.h"
#include "Support/Await.h"
#include "Support/DiskTree.h"
#include "Support/TestServer.h"

#include <QTemporaryDir>
#include <QTest>

// Moving entries between folders of a real OpenSSH server, the trees compared on its disk.
class tst_RemoteMove : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void movesTreesByRenaming();
    void namesakes_data();
    void namesakes();

private:
    // A folder of the server's user holding `tree`, removed after the test.
    QString makeTree(const TestServer &server, const QStringList &tree);
    static RemoteItem entry(const QString &path, bool folder);

    LibsshClientFactory m_factory;
    std::unique_ptr<QTemporaryDir> m_local;
    std::unique_ptr<SFTPService> m_service;
    // Filled by makeTree() and emptied by cleanup(), so a test that stops at a failed check still
    // has its folders removed.
    QStringList m_folders;
};

void tst_RemoteMove::init()
{
    m_local = std::make_unique<QTemporaryDir>();
    m_service =
        std::make_unique<SFTPService>(m_factory, m_local->filePath(QStringLiteral("known_hosts")));
}

void tst_RemoteMove::cleanup()
{
    m_service.reset();
    for (const QString &folder : std::as_const(m_folders))
        QDir(folder).removeRecursively();
    m_folders.clear();
}

QString tst_RemoteMove::makeTree(const TestServer &server, const QStringList &tree)
{
    m_folders << DiskTree::make(server.home, server.user, tree);
    return m_folders.last();
}

namespace {
// Gives an empty text for success, so error() is only asked of a failed outcome. In namesakes()
// this also makes an unexpected success fail, because an empty text does not contain the expected
// message.
QString failure(const Outcome<void> &outcome)
{
    return outcome ? QString() : outcome.error().description();
}
} // namespace

// The name is what follows the last "/", so the path must not end in one: "/t/f" gives "f", but
// "/t/f/" would give an empty name.
RemoteItem tst_RemoteMove::entry(const QString &path, bool folder)
{
    return RemoteItem{path.section(u'/', -1), path, folder, {}, {}};
}

void tst_RemoteMove::movesTreesByRenaming()
{
    REQUIRE_TEST_SERVER(server);
    const QString top = makeTree(server, {"fotos/a.jpg=A", "fotos/viaje/b.jpg=B", "fotos/vacía/",
                                          "notas.txt=N", "destino/otra.txt=O"});
    auto connected = m_service->connect(server.profile(), server.password);
    QVERIFY(awaitFinished(connected, 40000));
    QVERIFY(connected.result().ok());

    auto moved = m_service->move({entry(top + "/fotos", true), entry(top + "/notas.txt", false)},
                                 top + "/destino/");
    QVERIFY(awaitFinished(moved, 20000));
    QVERIFY2(moved.result().ok(), qPrintable(failure(moved.result())));
    // The order counts, and both ends of the move show: the empty folder came along, otra.txt
    // stayed where it was, and neither fotos/ nor notas.txt is left at the top.
    QCOMPARE(DiskTree::of(top), (QStringList{"destino/", "destino/fotos/", "destino/fotos/a.jpg=A",
                                             "destino/fotos/vacía/", "destino/fotos/viaje/",
                                             "destino/fotos/viaje/b.jpg=B", "destino/notas.txt=N",
                                             "destino/otra.txt=O"}));
}

void tst_RemoteMove::namesakes_data()
{
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QStringList>("moved"); // a trailing "/" for a folder
    QTest::addColumn<QString>("into");
    QTest::addColumn<QStringList>("replacing");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QString>("error"); // empty when it succeeds

    const QStringList fileMeetsFile{"a.txt=nuevo", "d/a.txt=viejo"};
    QTest::newRow("a file replaces its namesake when asked")
        << fileMeetsFile << QStringList{"a.txt"} << "d" << QStringList{"a.txt"}
        << QStringList{"d/", "d/a.txt=nuevo"} << QString();
    QTest::newRow("a namesake not to replace is refused, nothing moves")
        << fileMeetsFile << QStringList{"a.txt"} << "d" << QStringList{}
        << QStringList{"a.txt=nuevo", "d/", "d/a.txt=viejo"} << "Ya existe «a.txt»";
    // Listing "f" alone covers what lies under it: uno with 1n takes the place of 1v without being
    // listed itself, while queda and sub/otro, which only the target has, stay.
    QTest::newRow("a folder merges into its namesake, recursively")
        << QStringList{"f/uno=1n",   "f/sub/dos=2n", "f/sub/hondo/tres=3",
                       "d/f/uno=1v", "d/f/queda=q",  "d/f/sub/otro=o"}
        << QStringList{"f/"} << "d" << QStringList{"f"}
        << QStringList{"d/",
                       "d/f/",
                       "d/f/queda=q",
                       "d/f/sub/",
                       "d/f/sub/dos=2n",
                       "d/f/sub/hondo/",
                       "d/f/sub/hondo/tres=3",
                       "d/f/sub/otro=o",
                       "d/f/uno=1n"}
        << QString();
    QTest::newRow("a file never takes a folder's place")
        << QStringList{"x=archivo", "d/x/dentro=1"} << QStringList{"x"} << "d" << QStringList{"x"}
        << QStringList{"d/", "d/x/", "d/x/dentro=1", "x=archivo"} << "es una carpeta en el destino";
    QTest::newRow("a folder never takes a file's place, even inside a merge")
        << QStringList{"f/x/dentro=1", "d/f/x=archivo"} << QStringList{"f/"} << "d"
        << QStringList{"f"}
        << QStringList{"d/", "d/f/", "d/f/x=archivo", "f/", "f/x/", "f/x/dentro=1"}
        << "es un archivo en el destino";
    QTest::newRow("a folder into one of its own subfolders is refused")
        << QStringList{"f/sub/uno=1"} << QStringList{"f/"} << "f/sub" << QStringList{}
        << QStringList{"f/", "f/sub/", "f/sub/uno=1"} << "dentro de sí misma";
    // Nothing is listed for replacing and yet it succeeds: f/uno does not count as its own
    // namesake.
    QTest::newRow("into the folder it is in, nothing happens")
        << QStringList{"f/uno=1"} << QStringList{"f/uno"} << "f" << QStringList{}
        << QStringList{"f/", "f/uno=1"} << QString();
}

void tst_RemoteMove::namesakes()
{
    QFETCH(QStringList, tree);
    QFETCH(QStringList, moved);
    QFETCH(QString, into);
    QFETCH(QStringList, replacing);
    QFETCH(QStringList, after);
    QFETCH(QString, error);
    REQUIRE_TEST_SERVER(server);
    const QString top = makeTree(server, tree);
    auto connected = m_service->connect(server.profile(), server.password);
    QVERIFY(awaitFinished(connected, 40000));
    QVERIFY(connected.result().ok());

    QList<RemoteItem> items;
    // The trailing "/" only marks the kind and is cut before entry() takes the name: "f/" becomes
    // top/f as a folder, "a.txt" stays whole as a file.
    for (const QString &path : moved)
        items << entry(top + u'/' + path.chopped(path.endsWith(u'/') ? 1 : 0), path.endsWith(u'/'));
    // These are the full paths of the entries being moved, not of the namesakes they would
    // replace: top/a.txt, not top/d/a.txt.
    QSet<QString> replaced;
    for (const QString &path : replacing)
        replaced << top + u'/' + path;
    auto done = m_service->move(items, top + u'/' + into, replaced);
    QVERIFY(awaitFinished(done, 20000));
    // Any text contains the empty one, so the success rows need a check of their own: contains()
    // would let every failure through.
    if (error.isEmpty())
        QVERIFY2(done.result().ok(), qPrintable(failure(done.result())));
    else
        QVERIFY2(failure(done.result()).contains(error), qPrintable(failure(done.result())));
    QCOMPARE(DiskTree::of(top), after);
}

QTEST_GUILESS_MAIN(tst_RemoteMove)
#include "tst_RemoteMove.moc"
