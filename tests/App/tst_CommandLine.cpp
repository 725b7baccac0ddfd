/*
 * Tests the command line at two levels: CommandLine::parse() called directly, and the built
 * program started as a child process. Each slot ending in _data fills a table, and Qt Test runs
 * the slot of the same name once for every row. The process rows cover only requests that end by
 * themselves, since a program that stayed open would outlast the wait.
 */
#include "App/CommandLine.h"

#include <QProcess>
#include <QTest>

// `quorvel [OPCIÓN] [ENLACE]`: read as a table, and the program itself answering --help and
// --version without a display.
class tst_CommandLine : public QObject
{
    Q_OBJECT

private slots:
    void requests_data();
    void requests();
    void answersWithoutADisplay_data();
    void answersWithoutADisplay();
};

using Action = CommandLine::Request::Action;

void tst_CommandLine::requests_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("message");
    QTest::newRow("nothing") << QStringList{} << int(Action::run) << ""
                             << "";
    QTest::newRow("a link") << QStringList{"sftp://ana@example.org/srv"} << int(Action::run)
                            << "sftp://ana@example.org/srv"
                            << "";
    // The link comes first and is still dropped: help leaves link empty.
    QTest::newRow("help wins") << QStringList{"sftp://x", "--help"} << int(Action::help) << ""
                               << "";
    QTest::newRow("short help") << QStringList{"-h"} << int(Action::help) << ""
                                << "";
    QTest::newRow("version") << QStringList{"--version"} << int(Action::version) << ""
                             << "";
    // offscreen is the value of -platform and must not be taken for the link, so the parser has to
    // know which of these options take a value.
    QTest::newRow("Qt's options are Qt's")
        << QStringList{"-platform", "offscreen", "-reverse", "sftp://x"} << int(Action::run)
        << "sftp://x"
        << "";
    QTest::newRow("unknown option") << QStringList{"--verbose"} << int(Action::invalid) << ""
                                    << "Opción desconocida: «--verbose».";
    // An invalid request carries a message and no link, not even the first one.
    QTest::newRow("two links") << QStringList{"sftp://a", "sftp://b"} << int(Action::invalid) << ""
                               << "Solo se puede abrir un enlace cada vez.";
    // Not checked here: the window refuses what is no sftp:// link, in Spanish.
    QTest::newRow("not a link") << QStringList{"example.org"} << int(Action::run) << "example.org"
                                << "";
}

void tst_CommandLine::requests()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, action);
    QFETCH(QString, link);
    QFETCH(QString, message);
    const CommandLine::Request request = CommandLine::parse(arguments);
    QCOMPARE(int(request.action), action);
    QCOMPARE(request.link, link);
    QCOMPARE(request.message, message);
}

void tst_CommandLine::answersWithoutADisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("errors");
    // Compared with helpText() itself, so the wording can change without touching this row.
    QTest::newRow("help") << QStringList{"--help"} << 0 << CommandLine::helpText() << "";
    QTest::newRow("version") << QStringList{"-v"} << 0 << "Quorvel " QUORVEL_VERSION "\n"
                             << "";
    QTest::newRow("unknown option") << QStringList{"--borrar-todo"} << 2 << ""
                                    << "quorvel: Opción desconocida: «--borrar-todo».\n"
                                       "Prueba «quorvel --help» para ver las opciones.\n";
}

void tst_CommandLine::answersWithoutADisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    QFETCH(QString, errors);
    QProcess quorvel;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // With all three gone, a program that created its GUI application before answering would find
    // no display to use. QT_QPA_PLATFORM matters because a value such as offscreen would hide
    // that.
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    environment.remove("QT_QPA_PLATFORM");
    quorvel.setProcessEnvironment(environment);
    quorvel.start(QStringLiteral(QUORVEL_BINARY), arguments);
    // Also false when the program could not be started.
    QVERIFY(quorvel.waitForFinished(10000));
    // The exit code means something only after a normal exit, so this is checked first.
    QCOMPARE(quorvel.exitStatus(), QProcess::NormalExit);
    QCOMPARE(quorvel.exitCode(), exitCode);
    QCOMPARE(QString::fromUtf8(quorvel.readAllStandardOutput()), output);
    QCOMPARE(QString::fromUtf8(quorvel.readAllStandardError()), errors);
}

QTEST_GUILESS_MAIN(tst_CommandLine)
#include "tst_CommandLine.moc"
