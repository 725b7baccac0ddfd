/*
 * Starts editors and terminals through DesktopWorkspace and checks what ran, with which arguments,
 * and what failure text came back. Shell scripts in a temporary folder play the programs, and PATH
 * is cut down to that folder so that only they can be found. A script that runs leaves a file
 * beside itself for the test to read. Rows with an expected error wait for the callback; the
 * others wait for that file and then watch that the callback stays quiet.
 */
#include "Platform/DesktopWorkspace.h"

#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <QTest>

// Editors as the user names them, started for real: programs that end at once with a failure,
// editors of the console that need a terminal around them, desktop entries that say so.
class tst_DesktopWorkspace : public QObject
{
    Q_OBJECT

private slots:
    void editorLaunch_data();
    void editorLaunch();
    void terminalLaunch_data();
    void terminalLaunch();

private:
    // Writes body as a shell script that can be started by its path. It is closed before it is
    // run, because Linux refuses to execute a file still open for writing, and it needs the read
    // permission too, because /bin/sh has to open the script itself.
    static void writeScript(const QString &path, const QByteArray &body)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n" + body + "\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
};

void tst_DesktopWorkspace::editorLaunch_data()
{
    QTest::addColumn<QString>("name");       // of the editor's executable
    QTest::addColumn<QByteArray>("body");    // what the editor does
    QTest::addColumn<bool>("desktopEntry");  // chosen through a desktop entry with Terminal=true
    QTest::addColumn<bool>("terminal");      // a terminal is installed
    QTest::addColumn<QString>("error");      // what the edit line is told; empty: nothing
    QTest::addColumn<QString>("ranThrough"); // "terminal", "direct" or "" (never started)

    // $0 is the script's own path, so the arguments of a script called editor land in editor.args
    // beside it. The sleep outlasts the 3.3 seconds the test watches; its path is absolute because
    // PATH will hold only the test's folder.
    const QByteArray records = "echo \"$@\" > \"$0.args\"; /bin/sleep 5";
    QTest::newRow("runs on") << "editor" << records << false << true << ""
                             << "direct";
    QTest::newRow("hands over and ends well")
        << "editor" << QByteArray("echo \"$@\" > \"$0.args\"") << false << true << ""
        << "direct";
    QTest::newRow("ends at once with a failure")
        << "editor" << QByteArray("exit 3") << false << true
        << "El editor «editor» se cerró nada más abrirse (código 3)."
        << "";
    QTest::newRow("console editor in the terminal") << "nano" << records << false << true << ""
                                                    << "terminal";
    QTest::newRow("desktop entry that wants a terminal")
        << "editor" << records << true << true << ""
        << "terminal";
    // With no terminal script written and PATH cut down, the search comes up empty even on a
    // machine that has xterm installed.
    QTest::newRow("console editor without a terminal")
        << "vim" << records << false << false
        << "El editor «vim» necesita un terminal y no se ha encontrado ninguno "
           "(x-terminal-emulator, gnome-terminal, konsole, xterm…)."
        << "";
}

