/*
 * Runs whole comparisons against a real SSH server whose disk is also this machine's, so both
 * trees are written directly while the session reads the remote one over SFTP. connect() picks and
 * creates the remote folder, so it has to come before anything is written there and before
 * pairOf() copies the path. compare() then gives the remote tree to the server's user, starts the
 * session and waits for its plan or error. The tests check the plan's rows, skipped paths and
 * counts, and the steps reported on the way.
 */
#include "Remote/SFTPService.h"
#include "Services/Libssh/LibsshClient.h"
#include "Services/ServiceError.h"
#include "Services/TransferCancel.h"
#include "Stores/SyncSession.h"
#include "Support/Await.h"
#include "Support/TestServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// One comparison of a pair against the suite's OpenSSH server: trees written on both disks,
// read at the same time, compared by date and size or by contents, into the rows of the preview.
class tst_SyncSession : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void comparesTreesOnDisk_data();
    void comparesTreesOnDisk();
    void contentsAreDigestedOnBothSides();
    void aMissingFolderIsAnErrorNotDeletions_data();
    void aMissingFolderIsAnErrorNotDeletions();
    void aCancelEndsTheComparison();
    void aClosedTabAsksItsServiceForNothingMore();

private:
    // "a.txt=abc@100" a file with these bytes changed at second 100, "d/" a folder, "l->x" a
    // link to x.
    static void write(const QString &root, const QString &tree);
    // Hides QObject::connect within this class; a signal connection here would have to name
    // QObject explicitly.
    bool connect(const TestServer &server);
    SyncPair pairOf(SyncDirection direction, bool deleteExtra, bool contents) const;
    Outcome<SyncPlan> compare(const SyncPair &pair, QStringList *steps = nullptr,
                              std::shared_ptr<const TransferCancel> cancel = {});

    // Declared before m_service, which is built with it, so it is destroyed after it.
    LibsshClientFactory m_factory;
    std::unique_ptr<QTemporaryDir> m_work;
    std::unique_ptr<SFTPService> m_service;
    QString m_local;  // the pair's local folder
    QString m_remote; // the pair's remote folder, on this machine's disk and over SFTP alike
};

namespace {

// Rows stay in the plan's order, so comparing them checks the order as well as the actions.
QStringList shownRows(const SyncPlan &plan)
{
    QStringList shown;
    for (const SyncAction &action : plan.actions)
        shown << SyncAction::label(action.kind) + u' ' + action.path;
    return shown;
}

} // namespace

// Replacing m_work deletes the previous test's folder, local tree and known hosts file included,
// so nothing learned about a server carries over.
void tst_SyncSession::init()
{
    m_work = std::make_unique<QTemporaryDir>();
    m_service =
        std::make_unique<SFTPService>(m_factory, m_work->filePath(QStringLiteral("known_hosts")));
    m_local = m_work->filePath(QStringLiteral("sitio"));
    QVERIFY(QDir().mkpath(m_local));
}

void tst_SyncSession::cleanup()
{
    m_service.reset();
    // The remote folder lies outside m_work and has to be removed by hand. The check matters: a
    // test that never connected leaves the path empty, and QDir takes an empty path as the current
    // directory, which would then be deleted.
    if (!m_remote.isEmpty())
        QDir(m_remote).removeRecursively();
    m_remote.clear();
}

// Tokens are split at spaces, so neither names nor contents can hold one, and a folder has to be
// listed before the files in it. A failed check ends only this function: the calling test is
// marked as failed but goes on.
void tst_SyncSession::write(const QString &root, const QString &tree)
{
    for (const QString &token : tree.split(u' ', Qt::SkipEmptyParts)) {
        if (token.endsWith(u'/')) {
            QVERIFY(QDir().mkpath(root + u'/' + token));
            continue;
        }
        const qsizetype arrow = token.indexOf(QStringLiteral("->"));
        if (arrow > 0) {
            // The target is stored as written and need not exist.
            QVERIFY(QFile::link(token.mid(arrow + 2), root + u'/' + token.left(arrow)));
            continue;
        }
        // For "a.txt=abc@100", equals is 5 and at is 9: the name is the first 5 characters, the
        // bytes are the 3 from position 6, and the time is read from position 10.
        const qsizetype equals = token.indexOf(u'=');
        const qsizetype at = token.indexOf(u'@');
        const QString path = root + u'/' + token.left(equals);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(token.mid(equals + 1, at - equals - 1).toUtf8());
        file.close();
        // The time is set after closing, since writing the buffered bytes would move it to now.
        // Both access and modification time get whole seconds.
        const time_t seconds = time_t(token.mid(at + 1).toLongLong());
        const timespec times[2] = {{seconds, 0}, {seconds, 0}};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    }
}

bool tst_SyncSession::connect(const TestServer &server)
{
    auto connected = m_service->connect(server.profile(), server.password);
    // The result is read only after the wait succeeded. Not finishing, being refused and failing
    // to create the folder all come back as false.
    if (!awaitFinished(connected, 40000) || !connected.result())
        return false;
    // Eight hex digits padded with zeros, so 255 gives sync-000000ff, keep the folder apart from
    // what another run may have left.
    m_remote =
        server.home + QStringLiteral("/sync-%1")
                          .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    return QDir().mkpath(m_remote);
}

