#include "Models/RemoteName.h"
#include "Platform/DesktopWorkspace.h"
#include "Services/TerminalCommand.h"
#include "Support/TestServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

// "Abrir terminal aquí": the ssh command line a terminal runs. Its remote part is run by real
// shells in folders with awkward names; then a fake terminal runs the whole line with the real
// ssh against the test server.
class tst_TerminalCommand : public QObject
{
    Q_OBJECT

private slots:
    void shellsLandInTheFolder_data();
    void shellsLandInTheFolder();
    void commandLineCarriesTheProfile();
    void realSshOpensTheFolder();
};

namespace {

QByteArray awkward(const char *tail)
{
    return QByteArray("/sub/") + tail;
}

void writeScript(const QString &path, const QByteArray &text)
{
    QFile script(path);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write(text);
    script.close();
    QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                  QFileDevice::ExeOwner));
}

} // namespace

void tst_TerminalCommand::shellsLandInTheFolder_data()
{
    QTest::addColumn<QString>("shell");
    QTest::addColumn<QByteArray>("folder"); // below a temporary folder, as bytes
    const QList<std::pair<const char *, QByteArray>> names{
        {"blanks", awkward("con espacios")},
        {"quotes", awkward("comilla ' y \" doble")},
        {"dollar and backquotes", awkward("$HOME `id` $(id)")},
        {"newlines, one at the end", awkward("línea\nnueva\n")},
        {"backslash and percent", awkward("a\\b 100% %s")},
        {"a dash first", awkward("-n")},
        {"not UTF-8", awkward("a\xe9"
                              "b")},
    };
    for (const char *shell : {"/bin/sh", "/bin/bash"})
        for (const auto &[what, folder] : names)
            QTest::addRow("%s, %s", shell, what) << QString::fromLatin1(shell) << folder;
}

void tst_TerminalCommand::shellsLandInTheFolder()
{
    QFETCH(QString, shell);
    QFETCH(QByteArray, folder);
    QTemporaryDir root;
    const QByteArray path = QFile::encodeName(root.path()) + folder;
    // By its bytes: Qt would write a name that is not UTF-8 otherwise.
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("sub"))));
    QCOMPARE(::mkdir(path.constData(), 0700), 0);
    // The "login shell" prints where it starts.
    const QString where = root.filePath(QStringLiteral("where"));
    writeScript(where, "#!/bin/sh\n/bin/pwd\n");

    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("SHELL"), where);
    run.setProcessEnvironment(environment);
    run.setWorkingDirectory(QDir::rootPath());
    run.start(shell,
              {QStringLiteral("-c"), TerminalCommand::remoteCommand(RemoteName::fromBytes(path))});
    QVERIFY(run.waitForFinished());
    QCOMPARE(run.readAllStandardError(), QByteArray());
    QCOMPARE(run.readAllStandardOutput(), path + '\n');
    // Plain ASCII, whatever the name: nothing for a locale or a terminal to change.
    for (const QChar c : TerminalCommand::remoteCommand(RemoteName::fromBytes(path)))
        QVERIFY(c.unicode() >= 0x20 && c.unicode() < 0x7f);
}

void tst_TerminalCommand::commandLineCarriesTheProfile()
{
    ServerProfile profile;
    profile.host = QStringLiteral("-oProxyCommand=evil");
    profile.port = 2222;
    profile.username = QStringLiteral("ana");
    profile.authentication = ServerProfile::Authentication::key;
    profile.keyFile = QStringLiteral("/home/ana/.ssh/id_web");
    profile.jumpHost = QStringLiteral("luis@bastion:2200");
    const QStringList arguments = TerminalCommand::sshArguments("/usr/bin/ssh", profile, "/srv");
    QCOMPARE(arguments.mid(0, 12), (QStringList{"/usr/bin/ssh", "-t", "-p", "2222", "-l", "ana",
                                                "-i", "/home/ana/.ssh/id_web", "-J",
                                                "luis@bastion:2200", "--", "-oProxyCommand=evil"}));
    QCOMPARE(arguments.size(), 13);
    QCOMPARE(arguments.last(), TerminalCommand::remoteCommand("/srv"));

    // A password profile names no key: ssh asks in the terminal, nothing is on the line.
    profile.authentication = ServerProfile::Authentication::password;
    profile.jumpHost.clear();
    QVERIFY(!TerminalCommand::sshArguments("ssh", profile, "/").contains("-i"));
    QVERIFY(!TerminalCommand::sshArguments("ssh", profile, "/").contains("-J"));
}

