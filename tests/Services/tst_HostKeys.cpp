/*
 * Checks how host keys are judged against known_hosts text, first on strings alone and then over
 * real connections. The text tests build lines with line() and hashed(), hand them to
 * KnownHosts::checkText and compare the verdict; the pattern tests reduce that verdict to yes or
 * no through lineNames(). connect() writes files into ~/.ssh, logs in through SFTPService and
 * looks at the questions asked, the server's log and the files left behind. initTestCase() has to
 * run first, as it fills the two keys those files are made of, and cleanup() wipes the files after
 * each data row.
 */
#include "Services/KnownHosts.h"
#include "Services/Libssh/LibsshClient.h"
#include "Remote/SFTPService.h"
#include "Support/Await.h"
#include "Support/TestServer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// Host keys as OpenSSH's own files know them: a key they hold is accepted without a word, a
// changed or revoked one ends the connection before any password leaves, and a server nobody
// knows is asked about first.
class tst_HostKeys : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void fileVerdicts_data();
    void fileVerdicts();
    void patterns_data();
    void patterns();
    void patternsMatchAsOpenSSHDoes();
    void connect_data();
    void connect();

private:
    static QString hashed(const QString &name, const QByteArray &salt);
    static QByteArray line(const QString &hosts, const QString &typeAndKey);
    static bool lineNames(const QString &hosts, const QString &name);

    QString m_serverKey; // "ssh-ed25519 AAAA…" of the test server
    QString m_otherKey;  // another ed25519 key
    // Filled in initTestCase(); the folder and the key pair in it are deleted together with this
    // object.
    std::unique_ptr<QTemporaryDir> m_keys;
};

// Builds the hashed form of a host name, |1|salt|hash: the hash is the HMAC-SHA1 of the name with
// the salt as its key, and both parts are in base64. The name has to be spelled exactly as it is
// looked up, so for another port than 22 it includes the brackets and the port, as in
// [servidor]:2222.
QString tst_HostKeys::hashed(const QString &name, const QByteArray &salt)
{
    return "|1|" + salt.toBase64() + "|" +
           QMessageAuthenticationCode::hash(name.toUtf8(), salt, QCryptographicHash::Sha1)
               .toBase64();
}

// Ends with a newline, so results can be joined with + into a file of several lines. A marker such
// as @revoked travels in front of the hosts, inside the first argument.
QByteArray tst_HostKeys::line(const QString &hosts, const QString &typeAndKey)
{
    return (hosts + ' ' + typeAndKey + '\n').toUtf8();
}

void tst_HostKeys::initTestCase()
{
    m_keys = std::make_unique<QTemporaryDir>();
    // execute() returns the exit code of ssh-keygen, or a negative number if it could not be run,
    // so a machine without the tool fails here.
    QCOMPARE(QProcess::execute("ssh-keygen",
                               {"-q", "-t", "ed25519", "-N", "", "-f", m_keys->filePath("otra")}),
             0);
    QFile other(m_keys->filePath("otra.pub"));
    QVERIFY(other.open(QIODevice::ReadOnly));
    // Keeps the first two fields, type and base64 blob, and drops the comment that ends the line,
    // so the result can be put behind any hosts field.
    m_otherKey = QString::fromLatin1(other.readAll()).section(' ', 0, 1);
    REQUIRE_TEST_SERVER(server);
    QFile key(server.hostKey);
    QVERIFY(key.open(QIODevice::ReadOnly));
    m_serverKey = QString::fromLatin1(key.readAll()).section(' ', 0, 1);
}

// Qt Test calls this after each data row, so no row finds files or learned keys of the one before.
// It works on the home folder of the process.
void tst_HostKeys::cleanup()
{
    QDir(QDir::homePath() + "/.ssh").removeRecursively();
    QFile::remove(QDir::homePath() + "/known_hosts");
}

