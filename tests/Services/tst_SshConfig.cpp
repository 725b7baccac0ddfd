/*
 * Exercises SshConfig on small configuration texts and compares what it resolves for a host with
 * fixed expectations, or with the output of the installed `ssh -G`. Text enters through parse(),
 * or through read() when files on disk matter, and forHost() then yields the Entry whose fields
 * are checked. The last pair goes one step further and feeds the parsed configuration to
 * ProfileConnection::parameters() to see the chain of jump hosts. Tests that touch files create
 * them first and resolve afterwards. Some work in the .ssh folder under the home directory, the
 * others in temporary folders.
 */
#include "Services/ProfileConnection.h"
#include "Services/SshConfig.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <pwd.h>
#include <unistd.h>
#include <utime.h>

// The few things Quorvel reads from ~/.ssh/config, read the way OpenSSH reads them.
class tst_SshConfig : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs each slot ending in _data with the slot of the same name without the suffix
    // and runs the latter once per row. The column names and types declared in the first must
    // match the QFETCH lines of the second, or the run aborts.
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
    void agreesWithSshG_data();
    void agreesWithSshG();
    void matchExecIsBounded();
    void matchExecRefusesShellInNames();
    void jumpHostsAsSshReachesThem_data();
    void jumpHostsAsSshReachesThem();
};

namespace {
// The order of the blocks is part of the test: the line above the first Host applies to every
// name, and "nube" is named by two Host lines so that first-wins and add-up keywords can be told
// apart. Moving or adding a block changes the expected lists in forHost_data() and the aliases in
// concreteHostsForTheImport().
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
    // The first value of a keyword wins; IdentityFile entries add up; the name is dialled in
    // lower case. "Match host" sees the HostName set above it (10.0.0.7), else the name.
    QTest::newRow("named host") << "nube"
                                << "10.0.0.7"
                                << QStringList{"~/.ssh/id_global", "~/.ssh/id_nube",
                                               "~/.ssh/id_segunda"};
    // Covers three rules at once: the quotes keep the blanks of the path in one value, "HostName="
    // needs no blank, and %h stands for the name asked for, so web.ejemplo.com becomes
    // web.ejemplo.com.interno.
    QTest::newRow("wildcard") << "web.ejemplo.com"
                              << "web.ejemplo.com.interno"
                              << QStringList{"~/.ssh/id_global", "~/.ssh/clave con espacios"};
    // The name does match *.ejemplo.com, but a negated pattern that matches rules out the whole
    // Host line, so neither the key nor the HostName of that block applies.
    QTest::newRow("negated") << "privado.ejemplo.com"
                             << "privado.ejemplo.com" << QStringList{"~/.ssh/id_global"};
    // Host patterns compare case and all; Match host does not.
    QTest::newRow("case of the pattern")
        << "NUBE"
        << "nube" << QStringList{"~/.ssh/id_global", "~/.ssh/no-se-lee"};
    // With no block for the name, the host name falls back to the name itself and just the key
    // above the first Host remains.
    QTest::newRow("unknown") << "otro.org"
                             << "otro.org" << QStringList{"~/.ssh/id_global"};
}

void tst_SshConfig::forHost()
{
    QFETCH(QString, host);
    QFETCH(QString, hostName);
    QFETCH(QStringList, identityFiles);
    // The paths come back with their "~" still in place; turning it into the home folder is left
    // to expand(), tested further down.
    const SshConfig::Entry entry = SshConfig::parse(config).forHost(host);
    QCOMPARE(entry.hostName, hostName);
    QCOMPARE(entry.identityFiles, identityFiles);
}

// The import wants names one can connect to, so patterns such as *.ejemplo.com are left out, and
// "nube" is listed once although two Host lines name it. Each entry carries its resolved settings,
// not just the alias.
void tst_SshConfig::concreteHostsForTheImport()
{
    const QList<SshConfig::Entry> hosts = SshConfig::parse(config).concreteHosts();
    QStringList aliases;
    for (const SshConfig::Entry &entry : hosts)
        aliases << entry.alias;
    // Has to come before the indexed checks: a failed QCOMPARE leaves the function, so hosts[0]
    // and hosts[1] are reached just when both entries exist.
    QCOMPARE(aliases, (QStringList{"nube", "otra"}));
    QCOMPARE(hosts[0].port, 2200);
    QCOMPARE(hosts[0].user, QStringLiteral("ana"));
    QCOMPARE(hosts[1].hostName, QStringLiteral("10.9.9.9"));
    // 0 means that no Port line applied. The entry does not fill in 22 itself; whoever uses it
    // must, as quorvel() does below.
    QCOMPARE(hosts[1].port, 0);
    // The global key comes first in the list, so the block's own key is looked for at the end.
    QCOMPARE(hosts[1].identityFiles.constLast(), QStringLiteral("~/.ssh/id_segunda"));
}

