/*
 * Checks the direction and place texts that TransferListModel gives for copy and synchronization
 * jobs. Each test fills a QueuedTransfer by hand, adds it to a TransferQueue and reads the cells
 * of row 0 from a model built on that queue. No transfer is started, so the texts come from the
 * job's description alone.
 */
#include "Support/ManualClock.h"
#include "Transfers/TransferQueue.h"
#include "Views/TransferListModel.h"

#include <QTest>

// What the queue's rows say of copies of remote entries.
class tst_TransferListModel : public QObject
{
    Q_OBJECT

private slots:
    void copyRowsNameTheirServers_data();
    void copyRowsNameTheirServers();
    void synchronizationRowNamesBothFolders();
};

void tst_TransferListModel::copyRowsNameTheirServers_data()
{
    QTest::addColumn<QString>("sourceServer");
    QTest::addColumn<bool>("deleteSources");
    QTest::addColumn<QString>("direction");
    QTest::addColumn<QString>("place");
    // An empty source server means a copy within one server, so the place has no arrow: just the
    // server and the target folder.
    QTest::newRow("on one server") << QString() << false << "Copia"
                                   << "bea@b.example:22 · /dentro";
    QTest::newRow("between servers") << "ana@a.example:22" << false << "Copia"
                                     << "ana@a.example:22 → bea@b.example:22 · /dentro";
    // Differs from the row above only in deleteSources, which turns "Copia" into "Movimiento" and
    // leaves the place alone.
    QTest::newRow("cut between servers") << "ana@a.example:22" << true << "Movimiento"
                                         << "ana@a.example:22 → bea@b.example:22 · /dentro";
}

void tst_TransferListModel::copyRowsNameTheirServers()
{
    QFETCH(QString, sourceServer);
    QFETCH(bool, deleteSources);
    QFETCH(QString, direction);
    QFETCH(QString, place);
    ManualClock clock;
    TransferQueue queue(clock);
    QueuedTransfer row;
    row.id = QUuid::createUuid();
    row.name = QStringLiteral("fotos");
    // The server of the row is the target; the source, when there is another, goes in
    // request.sourceServer.
    row.server = QStringLiteral("bea@b.example:22");
    row.request.copy = true;
    row.request.remoteFolder = QStringLiteral("/dentro");
    row.request.entries = {
        RemoteItem{QStringLiteral("fotos"), QStringLiteral("/fotos"), true, {}, {}}};
    row.request.targetNames = {QStringLiteral("fotos")};
    row.request.sourceServer = sourceServer;
    row.request.deleteSources = deleteSources;
    queue.add(row);
    // Built after the job is added, so the model must show what the queue already holds.
    TransferListModel rows(queue);
    QCOMPARE(rows.index(0, TransferListModel::direction).data().toString(), direction);
    QCOMPARE(rows.index(0, TransferListModel::place).data().toString(), place);
}

void tst_TransferListModel::synchronizationRowNamesBothFolders()
{
    ManualClock clock;
    TransferQueue queue(clock);
    QueuedTransfer row;
    row.id = QUuid::createUuid();
    row.name = QStringLiteral("Sincronización: sitio ⇄ /var/www");
    row.server = QStringLiteral("ana@web.example:22");
    row.request.sync = true;
    row.request.local = QStringLiteral("/home/ana/sitio");
    row.request.remoteFolder = QStringLiteral("/var/www");
    queue.add(row);
    TransferListModel rows(queue);
    QCOMPARE(rows.index(0, TransferListModel::direction).data().toString(),
             QStringLiteral("Sincronización"));
    QCOMPARE(rows.index(0, TransferListModel::place).data().toString(),
             QStringLiteral("/home/ana/sitio ⇄ ana@web.example:22:/var/www"));
}

// The model is read without a view, so no GUI application is needed.
QTEST_GUILESS_MAIN(tst_TransferListModel)
#include "tst_TransferListModel.moc"
