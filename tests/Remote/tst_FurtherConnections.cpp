#include "Remote/SFTPService.h"
#include "Services/Libssh/LibsshClient.h"
#include "Support/Await.h"
#include "Support/TestServer.h"
#include "Transfers/SegmentedDownload.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <pwd.h>
#include <set>
#include <unistd.h>

// A job's further SSH connections to the tab's server, against real OpenSSH servers: who logs
// in again without asking anybody, and who does not.
class tst_FurtherConnections : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void loginAgain_data();
    void loginAgain();

private:
    QString makeKey(const QString &name, const QString &passphrase = {});
    void startAgent(const QStringList &keys);
    // The server processes serving the sftp-servers started since `from` (an index into the
    // run's record of starts), each connection once.
    static std::set<qint64> connectionsSince(const TestServer &server, qsizetype from);
    static QStringList sftpStarts(const TestServer &server);

    std::unique_ptr<QTemporaryDir> m_keys;
    QProcess m_agent;
    QStringList m_remoteFiles;
};

QString tst_FurtherConnections::makeKey(const QString &name, const QString &passphrase)
{
    const QString path = m_keys->filePath(name);
    if (!QFile::exists(path))
        QProcess::execute("ssh-keygen",
                          {"-q", "-t", "ed25519", "-N", passphrase, "-C", name, "-f", path});
    return path;
}

void tst_FurtherConnections::startAgent(const QStringList &keys)
{
    const QString socket = m_keys->filePath("agent.sock");
    QFile::remove(socket);
    m_agent.start("ssh-agent", {"-a", socket, "-D"});
    QVERIFY(m_agent.waitForStarted());
    QVERIFY(QTest::qWaitFor([&] { return QFile::exists(socket); }, 5000));
    qputenv("SSH_AUTH_SOCK", socket.toUtf8());
    for (const QString &key : keys)
        QCOMPARE(QProcess::execute("ssh-add", {"-q", key}), 0);
}

