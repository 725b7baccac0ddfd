/*
 * Logs in with SSH keys that lie in files, sit in an agent, are named by ~/.ssh/config or are
 * signed by an authority, and checks what is asked and how each login ends. initTestCase() makes
 * the shared keys and tells the servers which two to accept; startAgent() loads chosen keys into
 * an agent and announces it through SSH_AUTH_SOCK, which cleanup() takes back along with ~/.ssh.
 * Some tests drive SFTPService directly, others go through RealModel to cover prompts, keyring and
 * reconnection. The two Dropbear transfer tests kill server processes midway and expect a prompt
 * failure or a resumed download.
 */
#include "Platform/LibsecretBackend.h"
#include "Remote/SFTPService.h"
#include "Services/Libssh/AgentFilter.h"
#include "Services/Libssh/LibsshClient.h"
#include "Stores/KeychainStore.h"
#include "Support/Await.h"
#include "Support/ModelFixture.h"
#include "Support/RealModel.h"
#include "Support/RecordingWorkspace.h"
#include "Support/ScriptedPanels.h"
#include "Support/ScriptedPrompts.h"
#include "Support/StallingAgent.h"
#include "Support/TestServer.h"
#include "Transfers/TransferQueue.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <cstring>

// Logging in with SSH keys against real OpenSSH servers that take keys only, or a key and then
// the password: a real ssh-agent started here, real keys made with ssh-keygen.
class tst_KeyLogin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void login_data();
    void login();
    void rememberedPassphraseIsNotAskedAgain();
    void passphraseQuestionEndsWithItsLogin();
    void configurationChoosesTheKeys_data();
    void configurationChoosesTheKeys();
    void certificates_data();
    void certificates();
    void agentThatKeepsWaiting_data();
    void agentThatKeepsWaiting();
    void dropbearKilledMidTransferIsNoticed_data();
    void dropbearKilledMidTransferIsNoticed();
    void dropbearCutDownloadReconnectsAndGoesOn();

private:
    QString makeKey(const QString &name, const QString &passphrase = {});
    void startAgent(const QStringList &keys);
    void stopAgent();

    std::unique_ptr<QTemporaryDir> m_keys;
    // The agent of the current test, restarted by each startAgent(); stopAgent() has to end it
    // before it can be started again.
    QProcess m_agent;
    QString m_sshFolder;
};

// Makes the key pair on the first call for a name and afterwards just returns its path, so a
// passphrase counts only on that first call. Without the check ssh-keygen would stop to ask about
// overwriting the file. The name is also the key's comment.
QString tst_KeyLogin::makeKey(const QString &name, const QString &passphrase)
{
    const QString path = m_keys->filePath(name);
    if (!QFile::exists(path))
        QProcess::execute("ssh-keygen",
                          {"-q", "-t", "ed25519", "-N", passphrase, "-C", name, "-f", path});
    return path;
}

// Runs an agent on a socket in the key folder and loads the keys into it. An empty list leaves an
// agent that runs and holds nothing. The keys must have no passphrase, as ssh-add would have to
// ask for it.
void tst_KeyLogin::startAgent(const QStringList &keys)
{
    const QString socket = m_keys->filePath("agent.sock");
    // An agent that was killed leaves its socket file behind. A new one could not bind to that
    // path, and the wait below would take the old file for the new agent.
    QFile::remove(socket);
    // -D keeps the agent in the foreground. Otherwise it would fork, and m_agent would no longer
    // stand for the process to be killed.
    m_agent.start("ssh-agent", {"-a", socket, "-D"});
    QVERIFY(m_agent.waitForStarted());
    // A started process is not yet a listening one; the socket file shows that the agent has come
    // that far.
    QVERIFY(QTest::qWaitFor([&] { return QFile::exists(socket); }, 5000));
    // Set before the loop, because ssh-add inherits the variable and finds the agent through it.
    qputenv("SSH_AUTH_SOCK", socket.toUtf8());
    for (const QString &key : keys)
        QCOMPARE(QProcess::execute("ssh-add", {"-q", key}), 0);
}

// Harmless when no agent runs. The variable is cleared in any case, since agentThatKeepsWaiting()
// points it at a socket that m_agent knows nothing of.
void tst_KeyLogin::stopAgent()
{
    if (m_agent.state() != QProcess::NotRunning) {
        m_agent.kill();
        // kill() only sends the signal; m_agent can be started again once the process is gone.
        m_agent.waitForFinished();
    }
    qunsetenv("SSH_AUTH_SOCK");
}