SyncPair tst_SyncSession::pairOf(SyncDirection direction, bool deleteExtra, bool contents) const
{
    SyncPair pair;
    pair.id = QUuid::createUuid();
    pair.localFolder = m_local;
    pair.remoteFolder = m_remote;
    pair.direction = direction;
    pair.deleteExtra = deleteExtra;
    pair.comparison = contents ? SyncComparison::contents : SyncComparison::dateAndSize;
    // These patterns cover basura.tmp, cache.tmp and the node_modules tree that the tests write,
    // which must not show up in any row.
    pair.exclusions = {QStringLiteral("*.tmp"), QStringLiteral("node_modules/")};
    return pair;
}

Outcome<SyncPlan> tst_SyncSession::compare(const SyncPair &pair, QStringList *steps,
                                           std::shared_ptr<const TransferCancel> cancel)
{
    // The server's user reads what the test wrote there as root.
    QProcess::execute(
        QStringLiteral("chown"),
        {QStringLiteral("-hR"), qEnvironmentVariable("QUORVEL_TEST_SSH_USER"), pair.remoteFolder});
    // Steps have to arrive in the thread that started the comparison, so that a caller can touch
    // its own objects from them.
    QThread *const gui = QThread::currentThread();
    auto compared = SyncSession::compare(*m_service, pair, {}, std::move(cancel),
                                         [steps, gui](const QString &step) {
                                             QCOMPARE(QThread::currentThread(), gui);
                                             if (steps)
                                                 *steps << step;
                                         });
    // Running out of time becomes an ordinary error, so the calling test fails with a message
    // instead of blocking on the result.
    if (!awaitFinished(compared, 60000))
        return Error(Error::Domain::Service, -1, QStringLiteral("the comparison did not finish"));
    return compared.result();
}

void tst_SyncSession::comparesTreesOnDisk_data()
{
    QTest::addColumn<SyncDirection>("direction");
    QTest::addColumn<bool>("deleteExtra");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("skipped");

    // Both sides: same (in step), changed here (newer), changed there (newer), new on each,
    // excluded on each, an empty folder, a local link.
    QTest::newRow("upload") << SyncDirection::upload << false
                            << QStringList{"Subir nueva.txt", "Subir vacía", "Subir viejo.txt"}
                            << QStringList{"enlace: es un enlace"};
    // css/otra.css exists only on the server. The plain upload leaves it alone; with deletion on,
    // it gets a row of its own.
    QTest::newRow("upload, deleting what the server has extra")
        << SyncDirection::upload << true
        << QStringList{"Borrar en el servidor css/otra.css", "Subir nueva.txt", "Subir vacía",
                       "Subir viejo.txt"}
        << QStringList{"enlace: es un enlace"};
    QTest::newRow("download") << SyncDirection::download << false
                              << QStringList{"Bajar css/otra.css", "Bajar viejo.txt"}
                              << QStringList{"enlace: es un enlace"};
    // viejo.txt is from second 3000 here and 9000 there, so it comes down, although the plain
    // upload sends it up regardless of age.
    QTest::newRow("both ways, the newer wins")
        << SyncDirection::both << false
        << QStringList{"Bajar css/otra.css", "Subir nueva.txt", "Subir vacía", "Bajar viejo.txt"}
        << QStringList{"enlace: es un enlace"};
}

void tst_SyncSession::comparesTreesOnDisk()
{
    QFETCH(SyncDirection, direction);
    QFETCH(bool, deleteExtra);
    QFETCH(QStringList, rows);
    QFETCH(QStringList, skipped);
    REQUIRE_TEST_SERVER(server);
    QVERIFY(connect(server));
    // css/site.css differs by one second between the sides and still counts as the same. Both
    // versions of viejo.txt take 5 bytes in UTF-8, so only the date tells them apart. The link
    // points to a folder, but is skipped rather than followed.
    write(m_local, "css/ css/site.css=body@1000 igual.txt=igual@2000 viejo.txt=aquí@3000 "
                   "nueva.txt=n@4000 basura.tmp=x@1 node_modules/ node_modules/x.js=x@1 vacía/ "
                   "enlace->/etc");
    write(m_remote, "css/ css/site.css=body@1001 css/otra.css=o@500 igual.txt=igual@2000 "
                    "viejo.txt=allí@9000 cache.tmp=y@1");
    QStringList steps;
    const Outcome<SyncPlan> plan = compare(pairOf(direction, deleteExtra, false), &steps);
    QVERIFY2(plan, errorText(plan));
    QCOMPARE(shownRows(plan.value()), rows);
    QCOMPARE(plan.value().skipped, skipped);
    QCOMPARE(steps.first(), QStringLiteral("Leyendo la carpeta local…"));
    // Files already in step get no row, but the plan's snapshot must still record them.
    QVERIFY(plan.value().snapshot.entries.contains(QStringLiteral("css/site.css")));
    QVERIFY(plan.value().snapshot.entries.contains(QStringLiteral("igual.txt")));
}