void tst_HostKeys::fileVerdicts_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<quint16>("port");
    QTest::addColumn<KnownHosts::Verdict>("verdict");
    // The blobs are plain words, as these verdicts rest on comparing bytes and not on a usable
    // key. The base64 of "la clave" has to decode to the blob that fileVerdicts() presents.
    const QString key = "ssh-ed25519 " + QByteArray("la clave").toBase64();
    const QString other = "ssh-ed25519 " + QByteArray("otra clave").toBase64();
    const QString rsa = "ssh-rsa " + QByteArray("rsa").toBase64();
    using V = KnownHosts::Verdict;
    QTest::newRow("plain name") << line("servidor", key) << quint16(22) << V::known;
    QTest::newRow("several names, any case")
        << line("otro,SERVIDOR,10.0.0.7", key) << quint16(22) << V::known;
    QTest::newRow("port in brackets") << line("[servidor]:2222", key) << quint16(2222) << V::known;
    // On port 2222 the name looked up is [servidor]:2222, which a bare servidor does not match.
    QTest::newRow("bare name does not cover another port")
        << line("servidor", key) << quint16(2222) << V::unknown;
    // The hash covers brackets and port too. The salt has 20 bytes, the length of a SHA-1 digest,
    // as in OpenSSH's own files.
    QTest::newRow("hashed") << line(hashed("[servidor]:2222", "sal-de-veinte-bytes!"), key)
                            << quint16(2222) << V::known;
    QTest::newRow("hashed for another name")
        << line(hashed("otro", "sal-de-veinte-bytes!"), key) << quint16(22) << V::unknown;
    QTest::newRow("wildcard") << line("*.ejemplo.org,serv*", key) << quint16(22) << V::known;
    // serv* matches, but a negated pattern that matches takes the name out of the whole line.
    QTest::newRow("negated") << line("serv*,!servidor", key) << quint16(22) << V::unknown;
    QTest::newRow("comments and blank lines")
        << QByteArray("# servidor " + key.toUtf8() + "\n\n") + line("servidor", key) << quint16(22)
        << V::known;
    // Same host and same type with another blob is what makes a key changed; in the ssh-rsa row
    // below no line has the presented type, which is a verdict of its own.
    QTest::newRow("another key of the type")
        << line("servidor", other) << quint16(22) << V::changed;
    // A mismatch is not final: the lines after it have to be read too, as a host may have several
    // keys of one type.
    QTest::newRow("the key after another one")
        << line("servidor", other) + line("servidor", key) << quint16(22) << V::known;
    QTest::newRow("other types only") << line("servidor", rsa) << quint16(22) << V::otherTypes;
    // The revoked line comes after one that accepts the key and still wins, so reading cannot stop
    // at the first match either.
    QTest::newRow("revoked, whatever else says")
        << line("servidor", key) + line("@revoked *", key) << quint16(22) << V::revoked;
    // The blob is the presented one, so this row fails if the marker is ignored and the line is
    // read as an ordinary one.
    QTest::newRow("an authority's line is no key of the host")
        << line("@cert-authority *", key) << quint16(22) << V::unknown;
    // With no blob to compare, the line counts for nothing; it does not make the key a changed
    // one.
    QTest::newRow("truncated line")
        << QByteArray("servidor ssh-ed25519\n") << quint16(22) << V::unknown;
}

void tst_HostKeys::fileVerdicts()
{
    QFETCH(QByteArray, text);
    QFETCH(quint16, port);
    QFETCH(KnownHosts::Verdict, verdict);
    // The blob is raw bytes here, while the lines carry it in base64.
    const KnownHosts::Key key{"ssh-ed25519", "la clave"};
    QCOMPARE(KnownHosts::checkText(text, "known_hosts", "servidor", port, key).verdict, verdict);
}

// Tells whether a hosts field names a host by giving the line the very key that is presented: the
// verdict is then known exactly when the hosts match. Port 22 keeps the name bare, without
// brackets.
bool tst_HostKeys::lineNames(const QString &hosts, const QString &name)
{
    const QString key = "ssh-ed25519 " + QByteArray("la clave").toBase64();
    return KnownHosts::checkText(line(hosts, key), "known_hosts", name, 22,
                                 {"ssh-ed25519", "la clave"})
               .verdict == KnownHosts::Verdict::known;
}