void tst_KeyLogin::initTestCase()
{
    REQUIRE_TEST_SERVER(server);
    Q_UNUSED(server);
    m_keys = std::make_unique<QTemporaryDir>();
    m_sshFolder = QDir::homePath() + "/.ssh";
    // What the servers accept: "bueno" and the encrypted "cifrada"; the others are refused.
    QFile authorized(qEnvironmentVariable("QUORVEL_TEST_SSH_AUTHORIZED_KEYS"));
    QVERIFY(authorized.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The public halves are written one after the other, one per line, which is the format of an
    // authorized_keys file.
    for (const QString &key : {makeKey("bueno"), makeKey("cifrada", "secreto")}) {
        QFile pub(key + ".pub");
        QVERIFY(pub.open(QIODevice::ReadOnly));
        authorized.write(pub.readAll());
    }
    // Seven keys that are not in the servers' list, used to run into the limit on failed attempts.
    for (int i = 0; i < 7; ++i)
        makeKey(QStringLiteral("ajena%1").arg(i));
    makeKey("rechazada");
    // The same key as "bueno", which the servers accept, so a refusal of "abierta" can only come
    // from its permissions.
    QFile::copy(makeKey("bueno"), m_keys->filePath("abierta"));
    QFile::setPermissions(m_keys->filePath("abierta"), QFile::ReadOwner | QFile::WriteOwner |
                                                           QFile::ReadGroup | QFile::ReadOther);
    QFile notAKey(m_keys->filePath("no-es-clave"));
    QVERIFY(notAKey.open(QIODevice::WriteOnly));
    notAKey.write("esto no es una clave\n");
    notAKey.close();
    // Readable by the owner alone, so that the file is turned down for its contents and not for
    // its permissions.
    QFile::setPermissions(notAKey.fileName(), QFile::ReadOwner | QFile::WriteOwner);
}

// Runs after each data row. ~/known_hosts is left in place here, so host keys recorded by one test
// are still there for the next.
void tst_KeyLogin::cleanup()
{
    stopAgent();
    QDir(m_sshFolder).removeRecursively();
}

void tst_KeyLogin::login_data()
{
    QTest::addColumn<QStringList>("agentKeys"); // empty: no agent running
    QTest::addColumn<QString>("keyFile");       // in the profile
    QTest::addColumn<QString>("homeKey");       // copied to ~/.ssh/id_ed25519
    QTest::addColumn<QString>("server");        // "key", "key+password" or "dropbear"
    QTest::addColumn<QStringList>("answers");   // to the questions, in order
    QTest::addColumn<QString>("error");         // start of the error; empty: connects
    QTest::addColumn<int>("questions");

    // These go into the agent without the right key, so each of them is a failed attempt at the
    // server.
    const QStringList sevenWrong{"ajena0", "ajena1", "ajena2", "ajena3",
                                 "ajena4", "ajena5", "ajena6"};
    QTest::newRow("agent") << QStringList{"bueno"} << ""
                           << ""
                           << "key" << QStringList() << "" << 0;
    QTest::newRow("unencrypted file") << QStringList() << "bueno"
                                      << ""
                                      << "key" << QStringList() << "" << 0;
    // Neither agent nor profile offers a key here; the one that works has to be found under its
    // usual name.
    QTest::newRow("usual file in ~/.ssh") << QStringList() << ""
                                          << "bueno"
                                          << "key" << QStringList() << "" << 0;
    QTest::newRow("encrypted file") << QStringList() << "cifrada"
                                    << ""
                                    << "key" << QStringList{"secreto"} << "" << 1;
    // Two answers, two questions: the first passphrase does not open the file, so the question
    // comes again.
    QTest::newRow("wrong passphrase, then right")
        << QStringList() << "cifrada"
        << ""
        << "key" << QStringList{"mal", "secreto"} << "" << 2;
    // The third wrong answer is the last one asked for, and the error is then about the passphrase
    // and not about the server.
    QTest::newRow("three wrong passphrases")
        << QStringList() << "cifrada"
        << ""
        << "key" << QStringList{"a", "b", "c"} << "La frase de paso de" << 3;
    // An empty list of answers means that the first question is cancelled, hence one question and
    // no second try.
    QTest::newRow("passphrase cancelled") << QStringList() << "cifrada"
                                          << ""
                                          << "key" << QStringList() << "Conexión cancelada." << 1;
    // Only the named key is tried: the agent's seven would spend the server's MaxAuthTries.
    QTest::newRow("seven wrong keys in the agent, the right file named")
        << sevenWrong << "bueno"
        << ""
        << "key" << QStringList() << "" << 0;
    // Nothing narrows the choice here, so the wrong keys use up the attempts and the server hangs
    // up.
    QTest::newRow("seven wrong keys in the agent")
        << sevenWrong << ""
        << ""
        << "key" << QStringList()
        << "127.0.0.1 ha cerrado la conexión tras demasiados intentos fallidos" << 0;
    QTest::newRow("key refused") << QStringList() << "rechazada"
                                 << ""
                                 << "key" << QStringList() << "127.0.0.1 no ha aceptado para" << 0;
    QTest::newRow("no agent, no key")
        << QStringList() << ""
        << ""
        << "key" << QStringList() << "No hay agente SSH ni archivo de clave" << 0;
    // "-" starts an agent without loading a key. The message differs from the row above, where
    // there is no agent at all.
    QTest::newRow("an agent without keys, no key file")
        << QStringList{"-"} << ""
        << ""
        << "key" << QStringList() << "El agente SSH no tiene claves" << 0;
    QTest::newRow("named file missing")
        << QStringList() << "no-existe"
        << ""
        << "key" << QStringList() << "No se encuentra el archivo de clave" << 0;
    QTest::newRow("dropbear, agent") << QStringList{"bueno"} << ""
                                     << ""
                                     << "dropbear" << QStringList() << "" << 0;
    QTest::newRow("dropbear, encrypted file") << QStringList() << "cifrada"
                                              << ""
                                              << "dropbear" << QStringList{"secreto"} << "" << 1;
    // The key itself would be accepted; the login has to stop at the file's permissions before
    // asking anything.
    QTest::newRow("open permissions")
        << QStringList() << "abierta"
        << ""
        << "key" << QStringList() << "Otros usuarios pueden leer" << 0;
    // Only the opening quote is compared, so this row does not pin down the rest of the message.
    QTest::newRow("not a key") << QStringList() << "no-es-clave"
                               << ""
                               << "key" << QStringList() << "«" << 0;
    // The key is the first step and the password the second. connect() gets an empty password, so
    // it has to be asked for; PASSWORD stands for the test user's.
    QTest::newRow("key, then the password") << QStringList() << "bueno"
                                            << ""
                                            << "key+password" << QStringList{"PASSWORD"} << "" << 1;
}

void tst_KeyLogin::login()
{
    QFETCH(QStringList, agentKeys);
    QFETCH(QString, keyFile);
    QFETCH(QString, homeKey);
    QFETCH(QString, server);
    const bool keyThenPassword = server == "key+password";
    QFETCH(QStringList, answers);
    QFETCH(QString, error);
    QFETCH(int, questions);
    REQUIRE_TEST_SERVER(openssh);

    // An empty list means no agent at all, which is not the same as an agent without keys.
    if (!agentKeys.isEmpty()) {
        QStringList paths;
        for (const QString &key : agentKeys)
            if (key != u"-") // "-": the agent runs, holding nothing
                paths << m_keys->filePath(key);
        startAgent(paths);
    }
    if (!homeKey.isEmpty()) {
        QVERIFY(QDir().mkpath(m_sshFolder));
        QVERIFY(QFile::copy(m_keys->filePath(homeKey), m_sshFolder + "/id_ed25519"));
        // Set explicitly, as a key that others can read is turned down.
        QFile::setPermissions(m_sshFolder + "/id_ed25519", QFile::ReadOwner | QFile::WriteOwner);
    }
    ServerProfile profile = openssh.profile();
    // One port per kind of server: Dropbear, the OpenSSH that wants key and password, and the
    // OpenSSH that takes keys only.
    profile.port = qEnvironmentVariableIntValue(server == "dropbear" ? "QUORVEL_TEST_DROPBEAR_PORT"
                                                : keyThenPassword ? "QUORVEL_TEST_SSH_KEYPASS_PORT"
                                                                  : "QUORVEL_TEST_SSH_KEY_PORT");
    profile.authentication = ServerProfile::Authentication::key;
    if (!keyFile.isEmpty())
        profile.keyFile = m_keys->filePath(keyFile);

    QList<CredentialRequest> asked;
    // Host keys are accepted without being counted, so the number of questions covers passphrases
    // and passwords alone. The answers are used up in order, and once they run out the question is
    // cancelled.
    const CredentialAsker ask = [&](const CredentialRequest &request) {
        if (request.kind == CredentialRequest::Kind::hostKey)
            return QtFuture::makeReadyFuture(std::optional(CredentialAnswer()));
        asked << request;
        if (answers.isEmpty())
            return QtFuture::makeReadyFuture(std::optional<CredentialAnswer>());
        QString answer = answers.takeFirst();
        if (answer == "PASSWORD")
            answer = openssh.password;
        return QtFuture::makeReadyFuture(
            std::optional<CredentialAnswer>(CredentialAnswer::typed(answer)));
    };
    LibsshClientFactory clients;
    SFTPService service(clients, QDir::homePath() + "/known_hosts");
    auto connected = service.connect(profile, QString(), ask, {});
    QVERIFY(awaitFinished(connected, 40000));
    if (error.isEmpty()) {
        QVERIFY2(connected.result().ok(), errorText(connected.result()));
        // Listing a folder shows that the session can be used, beyond the login having been
        // accepted.
        auto listed = service.list("/");
        QVERIFY(awaitFinished(listed));
        QVERIFY(listed.result().ok());
    } else {
        QVERIFY(!connected.result().ok());
        // The beginning is enough, since the messages go on with details such as the path of the
        // key.
        QVERIFY2(connected.result().error().description().startsWith(error),
                 errorText(connected.result()));
    }
    QCOMPARE(asked.size(), questions);
    // Attempts count from 0: "mal" answers attempt 0 and "secreto" attempt 1. The key of the
    // key+password row has no passphrase, so the one question there is for the password.
    for (int i = 0; i < asked.size(); ++i) {
        QCOMPARE(asked[i].kind, keyThenPassword ? CredentialRequest::Kind::password
                                                : CredentialRequest::Kind::passphrase);
        QCOMPARE(asked[i].attempt, i);
    }
    AWAIT(service.disconnect());
}

// "Desconectar" while the passphrase is asked for: the question closes with its login, and the
// next attempt asks once, not beside a stale question.
void tst_KeyLogin::passphraseQuestionEndsWithItsLogin()
{
    REQUIRE_TEST_SERVER(server);
    ScriptedPanels panels;
    RecordingWorkspace workspace;
    ScriptedPrompts prompts;
    // The scripted prompt stays open instead of answering, which holds the login at its question.
    prompts.leaveOpen = true;
    RealModel real(panels, workspace, &prompts);
    ServerProfile profile = server.profile();
    profile.port = qEnvironmentVariableIntValue("QUORVEL_TEST_SSH_KEY_PORT");
    profile.authentication = ServerProfile::Authentication::key;
    // A path of its own: no passphrase remembered for it in the keyring.
    profile.keyFile = m_keys->filePath("cifrada-sin-recordar");
    // The public half is copied along, under the matching name.
    for (const QString &suffix : {QString(), QStringLiteral(".pub")})
        QVERIFY(QFile::copy(m_keys->filePath("cifrada") + suffix, profile.keyFile + suffix));
    QFile::setPermissions(profile.keyFile, QFile::ReadOwner | QFile::WriteOwner);
    real.model.save(profile, QString());
    real.model.connectSaved(profile);
    // The login has to be waiting at the question before it is cut off; otherwise there would be
    // nothing to close.
    QVERIFY(QTest::qWaitFor([&] { return prompts.open == 1; }, 20000));
    real.model.disconnect();
    QVERIFY(QTest::qWaitFor([&] { return prompts.open == 0; }, 10000));
    // Closed through the login's end and counted as dismissed, with nobody having answered it.
    QCOMPARE(prompts.dismissed, 1);
    // The model has to be done with the first login before the second starts.
    QVERIFY(QTest::qWaitFor([&] { return !real.model.isBusy(); }, 20000));
    real.model.connectSaved(profile);
    // asked keeps counting across both logins, so 2 means one question each.
    QVERIFY(QTest::qWaitFor([&] { return prompts.asked.size() == 2; }, 20000));
    // Just the new question is open; a leftover of the first login would make it two.
    QCOMPARE(prompts.open, 1);
    real.model.disconnect();
    QVERIFY(QTest::qWaitFor([&] { return prompts.open == 0; }, 10000));
}

void tst_KeyLogin::configurationChoosesTheKeys_data()
{
    QTest::addColumn<QStringList>("agentKeys");
    QTest::addColumn<QByteArray>("config");   // ~/.ssh/config; KEYS is the folder of the keys
    QTest::addColumn<QByteArray>("included"); // ~/.ssh/config.d/lab
    QTest::addColumn<QString>("error");
    // The key that works comes last, behind enough wrong ones to have the server hang up first.
    const QStringList sevenWrongThenRight{"ajena0", "ajena1", "ajena2", "ajena3",
                                          "ajena4", "ajena5", "ajena6", "bueno"};
    // The agent holds eight keys, but only the one that matches IdentityFile may be offered. The
    // line also covers the form of the option with an equals sign.
    QTest::newRow("IdentitiesOnly keeps the agent to the file's key")
        << sevenWrongThenRight
        << QByteArray("Host 127.0.0.1\n  IdentitiesOnly = yes\n  IdentityFile KEYS/bueno\n")
        << QByteArray() << "";
    // The agent is running and holds a key the server accepts, so the error shows that the
    // configuration shut it out.
    QTest::newRow("IdentityAgent none")
        << QStringList{"bueno"} << QByteArray("Host *\n  IdentityAgent none\n") << QByteArray()
        << "No hay agente SSH ni archivo de clave";
    // IdentityFile adds up over the blocks that match, unlike options where the first value wins.
    // The first key is refused, and the login must go on to the second.
    QTest::newRow("keys of Host * and of the host add up")
        << QStringList{}
        << QByteArray("Host *\n  IdentityFile KEYS/rechazada\n"
                      "Host 127.0.0.1\n  IdentityFile KEYS/bueno\n")
        << QByteArray() << "";
    // A relative Include is looked up in ~/.ssh, and the pattern has to find the file named lab
    // there.
    QTest::newRow("key from an included file")
        << QStringList{} << QByteArray("Include config.d/*\n")
        << QByteArray("Host 127.0.0.1\n  IdentityFile KEYS/bueno\n") << "";
}

// What ~/.ssh/config says about keys and the agent counts for a key profile at each
// connection, as it does for OpenSSH.
void tst_KeyLogin::configurationChoosesTheKeys()
{
    QFETCH(QStringList, agentKeys);
    QFETCH(QByteArray, config);
    QFETCH(QByteArray, included);
    QFETCH(QString, error);
    REQUIRE_TEST_SERVER(openssh);
    if (!agentKeys.isEmpty()) {
        QStringList paths;
        for (const QString &key : agentKeys)
            paths << m_keys->filePath(key);
        startAgent(paths);
    }
    QVERIFY(QDir().mkpath(m_sshFolder + "/config.d"));
    const QByteArray keys = QFile::encodeName(m_keys->path());
    // Both files are written in every row; where a row includes nothing, lab is simply empty.
    for (const auto &[path, text] : {std::pair{m_sshFolder + "/config", config},
                                     std::pair{m_sshFolder + "/config.d/lab", included}}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // replace() changes its object, so it works on a copy; the row's text is bound as const.
        file.write(QByteArray(text).replace("KEYS", keys));
    }
    // The profile names no key file, which leaves the choice to the configuration and the agent.
    ServerProfile profile = openssh.profile();
    profile.port = qEnvironmentVariableIntValue("QUORVEL_TEST_SSH_KEY_PORT");
    profile.authentication = ServerProfile::Authentication::key;
    LibsshClientFactory clients;
    SFTPService service(clients, QDir::homePath() + "/known_hosts");
    auto connected = service.connect(profile, QString(), {}, {});
    QVERIFY(awaitFinished(connected, 40000));
    if (error.isEmpty())
        QVERIFY2(connected.result().ok(), errorText(connected.result()));
    else
        QVERIFY2(!connected.result().ok() &&
                     connected.result().error().description().startsWith(error),
                 errorText(connected.result()));
    AWAIT(service.disconnect());
}

void tst_KeyLogin::rememberedPassphraseIsNotAskedAgain()
{
    REQUIRE_TEST_SERVER(server);
    ScriptedPanels panels;
    RecordingWorkspace workspace;
    ScriptedPrompts prompts;
    RealModel real(panels, workspace, &prompts);
    ServerProfile profile = server.profile();
    profile.port = qEnvironmentVariableIntValue("QUORVEL_TEST_SSH_KEY_PORT");
    profile.authentication = ServerProfile::Authentication::key;
    profile.keyFile = m_keys->filePath("cifrada");
    real.model.save(profile, QString());

    // "Recordar en el llavero" ticked: the passphrase goes to the Secret Service.
    prompts.answers.enqueue(CredentialAnswer::typed("secreto", true));
    // One answer is queued for both logins of this test, and the count of questions below tells
    // whether the second login asked again.
    real.model.connectSaved(profile);
    QVERIFY(waitUntilSettled(real.model, 40000));
    QVERIFY2(real.model.connectionState().isConnected(),
             qPrintable(real.model.errorMessage().value_or("")));
    QCOMPARE(prompts.asked.size(), 1);
    // Polled, as the passphrase may reach the keyring a little after the connection has settled.
    QVERIFY(QTest::qWaitFor([&] { return real.keychain.passphrase(profile.keyFile).has_value(); }));
    QCOMPARE(*real.keychain.passphrase(profile.keyFile), QStringLiteral("secreto"));
    // The passphrase is filed under the path of the key and not as the password of the profile.
    QCOMPARE(real.keychain.password(profile.id), std::nullopt);

    // Next time nobody is asked.
    real.model.disconnect();
    // Wait for the end of the first session, so that the check further down cannot be met by the
    // old connection.
    QVERIFY(QTest::qWaitFor([&] { return !real.model.connectionState().isConnected(); }));
    real.model.connectSaved(profile);
    QVERIFY(waitUntilSettled(real.model, 40000));
    QVERIFY(real.model.connectionState().isConnected());
    // Still the one question of the first login, so the passphrase came from the keyring.
    QCOMPARE(prompts.asked.size(), 1);
    real.model.disconnect();
    QVERIFY(QTest::qWaitFor([&] { return !real.model.connectionState().isConnected(); }));
}

// Dropbear sends the end of a killed sftp-server's channel in its own order (exit status,
// close, end of data): whatever the order, the upload fails at once.
void tst_KeyLogin::certificates_data()
{
    QTest::addColumn<QString>("where"); // where the certificate is; empty: none
    QTest::addColumn<bool>("agent");    // the key (and its certificate) in the agent, no file
    QTest::addColumn<QString>("error"); // empty: logged in
    // ssh-keygen writes the certificate next to the key, as firmada-cert.pub, where it is found by
    // its name.
    QTest::newRow("beside the key file") << "beside" << false << "";
    QTest::newRow("CertificateFile in the configuration") << "config" << false << "";
    // ssh-add takes the certificate along when it lies beside the key, so the agent holds both.
    QTest::newRow("in the agent") << "beside" << true << "";
    // The same kind of key without a signature: the server knows the authority and not the key, so
    // it refuses.
    QTest::newRow("the bare key") << "" << false << "no ha aceptado";
}

// A server that trusts only the authority that signs its users' keys (TrustedUserCAKeys).
void tst_KeyLogin::certificates()
{
    QFETCH(QString, where);
    QFETCH(bool, agent);
    QFETCH(QString, error);
    REQUIRE_TEST_SERVER(openssh);
    // A folder and a key of its own for each row, so no certificate of an earlier row lies beside
    // the key.
    QTemporaryDir folder;
    const QString key = folder.filePath("firmada");
    QCOMPARE(QProcess::execute("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", key}), 0);
    QVERIFY(QDir().mkpath(m_sshFolder));
    if (!where.isEmpty()) {
        // Signs the public key with the authority's key, for the test user as the only principal.
        // It is valid from five minutes ago, which allows for clocks that differ a little, until
        // one hour from now.
        QCOMPARE(
            QProcess::execute("ssh-keygen",
                              {"-q", "-s", qEnvironmentVariable("QUORVEL_TEST_SSH_USER_CA"), "-I",
                               "prueba", "-n", openssh.user, "-V", "-5m:+1h", key + ".pub"}),
            0);
        if (where == "config") {
            // Moved away from the name where it would be found beside the key, so that only
            // CertificateFile leads to it.
            QVERIFY(QFile::rename(key + "-cert.pub", folder.filePath("certificado.pub")));
            QFile config(m_sshFolder + "/config");
            QVERIFY(config.open(QIODevice::WriteOnly));
            config.write("Host *\n  CertificateFile " +
                         folder.filePath("certificado.pub").toUtf8() + "\n");
        }
    }
    ServerProfile profile = openssh.profile();
    profile.port = qEnvironmentVariableIntValue("QUORVEL_TEST_SSH_CERT_PORT");
    profile.authentication = ServerProfile::Authentication::key;
    // In the agent row the profile names no file, so key and certificate can only come from the
    // agent.
    if (agent)
        startAgent({key});
    else
        profile.keyFile = key;
    const CredentialAsker ask = [](const CredentialRequest &request) {
        return QtFuture::makeReadyFuture(request.kind == CredentialRequest::Kind::hostKey
                                             ? std::optional(CredentialAnswer())
                                             : std::optional<CredentialAnswer>());
    };
    LibsshClientFactory clients;
    SFTPService service(clients, QDir::homePath() + "/known_hosts");
    auto connected = service.connect(profile, QString(), ask, {});
    QVERIFY(awaitFinished(connected, 30000));
    QVERIFY2(endsAs(connected.result(), error), errorText(connected.result()));
    AWAIT(service.disconnect());
}

