#include "Support/WindowFixture.h"
#include "Transfers/TransferQueue.h"
#include "Views/TransferPanel.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

// The "Transferencias" pane, as the user meets it: shown when a job starts, one row per job,
// the row's commands by button, key and menu, hidden and shown again with Ctrl+Mayús+T.
class tst_TransferPanel : public QObject
{
    Q_OBJECT

private slots:
    void aJobShowsThePaneAndItsRows();
    void rowCommands();
    void twoJobsOfOneServerInTheStatusBar();
    void columnsReadableAtTheSmallestWindow();

private:
    // Display texts of one column, top to bottom, so the whole queue compares with one list. The
    // tests read 0 as file name, 1 as direction, 2 as server and folder, 3 as state and 4 as
    // progress.
    static QStringList cells(WindowFixture &f, int column);
    QUrl localFile(const QString &name, const QByteArray &contents);

    // Shared by both tests, so the file names they use must differ.
    QTemporaryDir m_local;
};

QStringList tst_TransferPanel::cells(WindowFixture &f, int column)
{
    QStringList found;
    QAbstractItemModel *rows = f.find<QTableView>("transferTable")->model();
    for (int row = 0; row < rows->rowCount(); ++row)
        found << rows->index(row, column).data().toString();
    return found;
}

QUrl tst_TransferPanel::localFile(const QString &name, const QByteArray &contents)
{
    QFile file(m_local.filePath(name));
    // QVERIFY returns without a value and cannot be used in a function that gives back a URL, so a
    // failure here ends the whole program.
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write the local file");
    file.write(contents);
    // The file is closed, and its contents flushed, when it goes out of scope on return, before
    // the caller can use the URL.
    return QUrl::fromLocalFile(file.fileName());
}