void tst_SshConfig::linesAsOpenSshReadsThem_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("aliases");
    QTest::addColumn<QString>("hostName");
    QTest::addColumn<bool>("identitiesOnly");
    QTest::addColumn<QString>("identityAgent");
    // The last column is empty where no IdentityAgent is set, and identitiesOnly is false where
    // the keyword is missing.
    QTest::newRow("blanks around =")
        << QByteArray("Host = nube\n  HostName = 10.0.0.7\n  IdentitiesOnly = yes\n")
        << QStringList{"nube"} << "10.0.0.7" << true << "";
    QTest::newRow("= without blanks") << QByteArray("Host=nube\nHostName=10.0.0.7\n")
                                      << QStringList{"nube"} << "10.0.0.7" << false << "";
    QTest::newRow("tabs and keyword case")
        << QByteArray("host\tnube\n\tHOSTNAME\t10.0.0.7\n\tIdentityAgent none\n")
        << QStringList{"nube"} << "10.0.0.7" << false << "none";
    // The "no" of the first block must stand against the later "yes": a value that was set to
    // false is not the same as one never set, though both read false in the entry. The "*" block
    // also must not turn up among the aliases.
    QTest::newRow("first IdentitiesOnly wins")
        << QByteArray("Host nube\n  IdentitiesOnly no\nHost *\n  IdentitiesOnly yes\n")
        << QStringList{"nube"} << "nube" << false << "";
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
    // Each row's text declares a host called "nube", so the lookup needs no column of its own.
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
    // The file is closed when the lambda ends, so its bytes are on disk before parse() follows the
    // Include lines.
    const auto write = [](const QString &path, const QByteArray &text) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    // "b" is written before "a", so that the expected order alfa, beta comes from sorting the
    // names and not from the order of creation.
    write(ssh + "/config.d/b", "Host beta\n  HostName 10.0.0.2\n  IdentityFile ~/.ssh/id_b\n");
    write(ssh + "/config.d/a", "Host alfa\n  HostName 10.0.0.1\n");
    // Includes itself before declaring its host. Reading must end, and "bucle" must appear once in
    // the import list however many times the file was read.
    write(ssh + "/bucle", "Include bucle\nHost bucle\n");
    // One Include line with two arguments: a glob relative to ~/.ssh and a path with "~". Both are
    // followed where the line stands, between the two keys of the main text.
    const SshConfig parsed = SshConfig::parse("IdentityFile ~/.ssh/id_global\n"
                                              "Include config.d/*  ~/.ssh/bucle\n"
                                              "Host beta\n  IdentityFile ~/.ssh/id_beta2\n");
    QStringList found;
    for (const SshConfig::Entry &entry : parsed.concreteHosts())
        found << entry.alias;
    QCOMPARE(found, (QStringList{"alfa", "beta", "bucle"}));
    const SshConfig::Entry beta = parsed.forHost(QStringLiteral("beta"));
    QCOMPARE(beta.hostName, QStringLiteral("10.0.0.2"));
    // The order shows where the included text counts: id_global from above the Include, id_b from
    // the included file, id_beta2 from the block below it. Keys are offered in this order, so it
    // must be kept.
    QCOMPARE(beta.identityFiles,
             (QStringList{"~/.ssh/id_global", "~/.ssh/id_b", "~/.ssh/id_beta2"}));
    // Deletes the entire .ssh folder under the home directory. The tests must therefore run with
    // HOME set to a folder of their own, never to a real user's home.
    QDir(ssh).removeRecursively();
}

