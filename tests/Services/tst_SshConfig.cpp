/*
 * Checks how SshConfig turns ssh client configuration text into entries, and how it expands tokens
 * in paths and proxy commands. A slot with a _data twin runs once for each row the twin adds,
 * fetching the row's columns by name. Most tests parse text held in memory, then ask for one host
 * or for the list of hosts named outright. The two tests about included and changed files write
 * under .ssh in the home folder and delete that whole folder when they end, so they need a home
 * set aside for the run.
 */
#include "Services/SshConfig.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTest>
#include <utime.h>

// The few things Quorvel reads from ~/.ssh/config, read the way OpenSSH reads them.
class tst_SshConfig : public QObject
{
    Q_OBJECT

private slots:
    void forHost_data();
    void forHost();
    void concreteHostsForTheImport();
    void linesAsOpenSshReadsThem_data();
    void linesAsOpenSshReadsThem();
    void includeIsFollowed();
    void changedOnDisk_data();
    void changedOnDisk();
    void expandsTokens();
    void proxies_data();
    void proxies();
    void commandTokens_data();
    void commandTokens();
};

namespace {
// Shared by the tests of forHost() and concreteHosts(). The host nube is named in two Host blocks
// with different HostName and User, so the order of the blocks decides the result. The path in
// quotes and the HostName joined to its value by = are there for the line parser; the key under
// Match must not turn up in an entry.
const QByteArray config = R"(# global: applies to every host
IdentityFile ~/.ssh/id_global

Host nube
    HostName 10.0.0.7
    User ana
    Port 2200
    IdentityFile ~/.ssh/id_nube

Host *.ejemplo.com !privado.ejemplo.com
    IdentityFile "~/.ssh/clave con espacios"
    HostName=%h.interno

Match host nube
    IdentityFile ~/.ssh/no-se-lee

Host nube otra
    HostName 10.9.9.9
    User luis
    IdentityFile ~/.ssh/id_segunda
)";
} // namespace

void tst_SshConfig::forHost_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("hostName");
    QTest::addColumn<QStringList>("identityFiles");
    // The first value of a keyword wins; IdentityFile entries add up; Match is skipped.
    QTest::newRow("named host") << "nube"
                                << "10.0.0.7"
                                << QStringList{"~/.ssh/id_global", "~/.ssh/id_nube",
                                               "~/.ssh/id_segunda"};
    // Quotes around the path are dropped and its blanks kept. %h comes back as written: forHost()
    // matches and collects, it does not expand.
    QTest::newRow("wildcard") << "web.ejemplo.com"
                              << "%h.interno"
                              << QStringList{"~/.ssh/id_global", "~/.ssh/clave con espacios"};
    // This name fits *.ejemplo.com as well, but the ! pattern on the same Host line rules the
    // whole block out, so only the global key is left.
    QTest::newRow("negated") << "privado.ejemplo.com"
                             << "" << QStringList{"~/.ssh/id_global"};
    QTest::newRow("case of the pattern")
        << "NUBE"
        << "10.0.0.7" << QStringList{"~/.ssh/id_global", "~/.ssh/id_nube", "~/.ssh/id_segunda"};
    QTest::newRow("unknown") << "otro.org"
                             << "" << QStringList{"~/.ssh/id_global"};
}

void tst_SshConfig::forHost()
{
    QFETCH(QString, host);
    QFETCH(QString, hostName);
    QFETCH(QStringList, identityFiles);
    const SshConfig::Entry entry = SshConfig::parse(config).forHost(host);
    QCOMPARE(entry.hostName, hostName);
    QCOMPARE(entry.identityFiles, identityFiles);
}

void tst_SshConfig::concreteHostsForTheImport()
{
    const QList<SshConfig::Entry> hosts = SshConfig::parse(config).concreteHosts();
    QStringList aliases;
    for (const SshConfig::Entry &entry : hosts)
        aliases << entry.alias;
    // nube stands in two Host lines but is listed once, and the patterns with * or ! are left out.
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    QCOMPARE(aliases, (QStringList{"nube", "otra"}));
    QCOMPARE(hosts[0].port, 2200);
    QCOMPARE(hosts[0].user, QStringLiteral("ana"));
    QCOMPARE(hosts[1].hostName, QStringLiteral("10.9.9.9"));
    // No Port line applies to otra; 0 says unset, and it is not replaced by 22 here.
    QCOMPARE(hosts[1].port, 0);
    QCOMPARE(hosts[1].identityFiles.constLast(), QStringLiteral("~/.ssh/id_segunda"));
}