void tst_KeyLogin::agentThatKeepsWaiting_data()
{
    QTest::addColumn<StallingAgent::Holds>("holds");
    QTest::addColumn<bool>("quit"); // else "Desconectar"
    QTest::newRow("a confirmation never given, Desconectar")
        << StallingAgent::Holds::signatures << false;
    // Destroys the service in the middle of the login, as happens when the program quits.
    QTest::newRow("a confirmation never given, quitting")
        << StallingAgent::Holds::signatures << true;
    // Holds back every reply, so the login already hangs while asking which keys there are, before
    // a signature is wanted.
    QTest::newRow("a locked agent that lists nothing, Desconectar")
        << StallingAgent::Holds::everything << false;
}

// An agent that keeps the login waiting (`ssh-add -c` never confirmed, a token never touched):
// "Desconectar" ends the login, and so does quitting, instead of waiting for ever.
void tst_KeyLogin::agentThatKeepsWaiting()
{
    QFETCH(StallingAgent::Holds, holds);
    QFETCH(bool, quit);
    REQUIRE_TEST_SERVER(openssh);
    const QString socket = m_keys->filePath("stalling.sock");
    QFile::remove(socket);
    // The agent gets the public half of an accepted key: the server agrees to that key, and the
    // login then waits for a signature.
    StallingAgent agent(socket, holds, {AgentFilter::publicKeyBlob(m_keys->filePath("bueno.pub"))});
    qputenv("SSH_AUTH_SOCK", QFile::encodeName(socket));
    ServerProfile profile = openssh.profile();
    profile.port = qEnvironmentVariableIntValue("QUORVEL_TEST_SSH_KEY_PORT");
    profile.authentication = ServerProfile::Authentication::key;
    LibsshClientFactory clients;
    // Held by a pointer so that the row for quitting can destroy it while the login is under way.
    auto service = std::make_unique<SFTPService>(clients, QDir::homePath() + "/known_hosts");
    auto connected = service->connect(profile, QString(), {}, {});
    // Goes on only when a request hangs in the agent; before that, disconnecting would prove
    // nothing about a stalled one.
    QVERIFY(QTest::qWaitFor([&] { return agent.held() == 1; }, 20000));

    if (quit) {
        // The destructor has to return although the agent stays silent; if it waited for a reply,
        // the test would hang here.
        service.reset();
    } else {
        service->disconnect();
        QVERIFY(awaitFinished(connected, 10000));
        QVERIFY(!connected.result().ok());
    }
    // Seen from the other side: the agent notices that the request it holds was given up, so no
    // connection to it lingers.
    QVERIFY(QTest::qWaitFor([&] { return agent.abandoned() == 1; }, 10000));
}