void tst_HostKeys::patterns_data()
{
    QTest::addColumn<QString>("hosts");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("matches");
    // The star takes "*b", and the "a" of the pattern meets the "a" that is left.
    QTest::newRow("star of the pattern over a star of the name") << "*a"
                                                                 << "*ba" << true;
    QTest::newRow("star over stars") << "a*b"
                                     << "a**b" << true;
    QTest::newRow("a star of the name is a character") << "a*"
                                                       << "a*" << true;
    QTest::newRow("question mark over a star") << "?b"
                                               << "*b" << true;
    QTest::newRow("a star of the name is no wildcard") << "a"
                                                       << "*" << false;
    QTest::newRow("names are any case") << "SERV*"
                                        << "servidor" << true;
    QTest::newRow("empty run") << "serv*idor"
                               << "servidor" << true;
    // The pattern needs eight characters and the name has seven, so the question mark has nothing
    // to stand for.
    QTest::newRow("one character is one") << "serv?dor"
                                          << "servdor" << false;
    // Both patterns match "*ab", and the negated one decides.
    QTest::newRow("negated star pattern wins") << "*,!*b"
                                               << "*ab" << false;
    QTest::newRow("negated pattern over a star of the name") << "*,!a*"
                                                             << "a*b" << false;
    QTest::newRow("negated pattern that misses") << "*,!*b"
                                                 << "*ba" << true;
    // A negated pattern that misses does not turn into a match: a plain pattern has to name the
    // host.
    QTest::newRow("negation alone names nothing") << "!otro"
                                                  << "servidor" << false;
}