void tst_SshConfig::changedOnDisk_data()
{
    // What happens to the files after they were read; "" leaves them alone.
    QTest::addColumn<QString>("touched");
    // A leading "-" in the first column asks for the file to be deleted; any other non-empty name
    // is written, anew or over the old one.
    QTest::addColumn<bool>("changed");
    QTest::newRow("nothing") << "" << false;
    QTest::newRow("the configuration") << "config" << true;
    QTest::newRow("a file it includes") << "config.d/a" << true;
    QTest::newRow("a file added where a glob looks") << "config.d/c" << true;
    QTest::newRow("a file removed where a glob looks") << "-config.d/a" << true;
    // "extra" is named by the configuration but missing when it is read. Reading goes on without
    // it, yet its later appearance must count as a change.
    QTest::newRow("a named include that did not exist") << "extra" << true;
}

void tst_SshConfig::changedOnDisk()
{
    QFETCH(QString, touched);
    QFETCH(bool, changed);
    const QString ssh = QDir::homePath() + "/.ssh";
    QVERIFY(QDir().mkpath(ssh + "/config.d"));
    // A minute back, so that a file written later in the test gets a visibly different time even
    // where the file system counts in whole seconds.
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
    const struct utimbuf back
    {
        before.toSecsSinceEpoch(), before.toSecsSinceEpoch()
    };
    // Must come after config.d/a is written, since creating a file in a folder renews the folder's
    // own time, and before read(), which is what the later comparison starts from.
    QCOMPARE(::utime(QFile::encodeName(ssh + "/config.d").constData(), &back), 0);
    const SshConfig read = SshConfig::read(ssh + "/config");
    // gamma from the configuration and alfa through the glob; the missing "extra" adds nothing.
    // This proves the includes were followed before their changes are tested.
    QCOMPARE(read.concreteHosts().size(), 2);
    if (touched.startsWith(u'-'))
        QVERIFY(QFile::remove(ssh + u'/' + touched.mid(1)));
    else if (!touched.isEmpty())
        write(touched, "Host delta\n", QDateTime::currentDateTime());
    // Asked of the same object that was read before the change, without reading the configuration
    // again.
    QCOMPARE(read.changedOnDisk(), changed);
    QDir(ssh).removeRecursively();
}

void tst_SshConfig::expandsTokens()
{
    // %h, %r and %p take the host, user and port passed in, and %% leaves a single percent sign:
    // id_%h_%r_%p%% gives id_nube_ana_2200%.
    QCOMPARE(SshConfig::expand("~/.ssh/id_%h_%r_%p%%", "nube", "ana", 2200),
             QDir::homePath() + "/.ssh/id_nube_ana_2200%");
    QCOMPARE(SshConfig::expand("%d/k", "h", "u", 22), QDir::homePath() + "/k");
    // A "~" means the home folder just at the start of a path; elsewhere it is an ordinary
    // character.
    QCOMPARE(SshConfig::expand("/abs/~x", "h", "u", 22), QStringLiteral("/abs/~x"));
}

void tst_SshConfig::proxies_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("proxyJump");
    QTest::addColumn<QString>("proxyCommand");
    // The rest of the line is the command, with its quotes and its double blank intact, because a
    // shell will interpret it later. The tokens stay unexpanded too: forHost() does not replace
    // them, expandCommand() does.
    QTest::newRow("a command kept as written")
        << QByteArray("Host nube\n  ProxyCommand ssh -W \"%h:%p\"  bastion\n") << ""
        << "ssh -W \"%h:%p\"  bastion";
    QTest::newRow("a command after =") << QByteArray("Host nube\n  ProxyCommand=nc %h %p\n") << ""
                                       << "nc %h %p";
    QTest::newRow("jump hosts") << QByteArray("Host nube\n  ProxyJump ana@a:2222,b\n")
                                << "ana@a:2222,b"
                                << "";
    // Whichever comes first wins, as in OpenSSH; "none" stops the ones below it.
    QTest::newRow("jump first")
        << QByteArray("Host nube\n  ProxyJump a\nHost *\n  ProxyCommand nc %h %p\n") << "a"
        << "";
    // ProxyCommand and ProxyJump compete for a single decision. Once either is set, a later line
    // of the other kind is ignored, so at most one of the two fields is filled.
    QTest::newRow("command first")
        << QByteArray("Host nube\n  ProxyCommand nc %h %p\nHost *\n  ProxyJump a\n") << ""
        << "nc %h %p";
    // "none" is not returned as a value: both fields are empty, as if nothing were configured, but
    // the ProxyJump a of the "*" block has been shut out.
    QTest::newRow("none") << QByteArray("Host nube\n  ProxyJump none\nHost *\n  ProxyJump a\n")
                          << ""
                          << "";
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
    QTest::newRow("names") << "10.0.0.7"
                           << "ana"
                           << std::optional<QString>("nc 10.0.0.7 2222 # ana nube 100% %x");
    // Brackets, colons and dots occur in real addresses and user names, so the check on names must
    // let them through.
    QTest::newRow("IPv6") << "[fe80::1]"
                          << "ana.perez"
                          << std::optional<QString>("nc [fe80::1] 2222 # ana.perez nube 100% %x");
    // A name from a link must not become a command.
    QTest::newRow("a host with a command in it") << "x;touch /tmp/y"
                                                 << "ana" << std::optional<QString>();
    // The same check applies to the user as to the host. An empty optional means that no command
    // is produced at all, rather than one with the characters escaped or removed.
    QTest::newRow("a user with a command in it") << "h"
                                                 << "$(reboot)" << std::optional<QString>();
    QTest::newRow("a host with a blank") << "a b"
                                         << "ana" << std::optional<QString>();
}