void tst_KeyLogin::dropbearKilledMidTransferIsNoticed_data()
{
    QTest::addColumn<bool>("upload");
    QTest::newRow("upload") << true;
    QTest::newRow("download") << false;
}

void tst_KeyLogin::dropbearKilledMidTransferIsNoticed()
{
    QFETCH(bool, upload);
    REQUIRE_TEST_SERVER(openssh);
    QTemporaryDir local;
    // For a download the big file is the remote one and lies in /tmp; for an upload it starts in
    // the local folder.
    QFile big(upload ? local.filePath("grande.bin") : QStringLiteral("/tmp/grande-remoto.bin"));
    QVERIFY(big.open(QIODevice::WriteOnly));
    // resize() sets the length without writing the contents, which makes 256 MiB quickly. The size
    // keeps the transfer running when the process is killed.
    QVERIFY(big.resize(qint64(256) * 1024 * 1024));
    big.close();
    // The server reads the file as the test user, so others need permission to read it.
    QFile::setPermissions(big.fileName(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                              QFile::ReadOther);
    ServerProfile profile = openssh.profile("/tmp");
    profile.port = qEnvironmentVariableIntValue("QUORVEL_TEST_DROPBEAR_PORT");
    profile.authentication = ServerProfile::Authentication::key;
    profile.keyFile = m_keys->filePath("bueno");
    // Each run has a new factory, service and session, so none starts from a connection that was
    // already broken.
    for (int run = 0; run < 5; ++run) {
        LibsshClientFactory clients;
        SFTPService service(clients, QDir::homePath() + "/known_hosts");
        // One channel: the process killed is the one that serves the whole transfer (with
        // several, the others would take its part over).
        service.setChannelsPerJob(1);
        auto connected = service.connect(profile, QString(), {}, {});
        QVERIFY(awaitFinished(connected, 40000));
        QVERIFY2(connected.result().ok(), errorText(connected.result()));
        QElapsedTimer sinceKill;
        bool killed = false;
        // The first report of progress shows that data is flowing, and that is when the process is
        // killed. The flag keeps later reports from killing a second one, and the ready future
        // lets the transfer carry on.
        const TransferProgress progress = [&](quint64, std::optional<quint64>) {
            if (!killed) {
                killed = true;
                // The newest sftp-server of the test user is the one serving this session.
                QProcess::execute("pkill", {"-KILL", "-n", "-u", openssh.user, "sftp-server"});
                sinceKill.start();
            }
            return QtFuture::makeReadyFuture();
        };
        auto sent = upload ? service.upload(big.fileName(), QStringLiteral("/tmp"), progress)
                           : service.download(big.fileName(), quint64(big.size()),
                                              local.filePath("copia.bin"), progress);
        QVERIFY(awaitFinished(sent, 60000));
        // Without this check, a transfer that failed before its first report would pass for a
        // noticed kill.
        QVERIFY(killed);
        QVERIFY(!sent.result().ok());
        // The wait above allows a minute; this limit is what asks for a failure at once, counted
        // from the kill.
        QVERIFY2(sinceKill.elapsed() < 10000, QByteArray::number(sinceKill.elapsed()));
        AWAIT(service.disconnect());
    }
    // An upload leaves its copy here. Removing a file that does not exist does no harm, so both
    // names are tried.
    QFile::remove(QStringLiteral("/tmp/grande.bin"));
    QFile::remove(QStringLiteral("/tmp/grande-remoto.bin"));
}

// The queue's own reconnection, with Dropbear: its connection is killed at half of a download;
// the model logs in again with the saved key profile, and the download goes on from where it
// was cut.
void tst_KeyLogin::dropbearCutDownloadReconnectsAndGoesOn()
{
    REQUIRE_TEST_SERVER(openssh);
    const QString remote = QStringLiteral("/tmp/continuar-remoto.bin");
    QByteArray contents(64 * 1024 * 1024, Qt::Uninitialized);
    // Fills block k of 4096 bytes with k * 131 % 251: 0, 131, then 262 - 251 = 11. The pattern
    // repeats every 251 blocks, so a piece that lands 1 MiB, or 256 blocks, off its place differs
    // from what belongs there.
    for (qsizetype i = 0; i < contents.size(); i += 4096)
        std::memset(contents.data() + i, int((i / 4096 * 131) % 251), 4096);
    QFile source(remote);
    QVERIFY(source.open(QIODevice::WriteOnly));
    source.write(contents);
    source.close();
    QFile::setPermissions(remote, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    // Removes the source however the test ends, as a failing QVERIFY returns early.
    const auto removeSource = qScopeGuard([&] { QFile::remove(remote); });

    QTemporaryDir local;
    ScriptedPanels panels;
    RecordingWorkspace workspace;
    RealModel real(panels, workspace);
    TabModel &model = real.model;
    ServerProfile profile = openssh.profile("/tmp");
    profile.name = QStringLiteral("dropbear");
    profile.port = quint16(qEnvironmentVariableIntValue("QUORVEL_TEST_DROPBEAR_PORT"));
    profile.authentication = ServerProfile::Authentication::key;
    profile.keyFile = m_keys->filePath("bueno");
    model.save(profile, QString());
    model.connectSaved(profile);
    QVERIFY(QTest::qWaitFor([&] { return model.connectionState().isConnected(); }, 40000));
    QVERIFY(waitUntilSettled(model, 20000));

    QStringList seen;
    bool killed = false;
    // Follows the transfer through its states, noting a text only when it differs from the last
    // one, and cuts the connection once half of the 64 MiB has arrived.
    QObject::connect(&model.transfers(), &TransferQueue::changed, &model, [&](qsizetype index) {
        const QueuedTransfer &row = model.transfers().rows().at(index);
        if (seen.isEmpty() || seen.last() != row.stateText())
            seen << row.stateText();
        if (!killed && row.completedBytes >= quint64(contents.size() / 2)) {
            // Set before the kill, so that signals arriving afterwards do not start it again, even
            // while the download reconnects.
            killed = true;
            // Every connection of this test: a download goes over several channels and further
            // connections, and one that dies alone hands its part to the others.
            QProcess pgrep;
            pgrep.start("pgrep", {"-u", openssh.user, "sftp-server"});
            pgrep.waitForFinished();
            // The output ends with a newline, so the last piece is empty and reads as 0. Only
            // connections above 1 are killed, since kill() takes 0 and -1 for groups of processes;
            // those that talk to another process are left alone.
            for (const QByteArray &pid : pgrep.readAllStandardOutput().split('\n'))
                if (const qint64 connection = TestServer::connectionOf(pid.toLongLong());
                    connection > 1 && TestServer::talksToThisProcess(connection))
                    ::kill(pid_t(connection), SIGKILL);
        }
    });
    // Queued before the download starts, because the panel takes its answer from here when the
    // model asks where to save.
    panels.downloadAnswers.enqueue(local.filePath("copia.bin"));
    model.download(RemoteItem{
        QStringLiteral("continuar-remoto.bin"), remote, false, quint64(contents.size()), {}});
    QVERIFY(QTest::qWaitFor([&] { return model.transfers().rows().first().isFinished(); }, 60000));
    // A copy, so the checks below look at one state of the row.
    const QueuedTransfer row = model.transfers().rows().first();
    QVERIFY(killed);
    QVERIFY2(row.state == QueuedTransfer::State::completed, qPrintable(seen.join(u'\n')));
    // The cut has to be made good by the first attempt at reconnecting.
    QVERIFY2(seen.contains(QStringLiteral("Reconectando… intento 1 de 3")),
             qPrintable(seen.join(u'\n')));
    QVERIFY2(row.note.startsWith(QStringLiteral("continuada desde ")), qPrintable(row.note));
    // At least 29360128 bytes must have been kept: half of the file less 4 MiB, which leaves room
    // for pieces that were on their way at the cut.
    QVERIFY(row.partial->resumedFrom >= quint64(contents.size() / 2) - 4 * 1024 * 1024);
    QFile copy(local.filePath("copia.bin"));
    QVERIFY(copy.open(QIODevice::ReadOnly));
    // Compares the whole file, so a gap or an overlap where the two parts meet would show.
    QVERIFY(copy.readAll() == contents);
    model.disconnect();
    QVERIFY(QTest::qWaitFor(
        [&] { return model.connectionState().kind() == ConnectionState::Case::disconnected; }));
}

QTEST_MAIN(tst_KeyLogin)
#include "tst_KeyLogin.moc"
