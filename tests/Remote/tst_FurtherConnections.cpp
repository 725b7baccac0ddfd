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
#include <csignal>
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
    void jobsShareWhatWasOpened();

private:
    QString makeKey(const QString &name, const QString &passphrase = {});
    void startAgent(const QStringList &keys);
    // The server processes serving the sftp-servers started since `from` (an index into the
    // run's record of starts), each connection once.
    static std::set<qint64> connectionsSince(const TestServer &server, qsizetype from);
    // A file on the server, large enough to go in segments, as its user would have written it.
    bool putRemote(const TestServer &server, const QByteArray &contents, QString *remote);
    // Downloads `remote` with `service` and compares the copy with `contents`.
    static bool downloadsWhole(SFTPService &service, const QString &remote,
                               const QByteArray &contents, const QString &target);
    // Logins the server reached as a jump host has taken so far.
    static int bastionLogins(const TestServer &server);
    // Where the ProxyCommand notes each run.
    static QString proxyRuns() { return QDir::homePath() + "/proxy-runs"; }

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

std::set<qint64> tst_FurtherConnections::connectionsSince(const TestServer &server, qsizetype from)
{
    std::set<qint64> connections;
    const QStringList starts = server.sftpStarts();
    for (qsizetype i = from; i < starts.size(); ++i)
        if (const qint64 connection = TestServer::connectionOf(starts.at(i).toLongLong()))
            connections.insert(connection);
    return connections;
}

bool tst_FurtherConnections::putRemote(const TestServer &server, const QByteArray &contents,
                                       QString *remote)
{
    *remote =
        server.home + QStringLiteral("/further-%1.bin")
                          .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    m_remoteFiles << *remote;
    QFile file(*remote);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
        return false;
    file.close();
    const struct passwd *user = ::getpwnam(server.user.toLocal8Bit().constData());
    return user && ::chown(QFile::encodeName(*remote).constData(), user->pw_uid, user->pw_gid) == 0;
}

bool tst_FurtherConnections::downloadsWhole(SFTPService &service, const QString &remote,
                                            const QByteArray &contents, const QString &target)
{
    auto done = service.download(remote, quint64(contents.size()), target, {});
    if (!awaitFinished(done, 120000) || !done.result().ok()) {
        qWarning() << "download failed:" << errorText(done.result());
        return false;
    }
    QFile copy(target);
    return copy.open(QIODevice::ReadOnly) && copy.readAll() == contents;
}

int tst_FurtherConnections::bastionLogins(const TestServer &server)
{
    QFile log(QFileInfo(server.log).absolutePath() + "/sshd-key.log");
    if (!log.open(QIODevice::ReadOnly))
        return -1;
    return int(log.readAll().count("Accepted publickey"));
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
    QDir(QDir::homePath() + "/.ssh").removeRecursively();
    QFile::remove(proxyRuns());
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
    // How the server is reached: straight, through the keys-only server as a jump host logging
    // in with the agent's key, through the password server as one asking for its password, or
    // through a ProxyCommand.
    QTest::addColumn<QString>("jump");
    // Further connections the download goes over, beside the tab's.
    QTest::addColumn<int>("further");

    QTest::newRow("saved password") << "password"
                                    << "" << QStringList() << "" << 4;
    QTest::newRow("key in the agent") << "key"
                                      << "" << QStringList() << "" << 4;
    QTest::newRow("passphrase from the secret store")
        << "key"
        << "cifrada" << QStringList{"STORED secreto"} << "" << 4;
    QTest::newRow("passphrase typed and kept")
        << "key"
        << "cifrada" << QStringList{"KEPT secreto"} << "" << 4;
    QTest::newRow("passphrase typed, not kept")
        << "key"
        << "cifrada" << QStringList{"TYPED secreto"} << "" << 0;
    QTest::newRow("key, then the password typed") << "key+password"
                                                  << "bueno" << QStringList{"PASSWORD"} << "" << 0;
    QTest::newRow("saved password and a one-time code") << "two-factor"
                                                        << "" << QStringList{"CODE"} << "" << 0;
    QTest::newRow("through a jump host that takes the agent's key")
        << "password"
        << "" << QStringList() << "key" << 4;
    QTest::newRow("through a ProxyCommand") << "password"
                                            << "" << QStringList() << "proxy" << 4;
    QTest::newRow("through a jump host that asked for its password")
        << "password"
        << "" << QStringList{"PASSWORD"} << "password" << 0;
}

