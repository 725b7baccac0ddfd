/*
 * Feeds hand-made plans to the preview dialog and checks what it shows, how the user's choices
 * change the plan, and what the synchronized signal hands back. samplePlan() builds a fixed plan,
 * and open() puts the dialog over a window and normally delivers that plan through showOutcome()
 * in place of a real comparison. The tests then turn boxes, settle the conflict or press buttons.
 * Row numbers depend on the plan's order: actions 0 to 3 fill the changes table, and actions 4 to
 * 6 become rows 0 to 2 of the deletions table.
 */
#include "Support/WindowFixture.h"
#include "Transfers/TransferQueue.h"
#include "Views/FileTableModel.h"
#include "Views/SyncPreviewDialog.h"
#include "Views/SyncPreviewModel.h"

#include <QComboBox>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>

// The preview of a comparison: its rows, the boxes and conflicts the user settles, the second
// question before anything is deleted, and that nothing is queued before "Sincronizar".
class tst_SyncPreview : public QObject
{
    Q_OBJECT

private slots:
    void rowsShowWhatHappensOnBothSides();
    void boxesChangeTheSummary();
    void settledConflictsGoIntoThePlan_data();
    void settledConflictsGoIntoThePlan();
    void deletionsAreAskedOnceMore();
    void cancelQueuesNothing_data();
    void cancelQueuesNothing();
    void equalFoldersOnlyClose();
    void skippedEntriesCanBeSeen();
    void whileComparingItCanBeCancelled();
    void aFailedComparisonIsSaid();
    void manyRowsNeedNoWidgetEach();

private:
    // Keeps the window and plain pointers into its dialog together. The pointers are null until
    // open() fills them, and the dialog is a child of the window, so they are of no use once the
    // window is gone. Tests that need a second, untouched dialog make a second Preview.
    struct Preview
    {
        WindowFixture f;
        SyncPreviewDialog *dialog = nullptr;
        QTableView *changes = nullptr;
        QTableView *deletions = nullptr;
        // Null when no button has this object name. The tests use the result unchecked.
        QPushButton *button(const char *name) const
        {
            return dialog->findChild<QPushButton *>(QString::fromLatin1(name));
        }
        QLabel *label(const char *name) const
        {
            return dialog->findChild<QLabel *>(QString::fromLatin1(name));
        }
        // Reads the display role, which is the text the user sees, not the value behind it.
        QString cell(QTableView *table, int row, int column) const
        {
            return table->model()->index(row, column).data().toString();
        }
        // Selects `row` of the table and presses Space, as the user turns its box.
        void turnBox(QTableView *table, int row) const
        {
            // The key goes to the table and acts on the selection, so the row is selected first.
            // This is a toggle: a second call on the same row undoes the first.
            table->setFocus();
            table->selectRow(row);
            QTest::keyClick(table, Qt::Key_Space);
        }
    };
    // The window, and the preview of `plan` over it (answered at once unless `answered` is
    // false).
    static void open(Preview &p, const SyncPlan &plan, bool answered = true);
    static SyncEntry file(const QString &path, quint64 size, qint64 time);
    static SyncPlan samplePlan();
};

// Leaves the entry's kind at its default. Folders are built by hand in samplePlan(), which sets
// the kind itself.
SyncEntry tst_SyncPreview::file(const QString &path, quint64 size, qint64 time)
{
    SyncEntry entry;
    entry.path = path;
    entry.size = size;
    entry.modificationTime = time;
    return entry;
}