void tst_SshConfig::commandTokens()
{
    QFETCH(QString, host);
    QFETCH(QString, user);
    QFETCH(std::optional<QString>, command);
    QCOMPARE(SshConfig::expandCommand("nc %h %p # %r %n 100%% %x", host, "nube", user, 2222),
             command);
}

namespace {

// The keywords Quorvel uses, as `ssh -G` prints them.
const QStringList usedKeywords{
    "hostname",       "port",          "user",      "identityfile", "certificatefile",
    "identitiesonly", "identityagent", "proxyjump", "proxycommand", "userknownhostsfile"};

// What `ssh -G` resolves, keyword by keyword; absent when it refuses the configuration.
std::optional<QMap<QString, QStringList>> sshG(const QString &file, const QStringList &given,
                                               const QString &host)
{
    // The host goes last, after the options. A failed start or a run longer than twenty seconds
    // ends as an empty optional too, just like a refusal by ssh.
    QProcess ssh;
    ssh.start("ssh", QStringList{"-G", "-F", file} + given + QStringList{host});
    if (!ssh.waitForFinished(20000) || ssh.exitStatus() != QProcess::NormalExit ||
        ssh.exitCode() != 0)
        return std::nullopt;
    QMap<QString, QStringList> values;
    // ssh takes the home folder from the password database, Quorvel from HOME (which the
    // tests set to a folder of their own).
    const QString passwdHome = QString::fromLocal8Bit(::getpwuid(::getuid())->pw_dir);
    // Without this the paths would differ merely by home folder. Matching the character after it
    // keeps /home/a from also changing /home/ab; "/" covers ordinary paths, and "-" the row where
    // %d is followed by a dash.
    QString output = QString::fromUtf8(ssh.readAllStandardOutput());
    output.replace(passwdHome + '/', QDir::homePath() + '/');
    output.replace(passwdHome + '-', QDir::homePath() + '-');
    // A keyword printed on several lines, such as identityfile, collects its values in order. The
    // value is all that follows the first blank, so a command keeps its own blanks.
    for (const QString &line : output.split('\n')) {
        const QString keyword = line.section(' ', 0, 0);
        if (usedKeywords.contains(keyword))
            values[keyword] << line.section(' ', 1);
    }
    return values;
}

// The same, as Quorvel resolves it.
QMap<QString, QStringList> quorvel(const SshConfig::Entry &entry)
{
    // Puts an Entry into the shape of ssh's output, filling in what the Entry leaves open: port 0
    // becomes 22 and an empty user the local one. Identity files are copied as they are, so the
    // entry itself must bring ssh's usual ones when none is configured.
    QMap<QString, QStringList> values;
    values["hostname"] << entry.hostName;
    values["port"] << QString::number(entry.port ? entry.port : 22);
    values["user"] << (entry.user.isEmpty() ? SshConfig::localUser() : entry.user);
    values["identityfile"] = entry.identityFiles;
    if (!entry.certificateFiles.isEmpty())
        values["certificatefile"] = entry.certificateFiles;
    values["identitiesonly"] << (entry.identitiesOnly ? "yes" : "no");
    if (!entry.identityAgent.isEmpty())
        values["identityagent"] << entry.identityAgent;
    if (!entry.proxyJump.isEmpty())
        values["proxyjump"] << entry.proxyJump;
    if (!entry.proxyCommand.isEmpty())
        values["proxycommand"] << entry.proxyCommand;
    // Several files share one line here, unlike identity files, which get one value each.
    values["userknownhostsfile"] << entry.userKnownHostsFiles.join(' ');
    return values;
}

} // namespace