void tst_TerminalCommand::realSshOpensTheFolder()
{
    REQUIRE_TEST_SERVER(server);
    QTemporaryDir work;
    const QByteArray name = "t-" + QByteArray::number(QRandomGenerator::global()->generate(), 16);
    const QByteArray folder = QFile::encodeName(server.home) + '/' + name + "/it's $x\nlínea";
    QVERIFY(QDir().mkpath(QFile::decodeName(folder)));
    const auto removeFolder = qScopeGuard(
        [&] { QDir(server.home + u'/' + QString::fromLatin1(name)).removeRecursively(); });

    // The terminal: records its arguments and runs the command after "-e" with "pwd" typed in.
    // It only adds where ssh finds this server's host key; the password comes from an askpass
    // program, as a person would type it in the terminal.
    QFile hostKey(server.hostKey);
    QVERIFY(hostKey.open(QIODevice::ReadOnly));
    QFile knownHosts(work.filePath("known_hosts"));
    QVERIFY(knownHosts.open(QIODevice::WriteOnly));
    knownHosts.write(QStringLiteral("[%1]:%2 ").arg(server.host).arg(server.port).toUtf8() +
                     hostKey.readAll());
    knownHosts.close();
    writeScript(work.filePath("askpass"), "#!/bin/sh\necho '" + server.password.toUtf8() + "'\n");
    const QString bin = work.filePath("bin");
    QVERIFY(QDir().mkpath(bin));
    writeScript(
        bin + "/x-terminal-emulator",
        "#!/bin/sh\n"
        "printf '%s\\n' \"$@\" > \"$WORK/arguments\"\n"
        "shift\n"
        "program=$1; shift\n"
        "printf 'pwd\\n' | \"$program\" -F /dev/null -o UserKnownHostsFile=\"$WORK/known_hosts\" "
        "\"$@\" > \"$WORK/out\" 2> \"$WORK/err\"\n");
    qputenv("WORK", QFile::encodeName(work.path()));
    qputenv("PATH", QFile::encodeName(bin) + ':' + qgetenv("PATH"));
    qputenv("SSH_ASKPASS", QFile::encodeName(work.filePath("askpass")));
    qputenv("SSH_ASKPASS_REQUIRE", "force");

    ServerProfile profile = server.profile();
    const QString ssh = QStandardPaths::findExecutable(QStringLiteral("ssh"));
    QVERIFY(!ssh.isEmpty());
    DesktopWorkspace workspace;
    std::atomic<bool> failed = false;
    workspace.openTerminal(
        TerminalCommand::sshArguments(ssh, profile, RemoteName::fromBytes(folder)),
        [&](const QString &) { failed = true; });
    const auto contents = [&](const char *file) {
        QFile read(work.filePath(QString::fromLatin1(file)));
        return read.open(QIODevice::ReadOnly) ? read.readAll() : QByteArray();
    };
    QVERIFY2(QTest::qWaitFor([&] { return contents("out").contains(folder); }, 20000),
             contents("err").constData());
    QVERIFY(!failed);
    QFile arguments(work.filePath("arguments"));
    QVERIFY(arguments.open(QIODevice::ReadOnly));
    const QByteArray recorded = arguments.readAll();
    QVERIFY(recorded.startsWith("-e\n" + QFile::encodeName(ssh) + "\n-t\n"));
    QVERIFY(!recorded.contains(server.password.toUtf8()));
}

QTEST_GUILESS_MAIN(tst_TerminalCommand)
#include "tst_TerminalCommand.moc"