void tst_SyncSession::contentsAreDigestedOnBothSides()
{
    REQUIRE_TEST_SERVER(server);
    QVERIFY(connect(server));
    // Same bytes at other times; other bytes of the same size at the same time; other sizes.
    write(m_local, "mismo.txt=abc@100 otro.txt=abc@200 largo.txt=abcd@300 d/ d/x=1@1");
    write(m_remote, "mismo.txt=abc@900 otro.txt=xyz@200 largo.txt=ab@300 d/ d/x=1@5");
    QStringList steps;
    const Outcome<SyncPlan> plan = compare(pairOf(SyncDirection::upload, false, true), &steps);
    QVERIFY2(plan, errorText(plan));
    // mismo.txt has equal bytes, so its other date does not matter. otro.txt matches in size and
    // date, so only its contents give it away.
    QCOMPARE(shownRows(plan.value()), (QStringList{"Subir largo.txt", "Subir otro.txt"}));
    // Three and not four: largo.txt has 4 bytes here and 2 there, so the sizes already settle it.
    // The digests are for mismo.txt, otro.txt and d/x.
    QCOMPARE(steps.last(), QStringLiteral("Comparando el contenido de 3 archivos…"));
    QCOMPARE(plan.value().equal, 3); // d, d/x, mismo.txt
}

void tst_SyncSession::aMissingFolderIsAnErrorNotDeletions_data()
{
    QTest::addColumn<bool>("localGone");
    QTest::addColumn<QString>("error");

    QTest::newRow("the local folder") << true << "La carpeta local «%1» no existe.";
    QTest::newRow("the remote folder") << false << "La carpeta «%1» no existe en el servidor.";
}

void tst_SyncSession::aMissingFolderIsAnErrorNotDeletions()
{
    QFETCH(bool, localGone);
    QFETCH(QString, error);
    REQUIRE_TEST_SERVER(server);
    QVERIFY(connect(server));
    write(m_local, "a.txt=a@1");
    write(m_remote, "a.txt=a@1");
    // Both directions with deletion is the setting in which a missing folder, if read as an empty
    // one, could turn into deletions on the other side.
    SyncPair pair = pairOf(SyncDirection::both, true, false);
    // A reference into the pair, so the line below changes the path that is compared, and the
    // expected message names that same path.
    QString &gone = localGone ? pair.localFolder : pair.remoteFolder;
    gone += QStringLiteral("/ya-no");
    const Outcome<SyncPlan> plan = compare(pair);
    QVERIFY(!plan);
    QCOMPARE(plan.error().description(), error.arg(gone));
}

void tst_SyncSession::aCancelEndsTheComparison()
{
    REQUIRE_TEST_SERVER(server);
    QVERIFY(connect(server));
    write(m_local, "a.txt=a@1");
    auto cancel = std::make_shared<TransferCancel>();
    // Cancelled before the start, so the outcome does not depend on how fast the comparison runs.
    cancel->cancel();
    const Outcome<SyncPlan> plan = compare(pairOf(SyncDirection::upload, true, true), {}, cancel);
    QVERIFY(!plan);
    QVERIFY(ServiceError::isCancelled(plan.error()));
}

void tst_SyncSession::aClosedTabAsksItsServiceForNothingMore()
{
    REQUIRE_TEST_SERVER(server);
    QVERIFY(connect(server));
    // Files of the same size on both sides: their digests are asked of the service once both
    // scans are in, by which time the tab and its service have gone.
    write(m_local, "a.txt=abc@100");
    write(m_remote, "a.txt=xyz@100");
    // Done here because this test bypasses compare() in order to pass a context object.
    QProcess::execute(
        QStringLiteral("chown"),
        {QStringLiteral("-hR"), qEnvironmentVariable("QUORVEL_TEST_SSH_USER"), m_remote});
    // The tab closes just as the digests are to be asked for.
    auto tab = std::make_unique<QObject>();
    // The step callback destroys both the context object and the service from inside the running
    // comparison. It holds `tab` by reference, so that variable has to stay in scope until the
    // wait is over.
    auto compared = SyncSession::compare(
        *m_service, pairOf(SyncDirection::upload, false, true), {}, {},
        [this, &tab](const QString &step) {
            if (step.startsWith(QStringLiteral("Comparando el contenido"))) {
                tab.reset();
                m_service.reset();
            }
        },
        tab.get());
    // The future must still finish after its context object has gone, or whoever waits on it would
    // hang.
    QVERIFY(awaitFinished(compared, 60000));
    // Proves that the digest step was reached; without it, an earlier connection failure could
    // pass for the expected error.
    QVERIFY(!m_service);
    QVERIFY(!compared.result());
    QVERIFY(ServiceError::isNotConnected(compared.result().error()));
}

QTEST_GUILESS_MAIN(tst_SyncSession)
#include "tst_SyncSession.moc"
