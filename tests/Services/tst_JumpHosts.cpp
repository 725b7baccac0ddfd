/*
 * Connects to servers through jump hosts and proxy commands and checks which host keys are asked
 * about, in which order, and how the login ends. reach() is driven by rows of placeholders: it
 * fills in addresses from the environment, writes key and configuration into ~/.ssh, connects, and
 * on success sends a file to the target and back. The two tests after it use the main test server
 * as the jump host and look at the question for its password, once answered and once left open.
 * cleanup() removes ~/.ssh and the learned host keys between rows.
 */
#include "Services/Libssh/LibsshClient.h"
#include "Remote/SFTPService.h"
#include "Support/Await.h"
#include "Support/TestServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPromise>
#include <QTemporaryDir>
#include <QTest>

// Servers behind others, as in companies: a target that this machine cannot reach, a bastion
// that can, an inner bastion only the bastion reaches (network namespaces made by the suite's
// server script). Also ProxyCommand.
class tst_JumpHosts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void reach_data();
    void reach();
    void jumpHostAsksForItsPassword();
    void desconectarWhileAJumpHostAsks();

private:
    void write(const QString &path, const QString &text);
    // Addresses taken from the environment in initTestCase(); an empty m_bastion makes reach()
    // skip its rows.
    QString m_bastion, m_inner, m_target;
};

// Creates the parent folders first, since cleanup() has removed ~/.ssh by the time the next row
// writes there. The text goes out as UTF-8 with nothing added, so the caller supplies the
// newlines.
void tst_JumpHosts::write(const QString &path, const QString &text)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
}

void tst_JumpHosts::initTestCase()
{
    REQUIRE_TEST_SERVER(server);
    Q_UNUSED(server);
    m_bastion = qEnvironmentVariable("QUORVEL_TEST_JUMP_HOST");
    m_inner = qEnvironmentVariable("QUORVEL_TEST_JUMP_INNER_HOST");
    m_target = qEnvironmentVariable("QUORVEL_TEST_JUMP_TARGET_HOST");
}

// The learned host keys go too: a bastion remembered from an earlier row would not be asked about,
// and the lists of questions in reach() would come out short.
void tst_JumpHosts::cleanup()
{
    QDir(QDir::homePath() + "/.ssh").removeRecursively();
    QFile::remove(QDir::homePath() + "/known_hosts");
}

