#include "Stores/TabModel.h"
#include "Support/ModelFixture.h"
#include "Support/RealModel.h"
#include "Support/RecordingWorkspace.h"
#include "Support/ScriptedPanels.h"
#include "Support/TestServer.h"
#include "Transfers/TransferQueue.h"
#include "Views/RemoteDragData.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QDrag>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <unistd.h>

// Rows dragged out of the window onto a program of the desktop, under a real X server: a drop
// target of the test's own, which takes files as a file manager does, the pointer moved by
// XTest, the files coming from the real OpenSSH server.
class tst_DragOut : public QObject
{
    Q_OBJECT

private slots:
    void droppedOnAFileManager_data();
    void droppedOnAFileManager();
    void largeSelectionsOfferNoListOfFiles_data();
    void largeSelectionsOfferNoListOfFiles();
};

namespace {

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file below `folder` with its bytes, by relative path.
QMap<QString, QByteArray> tree(const QString &folder)
{
    QMap<QString, QByteArray> found;
    QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        found.insert(QDir(folder).relativeFilePath(path), contents(path));
    }
    return found;
}

QByteArray noise(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

} // namespace

void tst_DragOut::droppedOnAFileManager_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("dragged");
    // Where the target says to save: empty for its folder and the proposed name.
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("said"); // the target's last line about the drop
    QTest::addColumn<QStringList>("arrived");
    QTest::addColumn<QString>("error");
    // The row of an earlier drag whose data still live (Qt decides when they go).
    QTest::addColumn<QString>("earlier");

    QTest::newRow("direct save of one file")
        << "direct-save" << QStringList{"informe.bin"} << QString() << "answer S"
        << QStringList{"informe.bin"} << QString() << QString();
    QTest::newRow("direct save of several rows into the named folder")
        << "direct-save" << QStringList{"informe.bin", "notas.txt"} << QString() << "answer S"
        << QStringList{"informe.bin", "notas.txt"} << QString() << QString();
    QTest::newRow("direct save after an earlier drag")
        << "direct-save" << QStringList{"informe.bin"} << QString() << "answer S"
        << QStringList{"informe.bin"} << QString() << "notas.txt";
    QTest::newRow("direct save into what is not a folder here")
        << "direct-save" << QStringList{"informe.bin"} << "file:///no/existe/informe.bin"
        << "answer E" << QStringList{} << "no es una carpeta local" << QString();
    QTest::newRow("direct save onto another machine")
        << "direct-save" << QStringList{"informe.bin"} << "file://otra.example/tmp/informe.bin"
        << "answer F" << QStringList{} << QString() << QString();
    // The list is sent once the files are whole in a cache folder of ours.
    QTest::newRow("a target that asks for a list of files")
        << "uri-list" << QStringList{"informe.bin", "notas.txt"} << QString() << "copied 2"
        << QStringList{"informe.bin", "notas.txt"} << QString() << QString();
    // The target is told there is nothing once the wait is over, and the user why.
    QTest::newRow("a list of files the server will not give")
        << "uri-list" << QStringList{"secreto.txt"} << QString() << "copied 0" << QStringList{}
        << "Permiso denegado" << QString();
}