void tst_SshConfig::agreesWithSshG_data()
{
    // DIR stands for a folder of the test's, where included files are.
    QTest::addColumn<QByteArray>("text");
    // There is no column for the expected result, since ssh itself supplies it. "given" is either
    // empty or exactly -p, port, -l, user, in that order, because agreesWithSshG() reads it by
    // position. LOCALUSER in a text becomes the name of the user running the tests.
    QTest::addColumn<QStringList>("given"); // ssh's -p and -l
    QTest::addColumn<QString>("host");
    // Sets a "#" inside a word, as in id#1, against one after a blank, which starts a comment.
    QTest::newRow("a comment after a value")
        << QByteArray("Host pi  # Raspberry Pi\n  User ana  # work account\n"
                      "  HostName 10.0.0.3 #casa\n  IdentityFile ~/.ssh/id#1 # la #1\n")
        << QStringList() << "pi";
    QTest::newRow("a comment's words are no hosts")
        << QByteArray("Host pi  # Raspberry Pi\n  User ana\n") << QStringList() << "Raspberry";
    QTest::newRow("a pattern compares case and all")
        << QByteArray("Host uniClusterProx\n  User nadie\n  HostName 10.1.1.1\n") << QStringList()
        << "uniclusterprox";
    QTest::newRow("the name is dialled in lower case")
        << QByteArray("Host 3lockedChest\n  Port 2222\n") << QStringList() << "3lockedChest";
    QTest::newRow("HostName in lower case, %h expanded")
        << QByteArray("Host *\n  HostName %h.Interno.Example\n") << QStringList() << "Caja";
    QTest::newRow("one IdentityFile named twice")
        << QByteArray("Host nube\n  IdentityFile ~/.ssh/id_a\n  CertificateFile ~/c\n"
                      "Host *\n  IdentityFile ~/.ssh/id_a\n  IdentityFile ~/.ssh/id_b\n"
                      "  CertificateFile ~/c\n")
        << QStringList() << "nube";
    QTest::newRow("no IdentityFile: ssh's usual ones")
        << QByteArray("Host nube\n  User ana\n") << QStringList() << "nube";
    // The included file ends inside its own "Host otra" block. That must not leak out: Port and
    // User after the Include belong to "Host nube" again.
    QTest::newRow("the lines after an Include")
        << QByteArray("Host nube\n  Include DIR/otro\n  Port 2201\n  User ana\n") << QStringList()
        << "nube";
    // The included file says "Host *", but it is included from a block for another host, so its
    // user and port must not apply to "nube".
    QTest::newRow("an Include in a block that does not match")
        << QByteArray("Host otra\n  Include DIR/todos\nHost *\n  User luis\n") << QStringList()
        << "nube";
    QTest::newRow("an Include by a glob")
        << QByteArray("Include DIR/*\nHost *\n  User luis\n") << QStringList() << "nube";
    // The host is typed as NUBE while HostName is Nube.example, which keeps %n and %h apart.
    // HostName stands last on purpose: the paths above it must still see it, so tokens can be
    // expanded just after all lines are read.
    QTest::newRow("tokens of paths")
        << QByteArray("Host *\n  IdentityAgent /tmp/%C-%d-%h-%i-%k-%L-%l-%n-%p-%r-%u-%%\n"
                      "  UserKnownHostsFile ~/kh-%h-%n ${HOME}/kh2\n"
                      "  IdentityFile ~/.ssh/id_%h_%r\n  CertificateFile %d/c-%h\n"
                      "  HostName Nube.example\n")
        << QStringList{"-p", "2200", "-l", "bob"} << "NUBE";
    QTest::newRow("the given port and user stand")
        << QByteArray("Host nube\n  Port 2201\n  User ana\n")
        << QStringList{"-p", "2200", "-l", "bob"} << "nube";
    // The criteria are tested where they stand. At the first Match no User line has been read, so
    // "user ana" is held against the local user; at the last one "User ana" has taken effect and
    // the block applies.
    QTest::newRow("Match host, !, several criteria")
        << QByteArray("Match host NUBE,!otra user ana\n  Port 2201\n"
                      "Match !host nube\n  Port 2202\n"
                      "Host *\n  User ana\n"
                      "Match host nube user ana\n  IdentityFile ~/.ssh/id_m\n")
        << QStringList() << "nube";
    QTest::newRow("Match originalhost sees the name as given")
        << QByteArray("Host *\n  HostName 10.0.0.9\n"
                      "Match originalhost nube\n  User ana\n"
                      "Match host nube\n  Port 2201\n")
        << QStringList() << "Nube";
    QTest::newRow("Match localuser and all")
        << QByteArray("Match localuser LOCALUSER\n  User ana\nMatch all\n  Port 2201\n"
                      "Match !localuser LOCALUSER\n  IdentityFile ~/.ssh/no\n")
        << QStringList() << "nube";
    // A command matches when it exits with 0. "exit 3" fails, so its negation applies and sets the
    // port, while "false" must keep its key out.
    QTest::newRow("Match exec with its tokens")
        << QByteArray("Match exec \"test %h = nube -a %p = 22 -a %r = LOCALUSER\"\n  User ana\n"
                      "Match !exec \"exit 3\"\n  Port 2201\n"
                      "Match exec false\n  IdentityFile ~/.ssh/no\n")
        << QStringList() << "nube";
    // "Match final" causes a second reading with the resolved name. Just then can the last block,
    // "Host caja.example", match a connection that was asked for as "nube".
    QTest::newRow("Match final sees the resolved name")
        << QByteArray("Host nube\n  HostName Caja.Example\n"
                      "Match final host caja.example\n  User ana\n"
                      "Match canonical\n  IdentityFile ~/.ssh/id_c\n"
                      "Host caja.example\n  Port 2201\n")
        << QStringList() << "nube";
    QTest::newRow("CanonicalizeHostname reads again")
        << QByteArray("CanonicalizeHostname yes\nHost *\n  HostName caja\nHost caja\n  User ana\n")
        << QStringList() << "nube";
    QTest::newRow("ProxyJump with a comment, ProxyCommand after it ignored")
        << QByteArray("Host nube\n  ProxyJump ana@salto:2222,otro # por la oficina\n"
                      "  ProxyCommand nc %h %p\n")
        << QStringList() << "nube";
    QTest::newRow("ProxyCommand first, as written")
        << QByteArray("Host nube\n  ProxyCommand = ssh -W '[%h]:%p' salto # ida\n"
                      "Host *\n  ProxyJump salto\n")
        << QStringList() << "nube";
    QTest::newRow("ProxyJump none")
        << QByteArray("Host nube\n  ProxyJump none\nHost *\n  ProxyJump salto\n") << QStringList()
        << "nube";
    // The bad port is in a block for another host, but ssh checks values even in blocks that do
    // not apply and refuses the whole configuration. The next row shows the same without any jump
    // host involved.
    QTest::newRow("a jump host's port out of range")
        << QByteArray("Host nube\n  ProxyJump salto\nHost salto\n  Port 70000\n") << QStringList()
        << "nube";
    QTest::newRow("a negative port")
        << QByteArray("Host salto\n  Port -1\n") << QStringList() << "nube";
    QTest::newRow("a ProxyJump's port out of range")
        << QByteArray("Host nube\n  ProxyJump ana@salto:65536\n") << QStringList() << "nube";
}