void tst_JumpHosts::reach_data()
{
    // In the texts: BASTION, INNER, TARGET the servers' addresses, USER the test user, NS the
    // bastions' network namespace.
    QTest::addColumn<QString>("host");      // the profile's
    QTest::addColumn<QString>("jumpHost");  // the profile's "Servidor intermedio"
    QTest::addColumn<QString>("config");    // ~/.ssh/config
    QTest::addColumn<bool>("key");          // the bastions' key in ~/.ssh/id_ed25519
    QTest::addColumn<QStringList>("asked"); // the hosts whose keys were asked about, in order
    QTest::addColumn<QString>("error");     // empty: the target's folder was listed
    QTest::newRow("not reachable without a jump host") << "TARGET"
                                                       << ""
                                                       << "" << true << QStringList() << "TARGET";
    // The bastion's key comes before the target's, since the target's connection runs through the
    // bastion's.
    QTest::newRow("one jump host, from the profile")
        << "TARGET"
        << "USER@BASTION"
        << "" << true << QStringList{"BASTION", "TARGET"} << "";
    // ProxyJump lists the hops in the order they are passed. The second one, interior, is itself
    // an alias that its own Host block turns into INNER.
    QTest::newRow("a chain of two, from the configuration")
        << "objetivo"
        << ""
        << "Host objetivo\n  HostName TARGET\n  ProxyJump USER@BASTION,interior\n"
           "Host interior\n  HostName INNER\n  User USER\n"
        << true << QStringList{"BASTION", "INNER", "TARGET"} << "";
    // A bastion is reached as the configuration says for it, as ssh does.
    QTest::newRow("a bastion behind a bastion, from the configuration")
        << "objetivo"
        << ""
        << "Host objetivo\n  HostName TARGET\n  ProxyJump interior\n"
           "Host interior\n  HostName INNER\n  User USER\n  ProxyJump USER@BASTION\n"
        << true << QStringList{"BASTION", "INNER", "TARGET"} << "";
    // Here a separate ssh process carries the connection to INNER. It deals with BASTION's host
    // key on its own, so the asker hears only of INNER and TARGET.
    QTest::newRow("a bastion reached with ssh -W")
        << "objetivo"
        << ""
        << "Host objetivo\n  HostName TARGET\n  ProxyJump interior\n"
           "Host interior\n  HostName INNER\n  User USER\n"
           "  ProxyCommand ssh -F /dev/null -o BatchMode=yes -o StrictHostKeyChecking=no "
           "-o UserKnownHostsFile=/dev/null -i HOMEDIR/.ssh/id_ed25519 -W %h:%p USER@BASTION\n"
        << true << QStringList{"INNER", "TARGET"} << "";
    // Port 70000 stands on the sixth line of this text and lies above 65535. No host key is
    // expected, so the error has to come before a server is reached.
    QTest::newRow("a jump host's port out of range")
        << "objetivo"
        << ""
        << "Host objetivo\n  HostName TARGET\n  ProxyJump interior\n"
           "Host interior\n  HostName INNER\n  Port 70000\n"
        << false << QStringList() << "línea 6: el puerto «70000» no es válido";
    // Without a key in ~/.ssh, and with an asker that answers nothing but host keys, the login
    // ends at the bastion, after its host key was accepted.
    QTest::newRow("the bastion refuses") << "TARGET"
                                         << "USER@BASTION:22"
                                         << "" << false << QStringList{"BASTION"} << "BASTION";
    QTest::newRow("a jump host written wrong")
        << "TARGET"
        << "USER@BASTION:puerto"
        << "" << true << QStringList() << "no es un servidor intermedio válido";
    // nc runs inside the bastions' namespace, from where the target can be reached. There is no
    // jump host to log in to, so no key is needed and one host is asked about.
    QTest::newRow("ProxyCommand") << "TARGET"
                                  << ""
                                  << "Host TARGET\n  ProxyCommand ip netns exec NS nc %h %p\n"
                                  << false << QStringList{"TARGET"} << "";
    // What the command writes to its standard error has to end up in the message, with %h already
    // replaced by the target.
    QTest::newRow("ProxyCommand that fails says why")
        << "TARGET"
        << ""
        << "Host *\n  ProxyCommand sh -c 'echo sin ruta a %h >&2; exit 1'\n"
        << false << QStringList() << "sin ruta a TARGET";
}