// The order of the actions is part of what the tests rely on: four changes, the last of them the
// conflict, then three deletions, one here and two on the server. Adding or moving an action
// shifts the row numbers, the counts and the resize() calls in the tests.
SyncPlan tst_SyncPreview::samplePlan()
{
    SyncPlan plan;
    plan.pair.id = QUuid::createUuid();
    plan.pair.localFolder = QStringLiteral("/home/ana/sitio");
    plan.pair.remoteFolder = QStringLiteral("/var/www/sitio");
    plan.pair.direction = SyncDirection::both;
    plan.pair.deleteExtra = true;
    const qint64 t = 1767225600; // 2026-01-01 00:00 UTC
    // An empty optional means that side has nothing at the path, as with a file that exists only
    // on the server.
    const auto action = [](SyncAction::Kind kind, const QString &path,
                           std::optional<SyncEntry> local, std::optional<SyncEntry> remote) {
        SyncAction a;
        a.kind = kind;
        a.path = path;
        a.local = std::move(local);
        a.remote = std::move(remote);
        return a;
    };
    SyncEntry folder;
    folder.path = QStringLiteral("fotos");
    folder.kind = SyncEntry::Kind::folder;
    folder.modificationTime = t;
    // Being a folder is said twice, in the entry's kind and in the action's folder flag. The row
    // is then expected as "fotos/", with a dash for its size.
    SyncAction newFolder = action(SyncAction::Kind::upload, QStringLiteral("fotos"), folder, {});
    newFolder.folder = true;
    // The sides differ in size, 2048 against 1900 bytes, and the server's copy is a minute newer.
    // The kind stays conflict until the user settles it.
    SyncAction conflict =
        action(SyncAction::Kind::conflict, QStringLiteral("index.html"),
               file(QStringLiteral("index.html"), 2048, t), file("index.html", 1900, t + 60));
    conflict.reason = QStringLiteral("Cambiado en los dos lados desde la última vez");
    SyncEntry old;
    old.path = QStringLiteral("viejo");
    old.kind = SyncEntry::Kind::folder;
    SyncAction oldFolder = action(SyncAction::Kind::deleteRemote, QStringLiteral("viejo"), {}, old);
    oldFolder.folder = true;
    // Changes come before deletions so that tests can cut the tail: resize(3) leaves plain copies
    // only, and resize(4) keeps the conflict as well but no deletion.
    plan.actions = {
        action(SyncAction::Kind::upload, QStringLiteral("css/site.css"),
               file("css/site.css", 1200, t), file("css/site.css", 900, t - 3600)),
        action(SyncAction::Kind::download, QStringLiteral("datos.json"), {},
               file("datos.json", 3400000, t)),
        newFolder,
        conflict,
        action(SyncAction::Kind::deleteLocal, QStringLiteral("notas.txt"), file("notas.txt", 10, t),
               {}),
        oldFolder,
        action(SyncAction::Kind::deleteRemote, QStringLiteral("z.tmp"), {}, file("z.tmp", 1, t)),
    };
    // Two entries, which give the "2 elementos omitidos…" on the button. The texts reach the list
    // as written here.
    plan.skipped = {QStringLiteral("enlace: es un enlace"),
                    QStringLiteral("Año.txt: el servidor no admite el nombre")};
    return plan;
}

// Only the plan's pair is used when `answered` is false; the dialog then stays as it is while
// comparing. The tables are looked up here once, for all the tests.
void tst_SyncPreview::open(Preview &p, const SyncPlan &plan, bool answered)
{
    MainWindow &window = p.f.open();
    // The window is passed as parent, so Qt deletes the dialog with it and nothing here has to.
    p.dialog = new SyncPreviewDialog(*p.f.model, plan.pair, &window);
    p.dialog->open();
    if (answered)
        p.dialog->showOutcome(plan);
    p.changes = p.dialog->findChild<QTableView *>(QStringLiteral("syncChangesTable"));
    p.deletions = p.dialog->findChild<QTableView *>(QStringLiteral("syncDeletionsTable"));
}