// Named cases, each also held against OpenSSH's own reading of the line (ssh-keygen -F).
void tst_HostKeys::patterns()
{
    QFETCH(QString, hosts);
    QFETCH(QString, name);
    QFETCH(bool, matches);
    QCOMPARE(lineNames(hosts, name), matches);

    QTemporaryDir folder;
    QFile file(folder.filePath("known_hosts"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // A real public key, unlike the made-up blob of lineNames(), since OpenSSH's own tool reads
    // this file.
    file.write(line(hosts, m_otherKey));
    // Closing writes out what QFile still buffers, before ssh-keygen opens the file.
    file.close();
    QProcess keygen;
    keygen.start("ssh-keygen", {"-F", name.toLower(), "-f", file.fileName()});
    QVERIFY(keygen.waitForFinished());
    // ssh-keygen -F exits with 0 when it finds the host and with another code when it does not.
    QCOMPARE(keygen.exitCode() == 0, matches);
}

namespace {

// ssh_config(5)'s patterns: "*" matches any run of characters (none too), "?" exactly one,
// any other character itself, in any case; a "*" or "?" of the name is a character like the
// rest.
bool openSSHMatches(QStringView pattern, QStringView name)
{
    // A used-up pattern matches only a used-up name; this is where the recursion ends.
    if (pattern.isEmpty())
        return name.isEmpty();
    // The star is tried with each length of run, the empty one first. "*a" over "ba": skipping 0
    // leaves "a" against "ba", which fails; skipping 1 leaves "a" against "a", which matches.
    if (pattern.front() == u'*') {
        // The bound includes name.size(), so that a closing star can take the whole rest and an
        // empty name still gets one try.
        for (qsizetype skipped = 0; skipped <= name.size(); ++skipped)
            if (openSSHMatches(pattern.mid(1), name.mid(skipped)))
                return true;
        return false;
    }
    // The emptiness test comes first, as front() must not be called on an empty view.
    return !name.isEmpty() &&
           (pattern.front() == u'?' || pattern.front().toLower() == name.front().toLower()) &&
           openSSHMatches(pattern.mid(1), name.mid(1));
}

// Lists the words of shortest to longest letters, one letter more per round: last holds all words
// of the current length, beginning with the empty word. "ab*" with 1 to 4 gives 3 + 9 + 27 + 81 =
// 120 words, and with 0 to 5 it gives 364.
QStringList wordsOf(const QString &alphabet, qsizetype shortest, qsizetype longest)
{
    QStringList words;
    QStringList last{QString()};
    for (qsizetype length = 0; length <= longest; ++length) {
        if (length >= shortest)
            words += last;
        QStringList next;
        for (const QString &word : last)
            for (const QChar c : alphabet)
                next << word + c;
        last = next;
    }
    return words;
}

} // namespace

// Every pattern of up to 4 characters and every name of up to 5 made of "a", "b" and "*", as a
// line of its own and negated beside "*".
void tst_HostKeys::patternsMatchAsOpenSSHDoes()
{
    const QStringList patterns = wordsOf("ab*", 1, 4);
    const QStringList names = wordsOf("ab*", 0, 5);
    // Failures are collected instead of stopping at the first, so the message can tell how many of
    // the 2 x 120 x 364 = 87360 checks went wrong and show ten of them.
    QStringList wrong;
    for (const QString &pattern : patterns) {
        for (const QString &name : names) {
            const bool expected = openSSHMatches(pattern, name);
            if (lineNames(pattern, name) != expected)
                wrong << QString("%1 %2 %3").arg(pattern, name, expected ? "sí" : "no");
            // The star names every host, so this line names just those that the negated pattern
            // misses: the opposite of expected.
            if (lineNames("*,!" + pattern, name) != !expected)
                wrong << QString("*,!%1 %2 %3").arg(pattern, name, expected ? "no" : "sí");
        }
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(QString("%1 de %2: %3")
                                             .arg(wrong.size())
                                             .arg(2 * patterns.size() * names.size())
                                             .arg(wrong.mid(0, 10).join(", "))));
}

void tst_HostKeys::connect_data()
{
    QTest::addColumn<QString>("userFile"); // ~/.ssh/known_hosts; "SERVER"/"OTHER": the keys
    QTest::addColumn<QString>("config");   // ~/.ssh/config
    QTest::addColumn<bool>("accept");      // the answer to the question, if asked
    QTest::addColumn<bool>("asked");
    QTest::addColumn<QString>("error"); // empty: connected
    QTest::addColumn<QString>("host");  // as typed in the profile; empty: the server's address
    QTest::newRow("hashed in the user's file") << "HASHED SERVER"
                                               << "" << false << false << ""
                                               << "";
    // ssh dials, and looks up, the name in lower case.
    QTest::newRow("hashed, the name typed in capitals") << "HASHED SERVER"
                                                        << "" << false << false << ""
                                                        << "LocalHost";
    QTest::newRow("plain among several names") << "otro,[HOST]:PORT SERVER"
                                               << "" << false << false << ""
                                               << "";
    // ~/.ssh/known_hosts does not exist in this row; connect() puts the server's key into
    // otros_hosts whenever a row has a configuration.
    QTest::newRow("in a file the configuration names") << ""
                                                       << "UserKnownHostsFile ~/.ssh/otros_hosts\n"
                                                       << false << false << ""
                                                       << "";
    // The asker would say yes here, yet the row expects no question: the user cannot wave a
    // changed key through.
    QTest::newRow("changed: refused before the password") << "[HOST]:PORT OTHER"
                                                          << "" << true << false << "no coincide"
                                                          << "";
    QTest::newRow("revoked") << "@revoked * SERVER"
                             << "" << true << false << "revocada"
                             << "";
    QTest::newRow("unknown, trusted") << ""
                                      << "" << true << true << ""
                                      << "";
    QTest::newRow("unknown, cancelled") << ""
                                        << "" << false << true << "Conexión cancelada."
                                        << "";
}

void tst_HostKeys::connect()
{
    QFETCH(QString, userFile);
    QFETCH(QString, config);
    QFETCH(bool, accept);
    QFETCH(bool, asked);
    QFETCH(QString, error);
    QFETCH(QString, host);
    REQUIRE_TEST_SERVER(server);
    const QString ssh = QDir::homePath() + "/.ssh/";
    QVERIFY(QDir().mkpath(ssh));
    ServerProfile profile = server.profile();
    if (!host.isEmpty()) {
        if (server.host != u"127.0.0.1")
            QSKIP("the server is not on 127.0.0.1, where localhost leads");
        profile.host = host;
    }
    // This is the name as the files have to spell it. LocalHost becomes [localhost]:port, because
    // a hash made over the capitals would not be found.
    const QString hostName =
        QString("[%1]:%2").arg(host.isEmpty() ? server.host : host.toLower()).arg(server.port);
    // replace() edits userFile in place, so from here on it is the exact text to be written, and
    // its size can be compared at the end.
    userFile.replace("HASHED", hashed(hostName, "veinte bytes de sal!"))
        .replace("[HOST]:PORT", hostName)
        .replace("SERVER", m_serverKey)
        .replace("OTHER", m_otherKey);
    const auto write = [](const QString &path, const QString &text) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8() + "\n");
    };
    if (!userFile.isEmpty())
        write(ssh + "known_hosts", userFile);
    if (!config.isEmpty()) {
        write(ssh + "config", config);
        write(ssh + "otros_hosts", hostName + ' ' + m_serverKey);
    }

    QList<CredentialRequest> questions;
    // An answer, even a default one, means yes, and an empty optional cancels. The futures are
    // ready at once, so the login never waits for them.
    const CredentialAsker ask = [&](const CredentialRequest &request) {
        questions << request;
        return QtFuture::makeReadyFuture(accept ? std::optional(CredentialAnswer())
                                                : std::optional<CredentialAnswer>());
    };
    // The log is shared by the rows, so only what is added after this point belongs to this
    // connection.
    const QByteArray logBefore = server.logContents();
    LibsshClientFactory clients;
    const QString ours = QDir::homePath() + "/known_hosts";
    SFTPService service(clients, ours);
    auto connected = service.connect(profile, server.password, ask, {});
    QVERIFY(awaitFinished(connected, 30000));

    QCOMPARE(questions.size(), asked ? 1 : 0);
    if (asked) {
        QCOMPARE(questions[0].host, server.host);
        QCOMPARE(questions[0].port, server.port);
        QCOMPARE(questions[0].keyType, QString("ED25519"));
        // As `ssh-keygen -l` prints it.
        const QByteArray blob = QByteArray::fromBase64(m_serverKey.section(' ', 1).toLatin1());
        // The digest is taken over the decoded blob, not over its base64 text, and shown without
        // the closing = sign.
        QCOMPARE(questions[0].fingerprint,
                 "SHA256:" + QCryptographicHash::hash(blob, QCryptographicHash::Sha256)
                                 .toBase64(QByteArray::OmitTrailingEquals));
    }
    QVERIFY2(endsAs(connected.result(), error), errorText(connected.result()));
    if (!error.isEmpty()) {
        // Nothing of the user's reached the server.
        const QByteArray log = server.logContents().mid(logBefore.size());
        // sshd logs "Accepted password for" or "Failed password for" when a password arrives, and
        // the words searched for are common to both.
        QVERIFY2(!log.contains("password for"), log.constData());
    }
    AWAIT(service.disconnect());
    // Quorvel's own file learns only what the user trusted; OpenSSH's are never written.
    QFile recorded(ours);
    // A file that was not created cannot be opened, which counts as nothing learned.
    const bool learned = recorded.open(QIODevice::ReadOnly) &&
                         recorded.readAll().contains(m_serverKey.section(' ', 1).toLatin1());
    QCOMPARE(learned, asked && accept);
    QFile user(ssh + "known_hosts");
    // The user's file must keep its size, the added newline included; where the row has none it
    // must still be absent, and both sides are 0.
    QCOMPARE(user.exists() ? user.size() : 0,
             userFile.isEmpty() ? 0 : qint64(userFile.toUtf8().size() + 1));
}

QTEST_GUILESS_MAIN(tst_HostKeys)
#include "tst_HostKeys.moc"