// Each configuration as `ssh -G` reads it, keyword for keyword.
void tst_SshConfig::agreesWithSshG()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, given);
    QFETCH(QString, host);
    if (QStandardPaths::findExecutable("ssh").isEmpty())
        QSKIP("OpenSSH's client is not installed");
    QTemporaryDir dir;
    const auto write = [](const QString &path, const QByteArray &bytes) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    QVERIFY(QDir().mkpath(dir.filePath("inc")));
    write(dir.filePath("inc/otro"), "Host otra\n  User nadie\n");
    write(dir.filePath("inc/todos"), "Host *\n  User ana\n  Port 2201\n");
    write(dir.filePath("inc/zeta"), "Host nube\n  HostName 10.0.0.8\n");
    // QFETCH made a copy, so the replacements affect this run alone and not the row. They must be
    // done before the text is written, as both programs read the same file.
    text.replace("DIR", QFile::encodeName(dir.filePath("inc")));
    text.replace("LOCALUSER", SshConfig::localUser().toUtf8());
    write(dir.filePath("config"), text);
    // ssh refuses a configuration others may write.
    QFile::setPermissions(dir.filePath("config"), QFile::ReadOwner | QFile::WriteOwner);

    const std::optional<QMap<QString, QStringList>> expected =
        sshG(dir.filePath("config"), given, host);
    SshConfig::Given quorvelGiven;
    if (given.size() == 4) {
        quorvelGiven.port = given[1].toInt();
        quorvelGiven.user = given[3];
    }
    const SshConfig::Entry entry =
        SshConfig::read(dir.filePath("config")).forHost(host, quorvelGiven);
    // Where ssh refuses, agreement means that the entry reports a problem; its wording is not
    // compared. There are then no values to compare either.
    if (!expected) {
        QVERIFY2(!entry.problem.isEmpty(), "ssh refuses this configuration; Quorvel takes it");
        return;
    }
    QCOMPARE(entry.problem, QString());
    const QMap<QString, QStringList> found = quorvel(entry);
    // The keyword is part of both strings so that a failure names it. One that is missing on both
    // sides compares as equal.
    for (const QString &keyword : usedKeywords)
        QCOMPARE(keyword + ": " + found.value(keyword).join(" | "),
                 keyword + ": " + expected->value(keyword).join(" | "));
}