void tst_FurtherConnections::loginAgain()
{
    QFETCH(QString, server);
    QFETCH(QString, keyFile);
    QFETCH(QStringList, answers);
    QFETCH(QString, jump);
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
    if (jump == "key") {
        startAgent({m_keys->filePath("bueno")});
        profile.jumpHost = QString("%1@%2:%3")
                               .arg(openssh.user, openssh.host)
                               .arg(qEnvironmentVariableIntValue("QUORVEL_TEST_SSH_KEY_PORT"));
    } else if (jump == "password") {
        profile.jumpHost = QString("%1@%2:%3").arg(openssh.user, openssh.host).arg(openssh.port);
    } else if (jump == "proxy") {
        QVERIFY(QDir().mkpath(QDir::homePath() + "/.ssh"));
        QFile config(QDir::homePath() + "/.ssh/config");
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(QString("Host %1\n  ProxyCommand sh -c 'echo >> %2; exec nc %h %p'\n")
                         .arg(openssh.host, proxyRuns())
                         .toUtf8());
    }
    const int bastionBefore = bastionLogins(openssh);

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
    const QStringList before = openssh.sftpStarts();
    QVERIFY(!before.isEmpty());
    const qint64 tab = TestServer::connectionOf(before.last().toLongLong());
    QVERIFY(tab != 0);

    const QByteArray contents(qsizetype(SegmentedDownload::segmentedFrom) + 4321, 'q');
    QString remote;
    QVERIFY(putRemote(openssh, contents, &remote));
    service.setChannelsPerJob(4);
    QTemporaryDir local;
    QVERIFY(downloadsWhole(service, remote, contents, local.filePath("copia.bin")));

    std::set<qint64> connections = connectionsSince(openssh, before.size());
    const bool onTheTabs = connections.erase(tab) > 0;
    QCOMPARE(int(connections.size()), further);
    // Without further connections the job goes on further channels of the tab's connection.
    QCOMPARE(onTheTabs, further == 0);
    // The user answered the first login only.
    QCOMPARE(asked.size(), questions);
    // Each further connection went through the jump host as the first did.
    if (jump == "key")
        QCOMPARE(bastionLogins(openssh) - bastionBefore, 1 + further);
    if (jump == "proxy") {
        QFile runs(proxyRuns());
        QVERIFY(runs.open(QIODevice::ReadOnly));
        QCOMPARE(int(runs.readAll().count('\n')), 1 + further);
    }

    // Closing the tab's connection closes the further ones.
    AWAIT(service.disconnect());
    connections.insert(tab);
    for (const qint64 connection : connections)
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(QStringLiteral("/proc/%1").arg(connection)), 10000);
}

// What one job opened serves the jobs beside it and after it; a connection that died is
// replaced, and the job that finds it dead still gets its file whole.
void tst_FurtherConnections::jobsShareWhatWasOpened()
{
    REQUIRE_TEST_SERVER(server);
    LibsshClientFactory clients;
    SFTPService service(clients, QDir::homePath() + "/known_hosts");
    auto connected = service.connect(server.profile(), server.password, {}, {});
    QVERIFY(awaitFinished(connected, 40000));
    QVERIFY2(connected.result().ok(), errorText(connected.result()));
    service.setChannelsPerJob(4);
    const QByteArray contents(qsizetype(SegmentedDownload::segmentedFrom) + 99, 'z');
    QString remote;
    QVERIFY(putRemote(server, contents, &remote));
    QTemporaryDir local;

    // Two jobs side by side: one set of connections for both.
    const qsizetype first = server.sftpStarts().size();
    auto one = service.download(remote, quint64(contents.size()), local.filePath("uno.bin"), {});
    auto two = service.download(remote, quint64(contents.size()), local.filePath("dos.bin"), {});
    QVERIFY(awaitFinished(one, 120000) && awaitFinished(two, 120000));
    QVERIFY2(one.result().ok(), errorText(one.result()));
    QVERIFY2(two.result().ok(), errorText(two.result()));
    const std::set<qint64> opened = connectionsSince(server, first);
    QCOMPARE(int(opened.size()), 4);

    // The next job opens nothing new.
    const qsizetype second = server.sftpStarts().size();
    QVERIFY(downloadsWhole(service, remote, contents, local.filePath("tres.bin")));
    QCOMPARE(server.sftpStarts().size(), second);

    // One of them dies between jobs: the next job goes on the others and one new connection.
    ::kill(pid_t(*opened.begin()), SIGKILL);
    QTRY_VERIFY(!QFile::exists(QStringLiteral("/proc/%1").arg(*opened.begin())));
    const qsizetype third = server.sftpStarts().size();
    QVERIFY(downloadsWhole(service, remote, contents, local.filePath("cuatro.bin")));
    QCOMPARE(int(connectionsSince(server, third).size()), 1);
    AWAIT(service.disconnect());
}

QTEST_GUILESS_MAIN(tst_FurtherConnections)
#include "tst_FurtherConnections.moc"