void tst_DragOut::droppedOnAFileManager()
{
    QFETCH(QString, mode);
    QFETCH(QStringList, dragged);
    QFETCH(QString, address);
    QFETCH(QString, said);
    QFETCH(QStringList, arrived);
    QFETCH(QString, error);
    QFETCH(QString, earlier);
    REQUIRE_TEST_SERVER(server);

    const QString folder = server.home + QStringLiteral("/drag-out-%1").arg(getpid());
    QDir().mkpath(folder);
    const auto removeFolder = qScopeGuard([&] { QDir(folder).removeRecursively(); });
    const QMap<QString, QByteArray> files{{"informe.bin", noise(3'000'000, 38)},
                                          {"notas.txt", "hola desde el servidor\n"},
                                          {"secreto.txt", "nadie lo lee\n"}};
    for (auto file = files.cbegin(); file != files.cend(); ++file) {
        QFile written(folder + u'/' + file.key());
        QVERIFY(written.open(QIODevice::WriteOnly));
        written.write(file.value());
    }
    // Owned by the server's user, so that a delete would succeed and be seen.
    QVERIFY(QProcess::execute(QStringLiteral("chown"),
                              {QStringLiteral("-R"), server.user, folder}) == 0);
    QVERIFY(QFile::setPermissions(folder + QStringLiteral("/secreto.txt"), {}));

    ScriptedPanels panels;
    RecordingWorkspace workspace;
    RealModel real(panels, workspace);
    TabModel &model = real.model;
    model.connect(server.profile(folder), server.password);
    QVERIFY(waitUntilSettled(model, 40000));
    QVERIFY(model.connectionState().isConnected());
    QList<RemoteItem> entries;
    for (const RemoteItem &item : model.items())
        if (dragged.contains(item.name))
            entries << item;
    QCOMPARE(entries.size(), dragged.size());

    QWidget window;
    window.setWindowTitle(QStringLiteral("Quorvel"));
    window.setGeometry(20, 20, 300, 300);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QTemporaryDir desktop;
    QStringList arguments{
        QStringLiteral(QUORVEL_DROP_TARGET), QStringLiteral("--mode"), mode,
        QStringLiteral("--folder"),          desktop.path(),           QStringLiteral("--from"),
        QStringLiteral("120,120"),           QStringLiteral("--at"),   QStringLiteral("700,300")};
    if (!address.isEmpty())
        arguments << QStringLiteral("--address") << address;
    QProcess target;
    target.start(QStringLiteral("/usr/bin/python3"), arguments);
    QVERIFY(target.waitForStarted());
    QVERIFY(QTest::qWaitFor([&] { return target.canReadLine(); }, 10000));
    QCOMPARE(target.readLine().trimmed(), QByteArray("ready"));

    std::unique_ptr<RemoteDragData> earlierData;
    if (!earlier.isEmpty())
        earlierData =
            std::make_unique<RemoteDragData>(model, QList<RemoteItem>{listedItem(model, earlier)});
    auto *drag = new QDrag(&window);
    drag->setMimeData(new RemoteDragData(model, entries));
    target.write("go\n");
    drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);

    QVERIFY(QTest::qWaitFor([&] { return target.state() == QProcess::NotRunning; }, 20000));
    const QStringList lines =
        QString::fromUtf8(target.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    QVERIFY2(target.exitCode() == 0, target.readAllStandardError().constData());
    QVERIFY2(lines.contains(said), qPrintable(lines.join(u'|')));
    QVERIFY(lines.contains(QStringLiteral("finished")));
    if (mode == QStringLiteral("direct-save")) {
        QVERIFY(lines.constFirst().startsWith(QStringLiteral("offered ")));
        QVERIFY(lines.constFirst().split(u' ').contains(QStringLiteral("XdndDirectSave0")));
        // The target proposes the first row's name.
        QVERIFY(lines.contains(QStringLiteral("proposed ") + dragged.constFirst()));
    }

    QMap<QString, QByteArray> expected;
    for (const QString &name : arrived)
        expected.insert(name, files.value(name));
    if (!arrived.isEmpty())
        QVERIFY(QTest::qWaitFor([&] { return tree(desktop.path()) == expected; }, 20000));
    QVERIFY(waitUntilSettled(model, 20000));
    QCOMPARE(tree(desktop.path()), expected);
    // The drop was answered before the download, which is one job of the queue.
    QStringList jobs;
    for (const QueuedTransfer &row : model.transfers().rows())
        if (row.state == QueuedTransfer::State::completed)
            jobs << row.name;
    QCOMPARE(jobs, arrived.isEmpty()
                       ? QStringList()
                       : QStringList{arrived.size() == 1 ? arrived.constFirst()
                                                         : QStringLiteral("2 archivos")});
    if (error.isEmpty())
        QCOMPARE(model.errorMessage(), std::nullopt);
    else
        QVERIFY2(model.errorMessage().value_or(QString()).contains(error),
                 qPrintable(model.errorMessage().value_or(QStringLiteral("no error"))));
    // Whatever the target answered, the server still holds every file as it was.
    QCOMPARE(tree(folder), files);
}

void tst_DragOut::largeSelectionsOfferNoListOfFiles_data()
{
    QTest::addColumn<QList<RemoteItem>>("entries");
    QTest::addColumn<bool>("listed");

    const auto file = [](const char *name, std::optional<quint64> size) {
        return RemoteItem(QString::fromUtf8(name),
                          QStringLiteral("/srv/") + QString::fromUtf8(name), false, size);
    };
    QTest::newRow("small files") << QList<RemoteItem>{file("a", 10), file("b", 4'000'000)} << true;
    QTest::newRow("files at the limit")
        << QList<RemoteItem>{file("a", RemoteDragData::listedBytes - 1), file("b", 1)} << true;
    QTest::newRow("files over the limit together")
        << QList<RemoteItem>{file("a", RemoteDragData::listedBytes), file("b", 1)} << false;
    QTest::newRow("a file of unknown size") << QList<RemoteItem>{file("a", std::nullopt)} << false;
    QTest::newRow("a folder") << QList<RemoteItem>{RemoteItem("d", "/srv/d", true, 0)} << false;
}

void tst_DragOut::largeSelectionsOfferNoListOfFiles()
{
    QFETCH(QList<RemoteItem>, entries);
    QFETCH(bool, listed);
    ModelFixture fixture;
    RemoteDragData data(fixture.start(), entries);
    QCOMPARE(data.formats().contains(QStringLiteral("text/uri-list")), listed);
    // Under X11 a file manager is offered to save the rows itself, whatever their size.
    QVERIFY(data.formats().contains(QStringLiteral("XdndDirectSave0")));
    // Nothing was fetched: no program but this one has seen the drag.
    QVERIFY(data.urls().isEmpty());
}

QTEST_MAIN(tst_DragOut)
#include "tst_DragOut.moc"