void tst_SshConfig::matchExecIsBounded()
{
    // A command that takes longer than it may counts as no match, and is stopped.
    QTemporaryDir dir;
    SshConfig config = SshConfig::parse(
        QString("Match exec \"sleep 30; touch %1/tarde\"\n  User ana\n").arg(dir.path()).toUtf8());
    // Tells from the text alone whether resolving a host may run commands; nothing has been run at
    // this point.
    QVERIFY(config.runsCommands());
    // Must be set before forHost(), which is where the command runs. 200 ms against a sleep of 30
    // s leaves no doubt about which ends first.
    config.setCommandTimeout(std::chrono::milliseconds(200));
    const SshConfig::Entry entry = config.forHost("nube");
    QCOMPARE(entry.user, QString());
    // Running out of time is an ordinary "no match", not an error: the user stays unset and the
    // entry remains usable.
    QCOMPARE(entry.problem, QString());
    QVERIFY(!SshConfig::parse("Host nube\n  User ana\n").runsCommands());
}

void tst_SshConfig::matchExecRefusesShellInNames()
{
    // A host from a link must not become part of a command.
    QTemporaryDir dir;
    const SshConfig config = SshConfig::parse(
        QString("Match exec \"touch %1/%h\"\n  User ana\n").arg(dir.path()).toUtf8());
    // Put in place of %h, this name would give "touch DIR/x;touch DIR/hecho", two commands instead
    // of one.
    const SshConfig::Entry entry = config.forHost("x;touch " + dir.filePath("hecho"));
    QVERIFY(!entry.problem.isEmpty());
    // An empty folder proves that neither command ran, not even the harmless first half. The entry
    // reports a problem here, unlike a command that merely fails to match.
    QVERIFY(QDir(dir.path()).isEmpty());
    QCOMPARE(entry.user, QString());
}

namespace {

// "user@host:port", then what it is reached through.
QString chain(const ConnectParameters &parameters)
{
    // Follows the jumps recursively, the nearest hop to the target first. A hop inside a hop and
    // two hops side by side print alike, so the text shows the order of the chain but not how it
    // is nested.
    QString text =
        QString("%1@%2:%3").arg(parameters.username, parameters.host).arg(parameters.port);
    if (!parameters.proxyCommand.isEmpty())
        text += " | " + parameters.proxyCommand;
    for (const ConnectParameters &hop : parameters.jumps)
        text += " < " + chain(hop);
    return text;
}

} // namespace