void tst_TransferPanel::aJobShowsThePaneAndItsRows()
{
    WindowFixture f;
    f.server.addFile("/grande.bin", QByteArray(3 * 262144, 'g'));
    f.open();
    // One job at a time, as with "Transferencias simultáneas" at 1.
    f.app->setSimultaneousTransfers(1);
    auto *panel = f.find<TransferPanel>("transferPanel");
    auto *toggle = f.find<QAction>("showTransfersAction");
    QVERIFY(!panel->isVisible());
    QVERIFY(f.connect());
    f.server.holdNextRead();
    f.panels.downloadAnswers.enqueue(m_local.filePath("grande.bin"));
    f.model->download(f.model->items().constFirst());
    QVERIFY(f.server.waitUntilHeld(5000));
    f.model->upload({localFile("x.txt", "x")});
    QVERIFY(panel->isVisible());
    QVERIFY(toggle->isChecked());
    QCOMPARE(cells(f, 0), (QStringList{"grande.bin", "x.txt"}));
    QCOMPARE(cells(f, 1), (QStringList{"Descarga", "Subida"}));
    QCOMPARE(cells(f, 2), (QStringList{"ana@memoria:22 · /", "ana@memoria:22 · /"}));
    QCOMPARE(cells(f, 3), (QStringList{"Transfiriendo", "En cola"}));
    f.server.release();
    QVERIFY(QTest::qWaitFor(
        [&] {
            return cells(f, 3) == QStringList{"Completado", "Completado"};
        },
        10000));
    QCOMPARE(cells(f, 4), (QStringList{"100 %", "100 %"}));

    // Every control says what it is; the key hides and shows the pane.
    for (QAbstractButton *button : panel->findChildren<QAbstractButton *>())
        QVERIFY2(!button->isVisibleTo(panel) || !button->accessibleName().isEmpty(),
                 button->metaObject()->className());
    QVERIFY(!panel->accessibleName().isEmpty());
    QTest::keyClick(f.window.get(), Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(!panel->isVisible());
    QTest::keyClick(f.window.get(), Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(panel->isVisible());
    // Hidden, a failure is an alert; shown, the row says it (the model's own tests).
}

void tst_TransferPanel::twoJobsOfOneServerInTheStatusBar()
{
    WindowFixture f;
    f.server.addFile("/grande.bin", QByteArray(3 * 262144, 'g'));
    f.open();
    QVERIFY(f.connect());
    f.server.holdNextRead();
    f.panels.downloadAnswers.enqueue(m_local.filePath("grande.bin"));
    f.model->download(f.model->items().constFirst());
    QVERIFY(f.server.waitUntilHeld(5000));
    f.model->upload({localFile("x.txt", "x")});
    // Two at once by default: both run, and the status bar names the first and counts the other.
    QCOMPARE(cells(f, 3), (QStringList{"Transfiriendo", "Transfiriendo"}));
    auto *name = f.find<QLabel>("transferName");
    QCOMPARE(name->text(), QStringLiteral("grande.bin y 1 más"));
    f.server.release();
    QVERIFY(QTest::qWaitFor(
        [&] {
            return cells(f, 3) == QStringList{"Completado", "Completado"};
        },
        10000));
    QVERIFY(!name->isVisible());
}

void tst_TransferPanel::rowCommands()
{
    WindowFixture f;
    f.server.addFile("/a.txt", "a");
    f.open();
    // One job at a time, as with "Transferencias simultáneas" at 1.
    f.app->setSimultaneousTransfers(1);
    QVERIFY(f.connect());
    f.window->setTransfersShown(true);
    f.server.holdNextWrite();
    f.model->upload({localFile("uno.txt", "1")});
    QVERIFY(f.server.waitUntilHeld(5000));
    f.model->upload({localFile("dos.txt", "2")});
    f.panels.downloadAnswers.enqueue(m_local.filePath("a.txt"));
    f.model->download(f.model->items().constFirst());
    auto *table = f.find<QTableView>("transferTable");
    auto *cancel = f.find<QPushButton>("cancelQueuedButton");
    auto *retry = f.find<QPushButton>("retryTransferButton");
    auto *show = f.find<QPushButton>("showTransferredButton");
    auto *clear = f.find<QPushButton>("clearFinishedButton");

    // Supr on a waiting row cancels it.
    table->setFocus();
    table->setCurrentIndex(table->model()->index(1, 0));
    QVERIFY(cancel->isEnabled());
    QVERIFY(!retry->isEnabled());
    QTest::keyClick(table, Qt::Key_Delete);
    QCOMPARE(cells(f, 3).at(1), QStringLiteral("Cancelado"));
    QVERIFY(retry->isEnabled());
    QVERIFY(clear->isEnabled());
    f.server.release();
    QVERIFY(QTest::qWaitFor(
        [&] {
            return cells(f, 3) == QStringList{"Completado", "Cancelado", "Completado"};
        },
        10000));

    // The row menu offers the same commands; "Reintentar" runs the job again, last.
    QMenu *menu = WindowFixture::openMenu(table->viewport(),
                                          table->visualRect(table->model()->index(1, 0)).center());
    QVERIFY(menu);
    QStringList items;
    for (QAction *action : menu->actions())
        items << action->text() + (action->isEnabled() ? "" : " (no)");
    QCOMPARE(items, (QStringList{"Cancelar (no)", "Reintentar",
                                 "Mostrar en el gestor de archivos (no)", "Limpiar terminadas"}));
    QVERIFY(WindowFixture::choose(menu, "retryTransferMenuAction"));
    QVERIFY(QTest::qWaitFor(
        [&] { return cells(f, 0).last() == "dos.txt" && cells(f, 3).last() == "Completado"; },
        10000));
    QCOMPARE(f.server.file("/dos.txt"), std::optional<QByteArray>("2"));

    // A finished download is shown in the file browser.
    table->setCurrentIndex(table->model()->index(1, 0));
    QCOMPARE(cells(f, 0).at(1), QStringLiteral("a.txt"));
    QVERIFY(show->isEnabled());
    show->click();
    QCOMPARE(f.workspace.shown.last(), m_local.filePath("a.txt"));
    clear->click();
    QCOMPARE(table->model()->rowCount(), 0);
    QVERIFY(!clear->isEnabled());
}

// At 920×600 every header reads whole, the columns fit without scrolling sideways, and the
// server and folder of a job are there to read.
void tst_TransferPanel::columnsReadableAtTheSmallestWindow()
{
    WindowFixture f;
    f.server.addFolder("/informes");
    f.open();
    QVERIFY(f.connect("/informes"));
    f.window->resize(920, 600);
    QVERIFY(QTest::qWaitFor([&] { return f.window->size() == QSize(920, 600); }));
    f.model->upload({localFile("resumen.txt", "r")});
    QVERIFY(QTest::qWaitFor([&] { return cells(f, 3) == QStringList{"Completado"}; }, 10000));
    auto *table = f.find<QTableView>("transferTable");
    QVERIFY(table->isVisible());
    QApplication::processEvents();

    QHeaderView *header = table->horizontalHeader();
    for (int column = 0; column < header->count(); ++column)
        QVERIFY2(header->sectionSize(column) >= header->sectionSizeHint(column),
                 qPrintable(QStringLiteral("%1: %2 < %3")
                                .arg(table->model()->headerData(column, Qt::Horizontal).toString())
                                .arg(header->sectionSize(column))
                                .arg(header->sectionSizeHint(column))));
    QCOMPARE(table->horizontalScrollBar()->maximum(), 0);
    const QString place = cells(f, 2).constFirst();
    QCOMPARE(place, QStringLiteral("ana@memoria:22 · /informes"));
    // The text, with the cell's margins on both sides.
    const int margin =
        table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1;
    QVERIFY2(header->sectionSize(2) >= table->fontMetrics().horizontalAdvance(place) + 2 * margin,
             qPrintable(QString::number(header->sectionSize(2))));
}

QTEST_MAIN(tst_TransferPanel)
#include "tst_TransferPanel.moc"