void tst_SshConfig::linesAsOpenSshReadsThem_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("aliases");
    QTest::addColumn<QString>("hostName");
    QTest::addColumn<bool>("identitiesOnly");
    QTest::addColumn<QString>("identityAgent");
    QTest::newRow("blanks around =")
        << QByteArray("Host = nube\n  HostName = 10.0.0.7\n  IdentitiesOnly = yes\n")
        << QStringList{"nube"} << "10.0.0.7" << true << "";
    QTest::newRow("= without blanks") << QByteArray("Host=nube\nHostName=10.0.0.7\n")
                                      << QStringList{"nube"} << "10.0.0.7" << false << "";
    QTest::newRow("tabs and keyword case")
        << QByteArray("host\tnube\n\tHOSTNAME\t10.0.0.7\n\tIdentityAgent none\n")
        << QStringList{"nube"} << "10.0.0.7" << false << "none";
    // An explicit no has to count as set. If it were held as plain false, the yes under Host *
    // would take its place and the row would end in true.
    QTest::newRow("first IdentitiesOnly wins")
        << QByteArray("Host nube\n  IdentitiesOnly no\nHost *\n  IdentitiesOnly yes\n")
        << QStringList{"nube"} << "" << false << "";
}

void tst_SshConfig::linesAsOpenSshReadsThem()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, aliases);
    QFETCH(QString, hostName);
    QFETCH(bool, identitiesOnly);
    QFETCH(QString, identityAgent);
    const SshConfig parsed = SshConfig::parse(text);
    QStringList found;
    for (const SshConfig::Entry &entry : parsed.concreteHosts())
        found << entry.alias;
    QCOMPARE(found, aliases);
    const SshConfig::Entry entry = parsed.forHost(QStringLiteral("nube"));
    QCOMPARE(entry.hostName, hostName);
    QCOMPARE(entry.identitiesOnly, identitiesOnly);
    QCOMPARE(entry.identityAgent, identityAgent);
}

void tst_SshConfig::includeIsFollowed()
{
    // Relative paths are under ~/.ssh, globs in name order, "~" the home folder; a file
    // that includes itself stops at OpenSSH's depth.
    const QString ssh = QDir::homePath() + "/.ssh";
    QVERIFY(QDir().mkpath(ssh + "/config.d"));
    const auto write = [](const QString &path, const QByteArray &text) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    // b is written before a, so the order alfa, beta further down can't come from the order of
    // creation.
    write(ssh + "/config.d/b", "Host beta\n  HostName 10.0.0.2\n  IdentityFile ~/.ssh/id_b\n");
    write(ssh + "/config.d/a", "Host alfa\n  HostName 10.0.0.1\n");
    write(ssh + "/bucle", "Include bucle\nHost bucle\n");
    const SshConfig parsed = SshConfig::parse("IdentityFile ~/.ssh/id_global\n"
                                              "Include config.d/*  ~/.ssh/bucle\n"
                                              "Host beta\n  IdentityFile ~/.ssh/id_beta2\n");
    QStringList found;
    for (const SshConfig::Entry &entry : parsed.concreteHosts())
        found << entry.alias;
    QCOMPARE(found, (QStringList{"alfa", "beta", "bucle"}));
    const SshConfig::Entry beta = parsed.forHost(QStringLiteral("beta"));
    QCOMPARE(beta.hostName, QStringLiteral("10.0.0.2"));
    // Included lines count at the place of the Include: the global key above it, then id_b from
    // config.d/b, then id_beta2 from the block below it.
    QCOMPARE(beta.identityFiles,
             (QStringList{"~/.ssh/id_global", "~/.ssh/id_b", "~/.ssh/id_beta2"}));
    // Leftover files would be read by the next test: config.d/b would give changedOnDisk() a third
    // host where it expects two.
    QDir(ssh).removeRecursively();
}

void tst_SshConfig::changedOnDisk_data()
{
    // What happens to the files after they were read; "" leaves them alone.
    QTest::addColumn<QString>("touched");
    QTest::addColumn<bool>("changed");
    QTest::newRow("nothing") << "" << false;
    QTest::newRow("the configuration") << "config" << true;
    QTest::newRow("a file it includes") << "config.d/a" << true;
    // None of the files read has changed in this row, so the check has to notice the glob's new
    // match.
    QTest::newRow("a file added where a glob looks") << "config.d/c" << true;
    QTest::newRow("a file removed where a glob looks") << "-config.d/a" << true;
    QTest::newRow("a named include that did not exist") << "extra" << true;
}