void tst_JumpHosts::reach()
{
    QFETCH(QString, host);
    QFETCH(QString, jumpHost);
    QFETCH(QString, config);
    QFETCH(bool, key);
    QFETCH(QStringList, asked);
    QFETCH(QString, error);
    REQUIRE_TEST_SERVER(server);
    if (m_bastion.isEmpty())
        QSKIP("this machine cannot make network namespaces: no servers behind a jump host");
    const QString ns = qEnvironmentVariable("QUORVEL_TEST_JUMP_NAMESPACE");
    // The replacement is case-sensitive, which lets "User USER" and "HostName TARGET" keep their
    // keywords.
    const auto fill = [&](QString text) {
        return text.replace("BASTION", m_bastion)
            .replace("INNER", m_inner)
            .replace("TARGET", m_target)
            .replace("USER", server.user)
            .replace("NS", ns)
            .replace("HOMEDIR", QDir::homePath());
    };
    const QString ssh = QDir::homePath() + "/.ssh/";
    if (key) {
        QVERIFY(QDir().mkpath(ssh));
        QCOMPARE(QProcess::execute("ssh-keygen",
                                   {"-q", "-t", "ed25519", "-N", "", "-f", ssh + "id_ed25519"}),
                 0);
        QFile pub(ssh + "id_ed25519.pub");
        QVERIFY(pub.open(QIODevice::ReadOnly));
        QFile authorized(qEnvironmentVariable("QUORVEL_TEST_SSH_AUTHORIZED_KEYS"));
        // Truncating leaves the key just made as the only one in the servers' list.
        QVERIFY(authorized.open(QIODevice::WriteOnly | QIODevice::Truncate));
        authorized.write(pub.readAll());
    }
    if (!config.isEmpty())
        write(ssh + "config", fill(config));
    // An agent inherited from the environment could offer keys of its own and change which logins
    // succeed.
    qunsetenv("SSH_AUTH_SOCK");

    ServerProfile profile = server.profile();
    profile.host = fill(host);
    // The servers behind the bastions are reached on port 22, not on the port of the main test
    // server.
    profile.port = 22;
    profile.jumpHost = fill(jumpHost);
    QStringList hostQuestions;
    // Host keys are accepted and noted down; any other question is cancelled. A jump host
    // therefore has to be content with the key, while the target can use the password given to
    // connect().
    const CredentialAsker ask = [&](const CredentialRequest &request) {
        if (request.kind == CredentialRequest::Kind::hostKey)
            hostQuestions << request.host;
        return QtFuture::makeReadyFuture(request.kind == CredentialRequest::Kind::hostKey
                                             ? std::optional(CredentialAnswer())
                                             : std::optional<CredentialAnswer>());
    };
    LibsshClientFactory clients(std::chrono::seconds(10), TcpConnection::systemResolve);
    SFTPService service(clients, QDir::homePath() + "/known_hosts");
    auto connected = service.connect(profile, server.password, ask, {});
    QVERIFY(awaitFinished(connected, 60000));

    // QFETCH made a local copy of the list, so filling in the addresses does not touch the row's
    // data.
    for (QString &expected : asked)
        expected = fill(expected);
    QCOMPARE(hostQuestions, asked);
    QVERIFY2(endsAs(connected.result(), fill(error)), errorText(connected.result()));
    if (error.isEmpty()) {
        auto listed = service.list(connected.result().value());
        QVERIFY(awaitFinished(listed));
        QVERIFY2(listed.result().ok(), errorText(listed.result()));
        // Every byte crosses the jump hosts both ways, several requests in flight.
        QTemporaryDir local;
        // 8388731 bytes: the odd 123 keep the size from being a multiple of a round block, so the
        // last piece is a short one.
        QByteArray bytes(8 * 1024 * 1024 + 123, Qt::Uninitialized);
        // The array starts out uninitialised, and this sets each byte to the low eight bits of the
        // shifted product: 0, 247, then 494 - 256 = 238, and so on.
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[i] = char((i * 7919) >> 5);
        // This only creates the file. The bytes are written through a QFile below, because write()
        // takes text and would encode it as UTF-8.
        write(local.filePath("ida.bin"), QString());
        QFile out(local.filePath("ida.bin"));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        // Closed before the upload, so that the last buffered bytes are on disk when it reads the
        // file.
        out.close();
        const QString remote = server.home + "/ida.bin";
        auto sent = service.upload(local.filePath("ida.bin"), server.home, {});
        QVERIFY(awaitFinished(sent, 60000));
        QVERIFY2(sent.result().ok(), errorText(sent.result()));
        auto came =
            service.download(remote, quint64(bytes.size()), local.filePath("vuelta.bin"), {});
        QVERIFY(awaitFinished(came, 60000));
        QVERIFY2(came.result().ok(), errorText(came.result()));
        QFile back(local.filePath("vuelta.bin"));
        QVERIFY(back.open(QIODevice::ReadOnly));
        QVERIFY(back.readAll() == bytes);
        // The remote file can be removed as a local one: network namespaces separate the network,
        // not the file system.
        QFile::remove(remote);
    }
    AWAIT(service.disconnect());
}

