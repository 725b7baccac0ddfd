#include "Models/SyncPlan.h"

#include <QLocale>
#include <QTest>

class tst_SyncPlan : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void summary_data();
    void summary();
    void settledConflictTowardsTheMissingSideDeletes();
};

namespace {

using Kind = SyncAction::Kind;

SyncEntry entry(const QString &path, std::optional<quint64> size)
{
    SyncEntry made;
    made.path = path;
    made.kind = size ? SyncEntry::Kind::file : SyncEntry::Kind::folder;
    made.size = size;
    return made;
}

// A row with the side that has the entry: sizes of files, none for a folder.
SyncAction row(Kind kind, std::optional<quint64> size = 1000, bool included = true,
               std::optional<Kind> resolution = std::nullopt)
{
    static int made = 0;
    SyncAction action;
    action.kind = kind;
    action.path = QStringLiteral("f%1").arg(++made);
    action.folder = !size;
    if (kind != Kind::download && kind != Kind::deleteRemote)
        action.local = entry(action.path, size);
    if (kind != Kind::upload && kind != Kind::deleteLocal)
        action.remote = entry(action.path, size);
    action.included = included;
    action.resolution = resolution;
    return action;
}

QList<SyncAction> repeated(qsizetype count, const SyncAction &action)
{
    return QList<SyncAction>(count, action);
}

} // namespace

void tst_SyncPlan::initTestCase()
{
    // The figures as a Spanish desktop writes them.
    QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Spain));
}

void tst_SyncPlan::summary_data()
{
    QTest::addColumn<QList<SyncAction>>("actions");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<bool>("deletes");

    QTest::newRow("nothing") << QList<SyncAction>{} << "Las dos carpetas son iguales." << false;
    QTest::newRow("uploads and deletions on the server")
        << repeated(12, row(Kind::upload, 283334)) + repeated(2, row(Kind::deleteRemote))
        << "12 archivos para subir, 3,4 MB; 2 para borrar en el servidor" << true;
    QTest::newRow("one of each in the singular")
        << QList<SyncAction>{row(Kind::download, 1500), row(Kind::deleteLocal)}
        << "1 archivo para bajar, 1,5 kB; 1 para borrar aquí" << true;
    QTest::newRow("folders said apart")
        << QList<SyncAction>{row(Kind::upload, std::nullopt),
                             row(Kind::upload, 10),
                             row(Kind::upload, 20),
                             row(Kind::deleteRemote),
                             row(Kind::deleteRemote, std::nullopt),
                             row(Kind::deleteRemote, std::nullopt)}
        << "2 archivos y 1 carpeta para subir, 30 bytes; 1 archivo y 2 carpetas para borrar en "
           "el servidor"
        << true;
    QTest::newRow("an empty folder only")
        << QList<SyncAction>{row(Kind::upload, std::nullopt)} << "1 carpeta para subir" << false;
    QTest::newRow("files after folders name their noun")
        << QList<SyncAction>{row(Kind::upload, std::nullopt), row(Kind::download, 5)}
        << "1 carpeta para subir; 1 archivo para bajar, 5 bytes" << false;
    QTest::newRow("thousands grouped")
        << repeated(12045, row(Kind::upload, 0)) << "12.045 archivos para subir, 0 bytes" << false;
    QTest::newRow("conflicts unsettled, settled and left out")
        << QList<SyncAction>{row(Kind::conflict), row(Kind::conflict, 200, true, Kind::upload),
                             row(Kind::conflict, 300, true, Kind::download),
                             row(Kind::conflict, 400, false, Kind::upload)}
        << "1 archivo para subir, 200 bytes; 1 para bajar, 300 bytes; 1 conflicto sin resolver"
        << false;
    QTest::newRow("two unsettled conflicts")
        << repeated(2, row(Kind::conflict)) << "2 conflictos sin resolver" << false;
    QTest::newRow("rows left out count for nothing")
        << QList<SyncAction>{row(Kind::upload, 10), row(Kind::deleteRemote, 10, false)}
        << "1 archivo para subir, 10 bytes" << false;
    QTest::newRow("every row left out") << QList<SyncAction>{row(Kind::deleteRemote, 10, false)}
                                        << "Ninguna fila marcada." << false;
}

void tst_SyncPlan::summary()
{
    QFETCH(QList<SyncAction>, actions);
    QFETCH(QString, summary);
    QFETCH(bool, deletes);
    SyncPlan plan;
    plan.actions = actions;
    QCOMPARE(plan.summary(), summary);
    QCOMPARE(plan.deletes(), deletes);
}

void tst_SyncPlan::settledConflictTowardsTheMissingSideDeletes()
{
    // Changed here, deleted on the server since the last run: "Bajar" takes the deletion.
    SyncAction action = row(Kind::conflict, 10);
    action.remote.reset();
    action.resolution = Kind::download;
    QCOMPARE(action.effective(), Kind::deleteLocal);
    action.resolution = Kind::upload;
    QCOMPARE(action.effective(), Kind::upload);

    SyncPlan plan;
    plan.actions = {action};
    QVERIFY(!plan.deletes());
    plan.actions.first().resolution = Kind::download;
    QVERIFY(plan.deletes());
    QCOMPARE(plan.summary(), QStringLiteral("1 archivo para borrar aquí"));
}

QTEST_GUILESS_MAIN(tst_SyncPlan)
#include "tst_SyncPlan.moc"
