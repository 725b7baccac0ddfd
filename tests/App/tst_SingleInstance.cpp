#include "App/SingleInstance.h"
#include "Support/Await.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QtConcurrent/QtConcurrentRun>

// One Quorvel per session, on the private session bus of this test (dbus-run-session).
class tst_SingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void laterProcessHandsItsLinkOver();
    void secondProgramEndsAndTheFirstStays();
    void withoutABusEveryoneRunsAlone();
};

void tst_SingleInstance::laterProcessHandsItsLinkOver()
{
    // Two connections to the bus stand for two processes; the later one calls from a thread of
    // its own while this one's event loop serves the first.
    const auto claimElsewhere = [](const QString &connection, const QString &link) {
        return QtConcurrent::run([connection, link] {
            SingleInstance later(
                QDBusConnection::connectToBus(QDBusConnection::SessionBus, connection));
            return later.claim(link);
        });
    };
    {
        SingleInstance first(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "primero"));
        QCOMPARE(first.claim({}), SingleInstance::Role::first);
        QSignalSpy opened(&first, &SingleInstance::openRequested);
        auto second = claimElsewhere("segundo", "sftp://ana@example.org/srv");
        AWAIT(second);
        QCOMPARE(second.result(), SingleInstance::Role::handedOver);
        auto third = claimElsewhere("tercero", {});
        AWAIT(third);
        QCOMPARE(third.result(), SingleInstance::Role::handedOver);
        QCOMPARE(opened.size(), 2);
        QCOMPARE(opened.at(0).first().toString(), QStringLiteral("sftp://ana@example.org/srv"));
        QCOMPARE(opened.at(1).first().toString(), QString());
    }
    // Once the first is gone, the name is free for the next one.
    for (const char *name : {"primero", "segundo", "tercero"})
        QDBusConnection::disconnectFromBus(QString::fromLatin1(name));
    auto next = claimElsewhere("siguiente", {});
    AWAIT(next);
    QCOMPARE(next.result(), SingleInstance::Role::first);
    QDBusConnection::disconnectFromBus(QStringLiteral("siguiente"));
}

void tst_SingleInstance::secondProgramEndsAndTheFirstStays()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess first;
    first.setProcessEnvironment(environment);
    first.start(QStringLiteral(QUORVEL_BINARY), {});
    QVERIFY(first.waitForStarted());
    // The first program owns the name once it is up.
    QDBusConnection bus = QDBusConnection::sessionBus();
    QVERIFY(QTest::qWaitFor(
        [&] { return bus.interface()->isServiceRegistered(SingleInstance::serviceName).value(); },
        20000));
    QProcess second;
    second.setProcessEnvironment(environment);
    second.start(QStringLiteral(QUORVEL_BINARY), {"sftp://nadie@example.invalid/"});
    QVERIFY(second.waitForFinished(30000));
    QVERIFY2(second.exitCode() == 0, second.readAllStandardError().constData());
    QCOMPARE(first.state(), QProcess::Running);
    first.terminate();
    QVERIFY(first.waitForFinished(10000));
}

void tst_SingleInstance::withoutABusEveryoneRunsAlone()
{
    SingleInstance alone(QDBusConnection(QStringLiteral("nunca conectado")));
    QCOMPARE(alone.claim("sftp://x"), SingleInstance::Role::alone);
}

QTEST_MAIN(tst_SingleInstance)
#include "tst_SingleInstance.moc"