void tst_SyncPreview::rowsShowWhatHappensOnBothSides()
{
    Preview p;
    open(p, samplePlan());
    QCOMPARE(p.dialog->windowModality(), Qt::WindowModal);
    QCOMPARE(p.changes->model()->rowCount(), 4);
    QStringList actions, paths;
    for (int row = 0; row < 4; ++row) {
        actions << p.cell(p.changes, row, SyncPreviewModel::ActionColumn);
        paths << p.cell(p.changes, row, SyncPreviewModel::PathColumn);
    }
    // An upload reads "Subir" whether it replaces a file, as css/site.css does, or creates
    // something new, as fotos does.
    QCOMPARE(actions, (QStringList{"Subir", "Bajar", "Subir", "Conflicto"}));
    QCOMPARE(paths, (QStringList{"css/site.css", "datos.json", "fotos/", "index.html"}));
    // The expected text comes from the model's own formatting function, so the check holds
    // whatever the format is.
    QCOMPARE(p.cell(p.changes, 0, SyncPreviewModel::LocalSizeColumn),
             FileTableModel::bytesText(1200));
    QCOMPARE(p.cell(p.changes, 0, SyncPreviewModel::RemoteSizeColumn),
             FileTableModel::bytesText(900));
    // Local time and the short format depend on the machine, so the expected text is worked out
    // the same way instead of being written down.
    QCOMPARE(p.cell(p.changes, 0, SyncPreviewModel::LocalDateColumn),
             QLocale().toString(QDateTime::fromSecsSinceEpoch(1767225600).toLocalTime(),
                                QLocale::ShortFormat));
    // A side that has nothing shows nothing; a folder has no size.
    QCOMPARE(p.cell(p.changes, 1, SyncPreviewModel::LocalSizeColumn), QString());
    QCOMPARE(p.cell(p.changes, 1, SyncPreviewModel::LocalDateColumn), QString());
    QCOMPARE(p.cell(p.changes, 2, SyncPreviewModel::LocalSizeColumn), QStringLiteral("—"));
    // Every box starts ticked but the conflict's, which waits for a choice.
    QCOMPARE(p.changes->model()->index(0, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    QCOMPARE(p.changes->model()->index(3, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    QVERIFY(p.changes->model()
                ->index(3, 0)
                .data(Qt::ToolTipRole)
                .toString()
                .contains("Cambiado en los dos lados"));

    // The deletions apart, under their own title.
    QVERIFY(p.deletions->isVisible());
    QCOMPARE(p.deletions->model()->rowCount(), 3);
    // Rows count from 0 again in this table: notas.txt is here, and viejo and z.tmp are on the
    // server.
    QCOMPARE(p.cell(p.deletions, 0, SyncPreviewModel::ActionColumn), QStringLiteral("Borrar aquí"));
    QCOMPARE(p.cell(p.deletions, 1, SyncPreviewModel::ActionColumn),
             QStringLiteral("Borrar en el servidor"));
    QCOMPARE(p.cell(p.deletions, 1, SyncPreviewModel::PathColumn), QStringLiteral("viejo/"));
    QCOMPARE(p.label("syncDeletionsTitle")->text(), QStringLiteral("Para borrar: 3 elementos"));
    QVERIFY(p.button("syncApplyButton")->isVisible());
    QVERIFY(p.button("syncApplyButton")->isDefault());
    QVERIFY(p.button("syncPreviewCancelButton")->isVisible());
    QVERIFY(!p.button("syncCloseButton")->isVisible());

    // Without deletions there is no second table.
    SyncPlan copies = samplePlan();
    // Keeps css/site.css, datos.json and fotos, so the plan has no conflict and no deletion.
    copies.actions.resize(3);
    Preview q;
    open(q, copies);
    QVERIFY(!q.deletions->isVisible());
}

// The test keeps its own copy of the plan and changes `included` in step with the boxes. After
// each turn the label has to equal the copy's summary().
void tst_SyncPreview::boxesChangeTheSummary()
{
    Preview p;
    SyncPlan plan = samplePlan();
    open(p, plan);
    QSignalSpy synchronized(p.dialog, &SyncPreviewDialog::synchronized);
    const auto expected = [](const SyncPlan &shown) { return shown.summary(); };
    const QString before = p.label("syncSummary")->text();
    QCOMPARE(before, expected(plan));
    p.turnBox(p.changes, 1);
    QCOMPARE(p.changes->model()->index(1, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    plan.actions[1].included = false;
    QCOMPARE(p.label("syncSummary")->text(), expected(plan));
    // Needed besides the comparison above, which would also hold if the summary took no notice of
    // what is included.
    QVERIFY(p.label("syncSummary")->text() != before);
    p.turnBox(p.deletions, 2);
    // Row 2 of the deletions is action 6 of the plan, since four changes come first: 4 + 2.
    plan.actions[6].included = false;
    QCOMPARE(p.label("syncSummary")->text(), expected(plan));
    // Turned back, the row is in again.
    p.turnBox(p.changes, 1);
    plan.actions[1].included = true;
    QCOMPARE(p.label("syncSummary")->text(), expected(plan));

    // With every box empty there is nothing to synchronize.
    p.changes->setCurrentIndex(p.changes->model()->index(0, 0));
    p.changes->selectAll();
    QTest::keyClick(p.changes, Qt::Key_Space);
    p.deletions->setCurrentIndex(p.deletions->model()->index(0, 0));
    p.deletions->selectAll();
    QTest::keyClick(p.deletions, Qt::Key_Space);
    QVERIFY(!p.button("syncApplyButton")->isEnabled());
    // Qt ignores click() on a disabled button, so no signal may come out of this.
    p.button("syncApplyButton")->click();
    QCOMPARE(synchronized.size(), 0);
}

// `how` is a small command: its first word picks the way and the second is the argument, either a
// text in the list or a number in a menu action's name. An empty `done` means the conflict ends
// with no action, which holds both for choosing "Omitir" and for leaving it alone.
void tst_SyncPreview::settledConflictsGoIntoThePlan_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<std::optional<SyncAction::Kind>>("done");
    QTest::newRow("list in the row: Bajar")
        << "editor Bajar" << std::optional(SyncAction::Kind::download);
    QTest::newRow("list in the row: Subir")
        << "editor Subir" << std::optional(SyncAction::Kind::upload);
    QTest::newRow("list in the row: Omitir")
        << "editor Omitir" << std::optional<SyncAction::Kind>();
    QTest::newRow("row menu: Subir") << "menu 0" << std::optional(SyncAction::Kind::upload);
    QTest::newRow("row menu: Bajar") << "menu 1" << std::optional(SyncAction::Kind::download);
    QTest::newRow("left unsettled") << "nothing" << std::optional<SyncAction::Kind>();
}

void tst_SyncPreview::settledConflictsGoIntoThePlan()
{
    QFETCH(QString, how);
    QFETCH(std::optional<SyncAction::Kind>, done);
    SyncPlan plan = samplePlan();
    plan.actions.resize(4); // no deletions: no second question
    Preview p;
    open(p, plan);
    QSignalSpy synchronized(p.dialog, &SyncPreviewDialog::synchronized);
    // A plain QModelIndex holds only while rows are neither moved nor reset. It is read again
    // after settling, so settling may change the row's data but not rebuild the model.
    const QModelIndex conflict = p.changes->model()->index(3, SyncPreviewModel::ActionColumn);
    if (how.startsWith(u"editor")) {
        p.changes->setFocus();
        p.changes->setCurrentIndex(conflict);
        // F2 edits the current cell, so the current index has to be set before the key is sent.
        QTest::keyClick(p.changes, Qt::Key_F2);
        auto *choices = p.changes->findChild<QComboBox *>(QStringLiteral("syncChoice"));
        QVERIFY(choices);
        QCOMPARE(choices->count(), 3);
        const int chosen = choices->findText(how.section(u' ', 1));
        QVERIFY(chosen >= 0);
        choices->setCurrentIndex(chosen);
        // Changing the index from code does not emit activated(), which Qt keeps for a choice made
        // by the user, so the test emits it itself.
        emit choices->activated(chosen);
        // The editor closes by itself once a choice is made. The wait allows for its deletion
        // being put off to the event loop.
        QVERIFY(QTest::qWaitFor(
            [&] { return !p.changes->findChild<QComboBox *>(QStringLiteral("syncChoice")); }));
    } else if (how.startsWith(u"menu")) {
        p.changes->selectRow(3);
        const QPoint at = p.changes->visualRect(conflict).center();
        // The position is in viewport coordinates, as visualRect() gives it. The menu is looked
        // for right after the emit, so the handler has to show it without blocking.
        emit p.changes->customContextMenuRequested(at);
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        // "menu 0" gives the name "syncSettle0Action", the upload, and "menu 1" the download.
        QVERIFY(WindowFixture::choose(
            menu, QStringLiteral("syncSettle%1Action").arg(how.section(u' ', 1))));
    }
    // Settled, the conflict's box is ticked and its row says which way it goes.
    QCOMPARE(conflict.data(Qt::CheckStateRole).toInt(), int(done ? Qt::Checked : Qt::Unchecked));
    QCOMPARE(conflict.data().toString(),
             done ? QStringLiteral("Conflicto: ") + SyncAction::label(*done)
                  : QStringLiteral("Conflicto"));
    p.turnBox(p.changes, 0); // css/site.css left out
    p.button("syncApplyButton")->click();
    QCOMPARE(synchronized.size(), 1);
    const auto applied = synchronized.first().first().value<SyncPlan>();
    // Actions left out or unsettled are not removed from the emitted plan: all four are there, and
    // the ones not to be done have an empty effective().
    QCOMPARE(applied.actions.size(), 4);
    QCOMPARE(applied.actions.at(3).effective(), done);
    QVERIFY(!applied.actions.at(0).effective());
    QCOMPARE(applied.actions.at(1).effective(), std::optional(SyncAction::Kind::download));
    QCOMPARE(applied.actions.at(2).effective(), std::optional(SyncAction::Kind::upload));
    QCOMPARE(applied.pair, plan.pair);
    QVERIFY(QTest::qWaitFor([&] { return !p.f.openDialog<QDialog>("syncPreviewDialog"); }));
}

void tst_SyncPreview::deletionsAreAskedOnceMore()
{
    Preview p;
    open(p, samplePlan());
    QSignalSpy synchronized(p.dialog, &SyncPreviewDialog::synchronized);
    p.button("syncApplyButton")->click();
    // Filled by the polling lambdas, once for each question. After the first box closes the
    // pointer is stale until the second wait assigns it.
    QMessageBox *question = nullptr;
    QVERIFY(QTest::qWaitFor(
        [&] { return (question = p.f.openDialog<QMessageBox>("syncDeleteQuestion")); }));
    // The two on the server are viejo and z.tmp, and the one here is notas.txt.
    QCOMPARE(question->text(),
             QStringLiteral("Se borrarán 3 elementos: 2 en el servidor y 1 aquí."));
    // Cancelar, the default: nothing is done, and the preview stays for another look.
    QTest::keyClick(question, Qt::Key_Return);
    // Without this wait the next poll could find the first question again.
    QVERIFY(QTest::qWaitFor([&] { return !p.f.openDialog<QMessageBox>("syncDeleteQuestion"); }));
    QCOMPARE(synchronized.size(), 0);
    QVERIFY(p.dialog->isVisible());

    // One deletion left out: the question counts what is left.
    p.turnBox(p.deletions, 0);
    p.button("syncApplyButton")->click();
    QVERIFY(QTest::qWaitFor(
        [&] { return (question = p.f.openDialog<QMessageBox>("syncDeleteQuestion")); }));
    QCOMPARE(question->text(), QStringLiteral("Se borrarán 2 elementos en el servidor."));
    question->findChild<QPushButton *>(QStringLiteral("confirmSyncDeleteButton"))->click();
    // The signal is waited for because it follows the answer to the question, not the click on the
    // apply button.
    QVERIFY(QTest::qWaitFor([&] { return synchronized.size() == 1; }));
    const auto applied = synchronized.first().first().value<SyncPlan>();
    // Action 4 is notas.txt, left out above, and action 5 is viejo, still to be deleted.
    QVERIFY(!applied.actions.at(4).effective());
    QCOMPARE(applied.actions.at(5).effective(), std::optional(SyncAction::Kind::deleteRemote));

    // With every deletion left out, nothing is asked.
    Preview q;
    open(q, samplePlan());
    QSignalSpy direct(q.dialog, &SyncPreviewDialog::synchronized);
    q.deletions->setCurrentIndex(q.deletions->model()->index(0, 0));
    q.deletions->selectAll();
    QTest::keyClick(q.deletions, Qt::Key_Space);
    q.button("syncApplyButton")->click();
    // No wait here: with no question in between, the signal has to be emitted within the click.
    QCOMPARE(direct.size(), 1);
    QVERIFY(!q.f.openDialog<QMessageBox>("syncDeleteQuestion"));
}

void tst_SyncPreview::cancelQueuesNothing_data()
{
    QTest::addColumn<bool>("escape");
    QTest::newRow("Cancelar") << false;
    QTest::newRow("Escape") << true;
}

// The plan holds uploads and a download, so an empty queue at the end means that cancelling kept
// them out.
void tst_SyncPreview::cancelQueuesNothing()
{
    QFETCH(bool, escape);
    Preview p;
    open(p, samplePlan());
    QSignalSpy synchronized(p.dialog, &SyncPreviewDialog::synchronized);
    // Escape goes to the table, where the focus may well be, so the table has to let it through to
    // the dialog.
    if (escape)
        QTest::keyClick(p.changes, Qt::Key_Escape);
    else
        p.button("syncPreviewCancelButton")->click();
    QVERIFY(QTest::qWaitFor([&] { return !p.f.openDialog<QDialog>("syncPreviewDialog"); }));
    QCOMPARE(synchronized.size(), 0);
    QVERIFY(p.f.app->transfers().rows().isEmpty());
}

void tst_SyncPreview::equalFoldersOnlyClose()
{
    SyncPlan plan = samplePlan();
    plan.actions.clear();
    // The skipped entries are cleared too, because even one would add a second line to the
    // message.
    plan.skipped.clear();
    Preview p;
    open(p, plan);
    QCOMPARE(p.label("syncMessage")->text(), QStringLiteral("Las dos carpetas son iguales."));
    QVERIFY(p.label("syncMessage")->isVisible());
    QVERIFY(p.button("syncCloseButton")->isVisible());
    QVERIFY(!p.button("syncApplyButton")->isVisible());
    QVERIFY(!p.button("syncPreviewCancelButton")->isVisible());
    // The key is sent to the button itself, so this shows that the keyboard can close the dialog.
    QTest::keyClick(p.button("syncCloseButton"), Qt::Key_Return);
    QVERIFY(QTest::qWaitFor([&] { return !p.f.openDialog<QDialog>("syncPreviewDialog"); }));
    QVERIFY(p.f.app->transfers().rows().isEmpty());
}

void tst_SyncPreview::skippedEntriesCanBeSeen()
{
    Preview p;
    open(p, samplePlan());
    QPushButton *skipped = p.button("syncSkippedButton");
    QVERIFY(skipped->isVisible());
    QCOMPARE(skipped->text(), QStringLiteral("2 elementos omitidos…"));
    auto *list = p.dialog->findChild<QListView *>(QStringLiteral("syncSkippedList"));
    // The list stays hidden until the button is pressed; the button alone gives the count.
    QVERIFY(!list->isVisible());
    skipped->click();
    QVERIFY(list->isVisible());
    QCOMPARE(list->model()->rowCount(), 2);
    QCOMPARE(list->model()->index(0, 0).data().toString(), QStringLiteral("enlace: es un enlace"));

    // Folders found equal may still have left something out.
    SyncPlan equal = samplePlan();
    equal.actions.clear();
    // One entry is left, which also tests the singular: "1 elemento omitido" instead of "2
    // elementos omitidos".
    equal.skipped.resize(1);
    Preview q;
    open(q, equal);
    QCOMPARE(q.label("syncMessage")->text(),
             QStringLiteral("Las dos carpetas son iguales.\n1 elemento omitido."));
}

void tst_SyncPreview::whileComparingItCanBeCancelled()
{
    Preview p;
    // The plan is not delivered, so only its pair matters here and the dialog stays in its busy
    // state.
    open(p, samplePlan(), false);
    QLabel *progress = p.label("syncProgressText");
    QVERIFY(progress->isVisible());
    QVERIFY(!progress->text().isEmpty());
    QVERIFY(p.dialog->findChild<QProgressBar *>(QStringLiteral("syncBusyBar"))->isVisible());
    QVERIFY(!p.button("syncApplyButton")->isVisible());
    QVERIFY(p.button("syncPreviewCancelButton")->isVisible());
    p.button("syncPreviewCancelButton")->click();
    QVERIFY(QTest::qWaitFor([&] { return !p.f.openDialog<QDialog>("syncPreviewDialog"); }));
    QVERIFY(p.f.app->transfers().rows().isEmpty());
}

void tst_SyncPreview::aFailedComparisonIsSaid()
{
    Preview p;
    open(p, samplePlan(), false); // the tab is not connected
    // A real comparison is started this time. With no connection it can only fail, and the failure
    // arrives later, hence the wait.
    p.dialog->compare();
    QVERIFY(QTest::qWaitFor([&] { return p.label("syncMessage")->isVisible(); }));
    // Only the fixed beginning is compared, since the cause follows it.
    QVERIFY2(p.label("syncMessage")->text().startsWith(QStringLiteral("No se pudo comparar: ")),
             qPrintable(p.label("syncMessage")->text()));
    QVERIFY(p.button("syncCloseButton")->isVisible());
    QVERIFY(!p.button("syncApplyButton")->isVisible());
}

// Guards against a table that makes a widget for each row, such as a persistent editor or an index
// widget, which would show up as children of the viewport.
void tst_SyncPreview::manyRowsNeedNoWidgetEach()
{
    SyncPlan plan = samplePlan();
    plan.actions.clear();
    for (int i = 0; i < 100000; ++i) {
        SyncAction upload;
        // Zero-padded to six digits, so 42 gives "f/000042.txt" and sorting by name keeps the
        // numeric order.
        upload.path = QStringLiteral("f/%1.txt").arg(i, 6, 10, QChar(u'0'));
        upload.local = file(upload.path, quint64(i), 1767225600);
        plan.actions.append(upload);
    }
    Preview p;
    open(p, plan);
    QCOMPARE(p.changes->model()->rowCount(), 100000);
    p.changes->scrollToBottom();
    // The count below is taken once the dialog is on screen, so that widgets made on showing would
    // be included.
    QVERIFY(QTest::qWaitForWindowExposed(p.dialog));
    // The rows are painted from the model, not held as widgets.
    QVERIFY(p.changes->viewport()->findChildren<QWidget *>().size() < 10);
    // The last row, at index 99999, has to answer like the first ones do after scrolling to the
    // end.
    p.turnBox(p.changes, 99999);
    QCOMPARE(p.changes->model()->index(99999, 0).data(Qt::CheckStateRole).toInt(),
             int(Qt::Unchecked));
}

// Supplies main() here too, so this test builds as a program of its own.
QTEST_MAIN(tst_SyncPreview)
#include "tst_SyncPreview.moc"