void tst_DesktopWorkspace::editorLaunch()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, body);
    QFETCH(bool, desktopEntry);
    QFETCH(bool, terminal);
    QFETCH(QString, error);
    QFETCH(QString, ranThrough);

    QTemporaryDir dir;
    const QString bin = dir.filePath("bin");
    QVERIFY(QDir().mkpath(bin));
    const QString program = bin + "/" + name;
    writeScript(program, body);
    // The terminal runs what follows "-e" and notes that it did.
    if (terminal)
        writeScript(bin + "/x-terminal-emulator",
                    "echo terminal > \"$0.used\"; shift; exec \"$@\"");
    QString editor = program;
    if (desktopEntry) {
        editor = dir.filePath("editor.desktop");
        QFile entry(editor);
        QVERIFY(entry.open(QIODevice::WriteOnly));
        // %F stands for the files to open, so the program must still get notas.txt as its one
        // argument. Terminal=true must send it through the terminal although the name «editor»
        // alone, in the other rows, starts directly.
        entry.write("[Desktop Entry]\nType=Application\nName=Editor\nExec=" + program.toUtf8() +
                    " %F\nTerminal=true\n");
    }
    // The environment is shared by the whole process, so the old value is kept to be put back. The
    // scripts manage without the usual folders: echo, shift, exec and exit belong to the shell.
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", bin.toUtf8());
    const QString file = dir.filePath("notas.txt");

    // The callback fills the list and the test reads it, so both take the mutex, whichever thread
    // the callback comes on.
    QMutex mutex;
    QStringList reported;
    DesktopWorkspace workspace;
    workspace.openWithEditor(file, editor, [&](const QString &text) {
        QMutexLocker lock(&mutex);
        reported << text;
    });
    const auto messages = [&] {
        QMutexLocker lock(&mutex);
        return reported;
    };
    if (!error.isEmpty()) {
        QVERIFY(QTest::qWaitFor([&] { return !messages().isEmpty(); }, 5000));
        QCOMPARE(messages(), QStringList{error});
    } else {
        QVERIFY(QTest::qWaitFor([&] { return QFile::exists(program + ".args"); }, 5000));
        QFile args(program + ".args");
        QVERIFY(args.open(QIODevice::ReadOnly));
        QCOMPARE(args.readAll().trimmed(), file.toUtf8());
        // The terminal script leaves x-terminal-emulator.used before it becomes the editor, so
        // that file tells the two ways apart: for a direct start it must be absent.
        QCOMPARE(QFile::exists(bin + "/x-terminal-emulator.used"), ranThrough == "terminal");
        // Watched past the moment a failure would show: nothing to report.
        QTest::qWait(3300);
        QCOMPARE(messages(), QStringList());
    }
    qputenv("PATH", path);
}

void tst_DesktopWorkspace::terminalLaunch_data()
{
    QTest::addColumn<QByteArray>("body"); // what the terminal does; empty: no terminal at all
    QTest::addColumn<QString>("error");   // empty: nothing to report
    QTest::newRow("runs on") << QByteArray("echo \"$@\" > \"$0.args\"; /bin/sleep 5") << "";
    // What fails is the terminal, and the text says so of it.
    QTest::newRow("ends at once with a failure")
        << QByteArray("exit 2")
        << "El terminal «x-terminal-emulator» se cerró nada más abrirse (código 2).";
    // The script exists and may be executed, but its interpreter does not exist, and the system
    // answers that with the same error as for a missing program.
    QTest::newRow("cannot be started")
        << QByteArray("#!/nonexistent/interpreter")
        << "No se puede abrir el terminal «x-terminal-emulator»: no existe el archivo o la "
           "carpeta.";
    QTest::newRow("none installed") << QByteArray()
                                    << "No se ha encontrado ningún terminal (x-terminal-emulator, "
                                       "gnome-terminal, konsole, xterm…).";
}

// "Abrir terminal aquí": the desktop's terminal running the command, and its failures told as
// the terminal's.
void tst_DesktopWorkspace::terminalLaunch()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, error);
    QTemporaryDir dir;
    const QString bin = dir.filePath("bin");
    QVERIFY(QDir().mkpath(bin));
    const QString terminal = bin + "/x-terminal-emulator";
    // writeScript() would put its own #!/bin/sh first and turn the broken interpreter line into a
    // mere comment.
    if (body.startsWith("#!")) {
        QFile script(terminal);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(body + "\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    } else if (!body.isEmpty()) {
        writeScript(terminal, body);
    }
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", bin.toUtf8());

    QMutex mutex;
    QStringList reported;
    DesktopWorkspace workspace;
    workspace.openTerminal({"ssh", "-t", "ana@nube"}, [&](const QString &text) {
        QMutexLocker lock(&mutex);
        reported << text;
    });
    const auto messages = [&] {
        QMutexLocker lock(&mutex);
        return reported;
    };
    if (!error.isEmpty()) {
        QVERIFY(QTest::qWaitFor([&] { return !messages().isEmpty(); }, 5000));
        QCOMPARE(messages(), QStringList{error});
    } else {
        QVERIFY(QTest::qWaitFor([&] { return QFile::exists(terminal + ".args"); }, 5000));
        QFile args(terminal + ".args");
        QVERIFY(args.open(QIODevice::ReadOnly));
        // This script does not shift its first argument away, so the -e put before the command
        // shows in the record. The newline that echo adds is removed by trimmed().
        QCOMPARE(args.readAll().trimmed(), QByteArray("-e ssh -t ana@nube"));
        QTest::qWait(3300);
        QCOMPARE(messages(), QStringList());
    }
    qputenv("PATH", path);
}

QTEST_MAIN(tst_DesktopWorkspace)
#include "tst_DesktopWorkspace.moc"