void tst_SshConfig::jumpHostsAsSshReachesThem_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("jumpHost"); // the profile's own
    QTest::addColumn<QString>("reached");  // empty: refused
    QTest::addColumn<QString>("error");
    // A jump host without a User line is reached as the local user, not as the profile's "luis",
    // which belongs to the target alone.
    const QString me = SshConfig::localUser();
    QTest::newRow("a bastion with its own settings")
        << QByteArray("Host nube\n  ProxyJump salto\n"
                      "Host salto\n  HostName 10.0.0.1\n  User ana\n  Port 2222\n")
        << ""
        << "luis@nube:22 < ana@10.0.0.1:2222"
        << "";
    // The settings of a hop are merged: user and port come from the ProxyJump value, and the
    // address from the "Host entrada" block. The outermost hop, reached directly, ends the text.
    QTest::newRow("a bastion behind a bastion")
        << QByteArray("Host nube\n  ProxyJump salto\n"
                      "Host salto\n  ProxyJump ana@entrada:2200\n"
                      "Host entrada\n  HostName 10.0.0.2\n")
        << ""
        << "luis@nube:22 < " + me + "@salto:22 < ana@10.0.0.2:2200"
        << "";
    // The command belongs to the hop, so %h:%p is the hop's own address, salto:22, and not that of
    // the target.
    QTest::newRow("a bastion reached with ssh -W")
        << QByteArray("Host nube\n  ProxyJump salto\n"
                      "Host salto\n  ProxyCommand ssh -W %h:%p entrada\n")
        << ""
        << "luis@nube:22 < " + me + "@salto:22 | ssh -W salto:22 entrada"
        << "";
    // As `ssh -J a,b`: b through a, so b's own ProxyJump gives way; a as configured.
    QTest::newRow("a chain: the last through the first")
        << QByteArray("Host nube\n  ProxyJump a,b:2201\n"
                      "Host a\n  ProxyCommand nc %h %p\nHost b\n  ProxyJump c\n")
        << ""
        << "luis@nube:22 < " + me + "@b:2201 < " + me + "@a:22 | nc a 22"
        << "";
    // The configuration has no ProxyJump here. The name in the profile is looked up like any alias
    // and gets its HostName and User from the file.
    QTest::newRow("the profile's jump host, configured")
        << QByteArray("Host salto\n  HostName 10.0.0.1\n  User ana\n") << "salto"
        << "luis@nube:22 < ana@10.0.0.1:22"
        << "";
    // a leads to b and b back to a. Resolution has to end with an error instead of following the
    // circle forever.
    QTest::newRow("a loop") << QByteArray("Host nube\n  ProxyJump a\nHost a\n  ProxyJump b\n"
                                          "Host b\n  ProxyJump a\n")
                            << ""
                            << ""
                            << "demasiados servidores intermedios";
    QTest::newRow("a jump host's port out of range")
        << QByteArray("Host nube\n  ProxyJump salto\nHost salto\n  Port 70000\n") << ""
        << ""
        << "línea 4: el puerto «70000» no es válido";
    QTest::newRow("a ProxyJump's port out of range")
        << QByteArray("Host nube\n  ProxyJump salto:-1\n") << ""
        << ""
        << "línea 2: «salto:-1» no es un servidor intermedio válido";
}

void tst_SshConfig::jumpHostsAsSshReachesThem()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, jumpHost);
    QFETCH(QString, reached);
    QFETCH(QString, error);
    ServerProfile profile;
    profile.host = "nube";
    profile.username = "luis";
    profile.jumpHost = jumpHost;
    const Outcome<ConnectParameters> parameters =
        ProfileConnection::parameters(profile, "x", SshConfig::parse(text));
    // The expected text is just a part of the description, so the message may say more around it.
    if (!error.isEmpty()) {
        QVERIFY(!parameters.ok());
        QVERIFY2(parameters.error().description().contains(error),
                 qPrintable(parameters.error().description()));
        return;
    }
    // The message argument may be evaluated even when the check passes, so the condition keeps
    // error() from being called on a successful result.
    QVERIFY2(parameters.ok(), parameters ? "" : qPrintable(parameters.error().description()));
    QCOMPARE(chain(parameters.value()), reached);
}

// Runs with a QCoreApplication, so no display is needed. The include after it brings in the
// generated meta-object code, needed because the Q_OBJECT class is defined in a source file and
// not in a header.
QTEST_GUILESS_MAIN(tst_SshConfig)
#include "tst_SshConfig.moc"