// A jump host that takes no key asks for its own password, saying which server asks; the
// target then logs in with the profile's.
namespace {

// The keyboard-interactive server reached through the main server as a jump host, which logs
// in with its password: nothing but a question answers it (no agent, no key).
ServerProfile behindPasswordJumpHost(const TestServer &server)
{
    qunsetenv("SSH_AUTH_SOCK");
    ServerProfile profile = server.profile();
    profile.port = server.keyboardInteractivePort;
    // Target and jump host are the same machine on two ports: the jump goes to the main server's
    // port, and from there to the keyboard-interactive one.
    profile.jumpHost = QString("%1@%2:%3").arg(server.user, server.host).arg(server.port);
    return profile;
}

// Every host key trusted; any other question goes to `other`.
CredentialAsker trustingHostKeys(CredentialAsker other)
{
    // The wrapped asker is moved into the closure and lives as long as it does. What that asker
    // captured by reference still has to outlive the service.
    return [other = std::move(other)](const CredentialRequest &request) {
        if (request.kind == CredentialRequest::Kind::hostKey)
            return QtFuture::makeReadyFuture(std::optional(CredentialAnswer()));
        return other(request);
    };
}

} // namespace

void tst_JumpHosts::jumpHostAsksForItsPassword()
{
    REQUIRE_TEST_SERVER(server);
    const ServerProfile profile = behindPasswordJumpHost(server);
    QList<CredentialRequest> asked;
    const CredentialAsker ask = trustingHostKeys([&](const CredentialRequest &request) {
        asked << request;
        return QtFuture::makeReadyFuture(std::optional(CredentialAnswer::typed(server.password)));
    });
    LibsshClientFactory clients;
    SFTPService service(clients, QDir::homePath() + "/known_hosts");
    auto connected = service.connect(profile, server.password, ask, {});
    QVERIFY(awaitFinished(connected, 30000));
    QVERIFY2(connected.result().ok(), errorText(connected.result()));
    // One question for two logins: the jump host's. The target's own prompt is met with the
    // password given to connect().
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked[0].kind, CredentialRequest::Kind::password);
    QVERIFY(!asked[0].keyAccepted);
    // The account tells the user which server is asking, as user@host without the port.
    QCOMPARE(asked[0].account, server.user + '@' + server.host);
    AWAIT(service.disconnect());
}

// "Desconectar" while the jump host's question is open ends the whole login at once.
void tst_JumpHosts::desconectarWhileAJumpHostAsks()
{
    REQUIRE_TEST_SERVER(server);
    const ServerProfile profile = behindPasswordJumpHost(server);
    // Declared before the service and so destroyed after it. A QPromise destroyed unfinished
    // cancels its future, which would close the question by itself.
    QPromise<std::optional<CredentialAnswer>> never;
    int asked = 0;
    const CredentialAsker ask = trustingHostKeys([&](const CredentialRequest &) {
        ++asked;
        // Started but not finished: the future handed out stays pending, like a dialog nobody
        // answers.
        never.start();
        return never.future();
    });
    LibsshClientFactory clients;
    SFTPService service(clients, QDir::homePath() + "/known_hosts");
    auto connected = service.connect(profile, server.password, ask, {});
    // Disconnecting earlier would end a login that has not reached the question yet, which is
    // another case.
    QVERIFY(QTest::qWaitFor([&] { return asked == 1; }, 30000));
    service.disconnect();
    // Nobody answers the question, so the login can finish within these ten seconds only because
    // of disconnect().
    QVERIFY(awaitFinished(connected, 10000));
    QVERIFY(!connected.result().ok());
}

QTEST_GUILESS_MAIN(tst_JumpHosts)
#include "tst_JumpHosts.moc"