QStringList tst_FurtherConnections::sftpStarts(const TestServer &server)
{
    QFile starts(QFileInfo(server.pidFile).absolutePath() + "/sftp-server.starts");
    if (!starts.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(starts.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

std::set<qint64> tst_FurtherConnections::connectionsSince(const TestServer &server, qsizetype from)
{
    std::set<qint64> connections;
    const QStringList starts = sftpStarts(server);
    for (qsizetype i = from; i < starts.size(); ++i)
        if (const qint64 connection = TestServer::connectionOf(starts.at(i).toLongLong()))
            connections.insert(connection);
    return connections;
}

void tst_FurtherConnections::initTestCase()
{
    REQUIRE_TEST_SERVER(server);
    Q_UNUSED(server);
    m_keys = std::make_unique<QTemporaryDir>();
    QFile authorized(qEnvironmentVariable("QUORVEL_TEST_SSH_AUTHORIZED_KEYS"));
    QVERIFY(authorized.open(QIODevice::WriteOnly | QIODevice::Truncate));
    for (const QString &key : {makeKey("bueno"), makeKey("cifrada", "secreto")}) {
        QFile pub(key + ".pub");
        QVERIFY(pub.open(QIODevice::ReadOnly));
        authorized.write(pub.readAll());
    }
}

void tst_FurtherConnections::cleanup()
{
    if (m_agent.state() != QProcess::NotRunning) {
        m_agent.kill();
        m_agent.waitForFinished();
    }
    qunsetenv("SSH_AUTH_SOCK");
    for (const QString &file : std::as_const(m_remoteFiles))
        QFile::remove(file);
    m_remoteFiles.clear();
}

void tst_FurtherConnections::loginAgain_data()
{
    // How the first login went: the server ("password", "key", "key+password", "two-factor"),
    // the key (empty: the agent's), what the first login's questions are answered with, in
    // order ("STORED x": from the secret store; "KEPT x": typed, "Recordar" ticked; "TYPED x";
    // "CODE": the one-time code; "PASSWORD": the account's, typed).
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("keyFile");
    QTest::addColumn<QStringList>("answers");
    // Further connections the download goes over, beside the tab's.
    QTest::addColumn<int>("further");

    QTest::newRow("saved password") << "password"
                                    << "" << QStringList() << 4;
    QTest::newRow("key in the agent") << "key"
                                      << "" << QStringList() << 4;
    QTest::newRow("passphrase from the secret store")
        << "key"
        << "cifrada" << QStringList{"STORED secreto"} << 4;
    QTest::newRow("passphrase typed and kept") << "key"
                                               << "cifrada" << QStringList{"KEPT secreto"} << 4;
    QTest::newRow("passphrase typed, not kept") << "key"
                                                << "cifrada" << QStringList{"TYPED secreto"} << 0;
    QTest::newRow("key, then the password typed") << "key+password"
                                                  << "bueno" << QStringList{"PASSWORD"} << 0;
    QTest::newRow("saved password and a one-time code") << "two-factor"
                                                        << "" << QStringList{"CODE"} << 0;
}

void tst_FurtherConnections::loginAgain()
{
    QFETCH(QString, server);
    QFETCH(QString, keyFile);
    QFETCH(QStringList, answers);
    QFETCH(int, further);
    REQUIRE_TEST_SERVER(openssh);

    ServerProfile profile = openssh.profile();
    QString password = openssh.password;
    if (server == "two-factor") {
        profile.port = openssh.twoFactorPort;
    } else if (server != "password") {
        profile.port = quint16(qEnvironmentVariableIntValue(
            server == "key" ? "QUORVEL_TEST_SSH_KEY_PORT" : "QUORVEL_TEST_SSH_KEYPASS_PORT"));
        profile.authentication = ServerProfile::Authentication::key;
        password.clear();
        if (keyFile.isEmpty())
            startAgent({m_keys->filePath("bueno")});
        else
            profile.keyFile = m_keys->filePath(keyFile);
    }

    const qsizetype questions = answers.size();
    QList<CredentialRequest> asked;
    const CredentialAsker ask = [&](const CredentialRequest &request) {
        if (request.kind == CredentialRequest::Kind::hostKey)
            return QtFuture::makeReadyFuture(std::optional(CredentialAnswer()));
        asked << request;
        if (answers.isEmpty())
            return QtFuture::makeReadyFuture(std::optional<CredentialAnswer>());
        const QString given = answers.takeFirst();
        const QString word = given.section(' ', 1);
        std::optional<CredentialAnswer> answer;
        if (given.startsWith("STORED"))
            answer = CredentialAnswer::fromStore(word);
        else if (given.startsWith("KEPT"))
            answer = CredentialAnswer::typed(word, true);
        else if (given.startsWith("TYPED"))
            answer = CredentialAnswer::typed(word);
        else if (given == "PASSWORD")
            answer = CredentialAnswer::typed(openssh.password);
        else if (given == "CODE")
            answer = CredentialAnswer();
        if (given == "CODE")
            answer->answers = {openssh.oneTimeCode()};
        return QtFuture::makeReadyFuture(answer);
    };
    LibsshClientFactory clients;
    SFTPService service(clients, QDir::homePath() + "/known_hosts");
    auto connected = service.connect(profile, password, ask, {});
    QVERIFY(awaitFinished(connected, 40000));
    QVERIFY2(connected.result().ok(), errorText(connected.result()));
    const QStringList before = sftpStarts(openssh);
    QVERIFY(!before.isEmpty());
    const qint64 tab = TestServer::connectionOf(before.last().toLongLong());
    QVERIFY(tab != 0);

    // A file as its user would have written it, large enough to go in segments.
    const QByteArray contents(qsizetype(SegmentedDownload::segmentedFrom) + 4321, 'q');
    const QString remote =
        openssh.home + QStringLiteral("/further-%1.bin")
                           .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    m_remoteFiles << remote;
    {
        QFile file(remote);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(contents), contents.size());
    }
    const struct passwd *user = ::getpwnam(openssh.user.toLocal8Bit().constData());
    QVERIFY(user &&
            ::chown(QFile::encodeName(remote).constData(), user->pw_uid, user->pw_gid) == 0);

    service.setChannelsPerJob(4);
    QTemporaryDir local;
    const QString target = local.filePath("copia.bin");
    auto done = service.download(remote, quint64(contents.size()), target, {});
    QVERIFY(awaitFinished(done, 120000));
    QVERIFY2(done.result().ok(), errorText(done.result()));
    QFile copy(target);
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QVERIFY(copy.readAll() == contents);

    std::set<qint64> connections = connectionsSince(openssh, before.size());
    const bool onTheTabs = connections.erase(tab) > 0;
    QCOMPARE(int(connections.size()), further);
    // Without further connections the job goes on further channels of the tab's connection.
    QCOMPARE(onTheTabs, further == 0);
    // The user answered the first login only.
    QCOMPARE(asked.size(), questions);

    // Closing the tab's connection closes the further ones.
    AWAIT(service.disconnect());
    connections.insert(tab);
    for (const qint64 connection : connections)
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(QStringLiteral("/proc/%1").arg(connection)), 10000);
}

QTEST_GUILESS_MAIN(tst_FurtherConnections)
#include "tst_FurtherConnections.moc"