void tst_SshConfig::changedOnDisk()
{
    QFETCH(QString, touched);
    QFETCH(bool, changed);
    const QString ssh = QDir::homePath() + "/.ssh";
    QVERIFY(QDir().mkpath(ssh + "/config.d"));
    const QDateTime before = QDateTime::currentDateTime().addSecs(-60);
    const auto write = [&](const QString &name, const QByteArray &text, const QDateTime &when) {
        QFile file(ssh + u'/' + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.flush(); // else closing writes, and the time is now again
        QVERIFY(file.setFileTime(when, QFileDevice::FileModificationTime));
    };
    write("config", "Include config.d/* extra\nHost gamma\n", before);
    write("config.d/a", "Host alfa\n", before);
    // A folder's time, too, a minute back: a change now shows within the clock's resolution.
    const struct utimbuf back{before.toSecsSinceEpoch(), before.toSecsSinceEpoch()};
    // This has to follow the writing of config.d/a, because creating a file sets its folder's time
    // to now. With the folder in the past, adding c or removing a moves its time by about a
    // minute.
    QCOMPARE(::utime(QFile::encodeName(ssh + "/config.d").constData(), &back), 0);
    const SshConfig read = SshConfig::read(ssh + "/config");
    // gamma comes from config and alfa from config.d/a; the missing extra adds nothing and doesn't
    // stop the reading.
    QCOMPARE(read.concreteHosts().size(), 2);
    if (touched.startsWith(u'-'))
        QVERIFY(QFile::remove(ssh + u'/' + touched.mid(1)));
    else if (!touched.isEmpty())
        write(touched, "Host delta\n", QDateTime::currentDateTime());
    QCOMPARE(read.changedOnDisk(), changed);
    QDir(ssh).removeRecursively();
}

void tst_SshConfig::expandsTokens()
{
    // The arguments after the text are host, user and port: %h gives nube, %r ana, %p 2200 and %%
    // a single percent sign, while the leading ~ becomes the home folder.
    QCOMPARE(SshConfig::expand("~/.ssh/id_%h_%r_%p%%", "nube", "ana", 2200),
             QDir::homePath() + "/.ssh/id_nube_ana_2200%");
    QCOMPARE(SshConfig::expand("%d/k", "h", "u", 22), QDir::homePath() + "/k");
    QCOMPARE(SshConfig::expand("/abs/~x", "h", "u", 22), QStringLiteral("/abs/~x"));
}

void tst_SshConfig::proxies_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("proxyJump");
    QTest::addColumn<QString>("proxyCommand");
    // The quotes and the double blank before bastion survive, unlike the quotes around a key's
    // path: the rest of the line is taken as one command. Its tokens stay unexpanded too.
    QTest::newRow("a command kept as written")
        << QByteArray("Host nube\n  ProxyCommand ssh -W \"%h:%p\"  bastion\n") << ""
        << "ssh -W \"%h:%p\"  bastion";
    QTest::newRow("a command after =") << QByteArray("Host nube\n  ProxyCommand=nc %h %p\n")
                                       << "" << "nc %h %p";
    QTest::newRow("jump hosts") << QByteArray("Host nube\n  ProxyJump ana@a:2222,b\n")
                                << "ana@a:2222,b" << "";
    // Whichever comes first wins, as in OpenSSH; "none" stops the ones below it.
    QTest::newRow("jump first")
        << QByteArray("Host nube\n  ProxyJump a\nHost *\n  ProxyCommand nc %h %p\n") << "a"
        << "";
    QTest::newRow("command first")
        << QByteArray("Host nube\n  ProxyCommand nc %h %p\nHost *\n  ProxyJump a\n") << ""
        << "nc %h %p";
    // The word none becomes an empty proxyJump in the entry, unlike IdentityAgent, which keeps it;
    // the a under Host * still doesn't get in.
    QTest::newRow("none") << QByteArray("Host nube\n  ProxyJump none\nHost *\n  ProxyJump a\n")
                          << "" << "";
}

void tst_SshConfig::proxies()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, proxyJump);
    QFETCH(QString, proxyCommand);
    const SshConfig::Entry entry = SshConfig::parse(text).forHost("nube");
    QCOMPARE(entry.proxyJump, proxyJump);
    QCOMPARE(entry.proxyCommand, proxyCommand);
}

void tst_SshConfig::commandTokens_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("user");
    QTest::addColumn<std::optional<QString>>("command");
    // %n is the alias nube and %h the host passed in, 10.0.0.7. 100%% ends as 100%, and %x, which
    // has no meaning here, is left as it stands.
    QTest::newRow("names") << "10.0.0.7" << "ana"
                           << std::optional<QString>("nc 10.0.0.7 2222 # ana nube 100% %x");
    QTest::newRow("IPv6") << "[fe80::1]" << "ana.perez"
                          << std::optional<QString>("nc [fe80::1] 2222 # ana.perez nube 100% %x");
    // A name from a link must not become a command.
    QTest::newRow("a host with a command in it") << "x;touch /tmp/y" << "ana"
                                                 << std::optional<QString>();
    QTest::newRow("a user with a command in it") << "h" << "$(reboot)" << std::optional<QString>();
    // A blank alone is enough to refuse: it would split the host into two arguments.
    QTest::newRow("a host with a blank") << "a b" << "ana" << std::optional<QString>();
}

void tst_SshConfig::commandTokens()
{
    QFETCH(QString, host);
    QFETCH(QString, user);
    QFETCH(std::optional<QString>, command);
    QCOMPARE(SshConfig::expandCommand("nc %h %p # %r %n 100%% %x", host, "nube", user, 2222),
             command);
}

QTEST_GUILESS_MAIN(tst_SshConfig)
#include "tst_SshConfig.moc"
