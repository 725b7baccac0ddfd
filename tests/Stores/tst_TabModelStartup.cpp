/*
 * Checks what a TabModel holds right after start, which states make it busy, and the order in
 * which an error reaches its signals. Each test builds its own ModelFixture and gets the model
 * from start(). The later tests then set state or raise an error directly through
 * TabModelTestAccess, so no server is connected to.
 */
#include "Support/ModelFixture.h"
#include "Support/TabModelTestAccess.h"

#include <QSignalSpy>
#include <QTest>

class tst_TabModelStartup : public QObject
{
    Q_OBJECT

private slots:
    void startsDisconnectedWithSavedProfiles();
    void isBusy_data();
    void isBusy();
    void presentSetsMessageThenStatus();
};

void tst_TabModelStartup::startsDisconnectedWithSavedProfiles()
{
    // The profile and its password go into the stores before start(), because the model must
    // already list the profile when start() returns.
    ModelFixture f;
    ServerProfile saved;
    saved.name = QStringLiteral("Casa");
    QVERIFY(f.profileStore.save({saved}).ok());
    // The keychain entry is keyed by the profile's id without braces and in upper case, while
    // QUuid::toString gives lower case, hence toUpper().
    QVERIFY(f.secrets
                .store(QString::fromLatin1(KeychainStore::service),
                       saved.id.toString(QUuid::WithoutBraces).toUpper(), "pw")
                .ok());

    TabModel &model = f.start();
    QCOMPARE(model.profiles(), QList<ServerProfile>{saved});
    QCOMPARE(model.status(), QStringLiteral("Sin conexión"));
    QCOMPARE(model.currentPath(), QStringLiteral("/"));
    QCOMPARE(model.connectionState(), ConnectionState::disconnected());
    // A saved profile is listed but not selected by itself.
    QCOMPARE(model.selectedProfileID(), std::nullopt);
    QCOMPARE(model.errorMessage(), std::nullopt);
    QCOMPARE(model.selection(), std::nullopt);
    QCOMPARE(model.activity(), std::nullopt);
    QVERIFY(model.history().isEmpty() && model.items().isEmpty() && model.searchText().isEmpty());
    QVERIFY(!model.showHiddenFiles());
    QVERIFY(!model.isBusy());
}

void tst_TabModelStartup::isBusy_data()
{
    QTest::addColumn<ConnectionState>("state");
    QTest::addColumn<bool>("transferring");
    QTest::addColumn<bool>("busy");
    const auto connected = ConnectionState::connected(QStringLiteral("ana@example.org"));
    QTest::newRow("idle") << ConnectionState::disconnected() << false << false;
    QTest::newRow("connecting") << ConnectionState::connecting() << false << true;
    // Being connected is not enough to be busy: connecting or a transfer is needed, and either one
    // suffices.
    QTest::newRow("connected, listing") << connected << false << false;
    QTest::newRow("connected, transfer") << connected << true << true;
    QTest::newRow("connecting and transfer") << ConnectionState::connecting() << true << true;
}

void tst_TabModelStartup::isBusy()
{
    QFETCH(ConnectionState, state);
    QFETCH(bool, transferring);
    QFETCH(bool, busy);
    ModelFixture f;
    TabModel &model = f.start();
    TabModelTestAccess::setConnectionState(model, state);
    // Without this, the activity stays empty, as start() left it.
    if (transferring)
        TabModelTestAccess::setActivity(
            model, TransferActivity{QUuid::createUuid(), QStringLiteral("a.txt"),
                                    Direction::download, 0, std::nullopt});
    QCOMPARE(model.isBusy(), busy);
}

void tst_TabModelStartup::presentSetsMessageThenStatus()
{
    ModelFixture f;
    TabModel &model = f.start();
    // Filled only from here on, so changes made during start() are not recorded.
    QStringList order;
    // The slot reads the message back from the model, so the new value must be in place before the
    // signal goes out.
    connect(&model, &TabModel::errorMessageChanged, this, [&] {
        order << QStringLiteral("errorMessage=") + model.errorMessage().value_or(QString());
    });
    connect(&model, &TabModel::statusChanged, this,
            [&] { order << QStringLiteral("status=") + model.status(); });

    TabModelTestAccess::present(
        model, Error(Error::Domain::Service, 0, QStringLiteral("No hay una sesión SFTP activa.")));
    // No event loop runs in between, so both signals must be emitted within present(). The exact
    // list also rejects a repeated signal.
    QCOMPARE(order, (QStringList{QStringLiteral("errorMessage=No hay una sesión SFTP activa."),
                                 QStringLiteral("status=Error")}));
}

QTEST_GUILESS_MAIN(tst_TabModelStartup)
#include "tst_TabModelStartup.moc"
