/*
 * Drives the synchronization dialog in a window joined to an in-memory server and checks where it
 * opens, which pair it builds and which input it refuses. Each test makes its own WindowFixture,
 * connects it and brings the dialog up through a command or through the browser view. Results are
 * read from the compareRequested signal, from the application's store of pairs, and from whether
 * the preview dialog follows. Dialogs that open or close are waited for, and one has to be gone
 * before the next is looked up.
 */
#include "Stores/SyncPairStore.h"
#include "Support/WindowFixture.h"
#include "Views/BrowserToolbar.h"
#include "Views/FileTable.h"
#include "Views/FileTableModel.h"
#include "Views/RemoteBrowserView.h"
#include "Views/SyncDialog.h"
#include "Views/SyncFlow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

// "Sincronizar…": where it is offered, and the pair its dialog makes of what the user typed.
class tst_SyncDialog : public QObject
{
    Q_OBJECT

private slots:
    void everyCommandOpensItForItsFolder_data();
    void everyCommandOpensItForItsFolder();
    void comparingSavesThePairTheFieldsSay();
    void invalidInputIsSaidInTheDialog_data();
    void invalidInputIsSaidInTheDialog();
    void keepUpdatedOnlyWhileUploading();
    void chooserFillsTheLocalFolder();
    void escapeCancelsAndReturnCompares();

private:
    // A window connected to the in-memory server with /docs and /a.txt, showing "/".
    static bool connect(WindowFixture &f);
    // Polls for up to two seconds. The assignment inside the lambda is both the condition and the
    // way the pointer gets out. On timeout the result is null, so callers QVERIFY it before use.
    static SyncDialog *openDialog(WindowFixture &f)
    {
        SyncDialog *dialog = nullptr;
        return QTest::qWaitFor([&] { return (dialog = f.openDialog<SyncDialog>("syncDialog")); },
                               2000)
                   ? dialog
                   : nullptr;
    }
    // Finds a child by type and object name together. A mismatch in either gives null, and the
    // tests use the result unchecked, so a renamed widget crashes them instead of failing a
    // comparison.
    template <typename T> static T *field(SyncDialog *dialog, const char *name)
    {
        return dialog->findChild<T *>(QString::fromLatin1(name));
    }
};

// False when the connection fails or the browser screen does not appear in time, so callers wrap
// it in QVERIFY. Within this class the name hides QObject::connect.
bool tst_SyncDialog::connect(WindowFixture &f)
{
    // The entries are added before the window connects, so the table can already hold the /docs
    // row that the "folder row" case looks up.
    f.server.addFolder("/docs");
    f.server.addFile("/a.txt", "a");
    f.open();
    // The cast gives null while another screen is showing. The tests later cast f.screen() without
    // a check because this wait has succeeded.
    return f.connect() &&
           QTest::qWaitFor([&] { return qobject_cast<RemoteBrowserView *>(f.screen()); });
}

void tst_SyncDialog::everyCommandOpensItForItsFolder_data()
{
    // The command is a key the test branches on. "empty space" matches none of its comparisons and
    // takes the path where the menu point is left as first computed.
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("remoteFolder");
    QTest::newRow("Archivo menu") << "menu"
                                  << "/";
    QTest::newRow("toolbar") << "toolbar"
                             << "/";
    QTest::newRow("row menu of a folder") << "folder row"
                                          << "/docs";
    QTest::newRow("row menu below the rows") << "empty space"
                                             << "/";
}

void tst_SyncDialog::everyCommandOpensItForItsFolder()
{
    QFETCH(QString, command);
    QFETCH(QString, remoteFolder);
    WindowFixture f;
    QVERIFY(connect(f));
    auto *table = f.find<FileTable>("fileTable");
    if (command == u"menu") {
        f.find<QAction>("syncFolderAction")->trigger();
    } else if (command == u"toolbar") {
        f.find<QToolButton>("syncActionButton")->click();
    } else {
        // Five pixels above the bottom edge, which is below the rows as long as the few entries do
        // not fill the viewport. The folder case replaces this point.
        QPoint at(10, table->viewport()->height() - 5);
        if (command == u"folder row") {
            // The row is looked up by path, so the test does not depend on how the table sorts.
            const int row = table->rows()->rowOf(QStringLiteral("/docs"));
            at = table->visualRect(table->rows()->index(row, 0)).center();
            // The row is selected as well as pointed at, so selection and click agree on /docs.
            f.model->setSelection(QStringLiteral("/docs"));
        }
        QVERIFY(WindowFixture::choose(WindowFixture::openMenu(table->viewport(), at),
                                      QStringLiteral("syncMenuAction")));
    }
    SyncDialog *dialog = openDialog(f);
    QVERIFY(dialog);
    QCOMPARE(dialog->windowModality(), Qt::WindowModal);
    QCOMPARE(field<QLineEdit>(dialog, "syncRemoteFolder")->text(), remoteFolder);
    // Qt treats a null QString as equal to an empty one, so this only asks that the field be
    // empty.
    QCOMPARE(field<QLineEdit>(dialog, "syncLocalFolder")->text(), QString());
    // A suggestion, not a pattern: nothing is left out unless the user writes it.
    QVERIFY(field<QPlainTextEdit>(dialog, "syncExclusions")->toPlainText().isEmpty());
    QVERIFY(field<QPlainTextEdit>(dialog, "syncExclusions")->placeholderText().contains(".git/"));
}

// Goes through a whole round: a pair is typed, saved and compared, then opened again by its id and
// changed. The typed values are deliberately untidy, to show what is normalized on the way into
// the pair.
void tst_SyncDialog::comparingSavesThePairTheFieldsSay()
{
    WindowFixture f;
    QVERIFY(connect(f));
    QTemporaryDir local;
    qobject_cast<RemoteBrowserView *>(f.screen())->sync().askNew(QStringLiteral("/docs"));
    SyncDialog *dialog = openDialog(f);
    QVERIFY(dialog);
    QSignalSpy compared(dialog, &SyncDialog::compareRequested);
    // Both folders are typed with a closing slash and expected back without it: "/var/www/sitio/"
    // becomes "/var/www/sitio".
    QTest::keyClicks(field<QLineEdit>(dialog, "syncLocalFolder"), local.path() + u'/');
    auto *remote = field<QLineEdit>(dialog, "syncRemoteFolder");
    // Typing then replaces the "/docs" that askNew() put there instead of being added to it.
    remote->selectAll();
    QTest::keyClicks(remote, QStringLiteral("/var/www/sitio/"));
    // The checks below tie index 2 to SyncDirection::both and index 1 of the next list to
    // SyncComparison::contents, so reordering either list breaks this test.
    field<QComboBox>(dialog, "syncDirection")->setCurrentIndex(2);
    field<QComboBox>(dialog, "syncComparison")->setCurrentIndex(1);
    auto *exclusions = field<QPlainTextEdit>(dialog, "syncExclusions");
    // Commas and line breaks both separate patterns. The text has a comma, an empty line and a
    // padded entry, and must give exactly three patterns, trimmed and without an empty one.
    QTest::keyClicks(exclusions, QStringLiteral(".git/, *.tmp"));
    QTest::keyClick(exclusions, Qt::Key_Return);
    QTest::keyClick(exclusions, Qt::Key_Return);
    QTest::keyClicks(exclusions, QStringLiteral("  node_modules/  "));
    field<QCheckBox>(dialog, "syncDeleteExtra")->click();
    field<QPushButton>(dialog, "syncCompareButton")->click();

    QCOMPARE(compared.size(), 1);
    const auto pair = compared.first().first().value<SyncPair>();
    QVERIFY(!pair.id.isNull());
    QCOMPARE(pair.profileID, *f.model->connectedProfileID());
    QCOMPARE(pair.localFolder, local.path());
    QCOMPARE(pair.remoteFolder, QStringLiteral("/var/www/sitio"));
    QCOMPARE(pair.direction, SyncDirection::both);
    QCOMPARE(pair.comparison, SyncComparison::contents);
    QCOMPARE(pair.exclusions, (QStringList{".git/", "*.tmp", "node_modules/"}));
    QVERIFY(pair.deleteExtra);
    QVERIFY(!pair.keepUpdated);
    // The first dialog has to be gone before the pair is edited, or the next openDialog() could
    // return the old one.
    QVERIFY(QTest::qWaitFor([&] { return !f.openDialog<SyncDialog>("syncDialog"); }));
    // The comparison follows, with the pair as saved.
    QVERIFY(QTest::qWaitFor([&] { return f.openDialog<QDialog>("syncPreviewDialog"); }));
    QVERIFY(!f.app->syncPairs().pairs().isEmpty());
    // Comparing with an optional checks two things at once: that the id is found, and that the
    // stored pair equals the emitted one.
    QCOMPARE(f.app->syncPairs().find(pair.id), std::optional<SyncPair>(pair));

    // Edited, the same pair is saved again, not a second one.
    qobject_cast<RemoteBrowserView *>(f.screen())->sync().edit(pair.id);
    SyncDialog *again = openDialog(f);
    QVERIFY(again);
    QCOMPARE(field<QLineEdit>(again, "syncLocalFolder")->text(), local.path());
    QCOMPARE(field<QComboBox>(again, "syncDirection")->currentIndex(), 2);
    // The box comes up ticked from the saved pair, so a single click turns it off. The store is
    // read right after the next click, so saving has to happen within it.
    field<QCheckBox>(again, "syncDeleteExtra")->click();
    field<QPushButton>(again, "syncCompareButton")->click();
    QCOMPARE(f.app->syncPairs().pairs().size(), 1);
    QVERIFY(!f.app->syncPairs().find(pair.id)->deleteExtra);
}

void tst_SyncDialog::invalidInputIsSaidInTheDialog_data()
{
    // "{tmp}" stands for the temporary folder, whose path is known only at run time. The last
    // column holds the beginning of the message, not always the whole of it.
    QTest::addColumn<QString>("local");
    QTest::addColumn<QString>("remote");
    QTest::addColumn<QString>("said");
    QTest::newRow("no local folder") << ""
                                     << "/docs"
                                     << "Elige una carpeta local.";
    QTest::newRow("relative local folder") << "sitio"
                                           << "/docs"
                                           << "La carpeta local ha de ser una ruta completa";
    QTest::newRow("missing local folder") << "{tmp}/falta"
                                          << "/docs"
                                          << "No existe la carpeta local «{tmp}/falta».";
    QTest::newRow("a file, not a folder") << "{tmp}/nota.txt"
                                          << "/docs"
                                          << "«{tmp}/nota.txt» no es una carpeta.";
    QTest::newRow("no remote folder") << "{tmp}"
                                      << ""
                                      << "Escribe la carpeta del servidor.";
    QTest::newRow("relative remote folder") << "{tmp}"
                                            << "docs"
                                            << "La carpeta del servidor ha de empezar por «/».";
}

void tst_SyncDialog::invalidInputIsSaidInTheDialog()
{
    QFETCH(QString, local);
    QFETCH(QString, remote);
    QFETCH(QString, said);
    QTemporaryDir temporary;
    writeLocalFile(temporary.path(), QStringLiteral("nota.txt"), "n");
    // Replaced in the input and in the expected message alike, since some messages quote the path.
    local.replace(QStringLiteral("{tmp}"), temporary.path());
    said.replace(QStringLiteral("{tmp}"), temporary.path());
    WindowFixture f;
    QVERIFY(connect(f));
    // The remote folder arrives through askNew() instead of being typed, so a bad value such as
    // "docs" or an empty one is already in the field when the dialog opens.
    qobject_cast<RemoteBrowserView *>(f.screen())->sync().askNew(remote);
    SyncDialog *dialog = openDialog(f);
    QVERIFY(dialog);
    QSignalSpy compared(dialog, &SyncDialog::compareRequested);
    QTest::keyClicks(field<QLineEdit>(dialog, "syncLocalFolder"), local);
    field<QPushButton>(dialog, "syncCompareButton")->click();
    auto *error = field<QLabel>(dialog, "syncDialogError");
    QVERIFY(error->isVisible());
    // Only the beginning is compared. On failure the message actually shown is printed.
    QVERIFY2(error->text().startsWith(said), qPrintable(error->text()));
    QVERIFY(dialog->isVisible());
    QCOMPARE(compared.size(), 0);
    QVERIFY(f.app->syncPairs().pairs().isEmpty());
    QVERIFY(!f.openDialog<QDialog>("syncPreviewDialog"));
}

void tst_SyncDialog::keepUpdatedOnlyWhileUploading()
{
    WindowFixture f;
    QVERIFY(connect(f));
    QTemporaryDir local;
    qobject_cast<RemoteBrowserView *>(f.screen())->askSync();
    SyncDialog *dialog = openDialog(f);
    QVERIFY(dialog);
    auto *keep = field<QCheckBox>(dialog, "syncKeepUpdated");
    auto *direction = field<QComboBox>(dialog, "syncDirection");
    QCOMPARE(direction->currentText(), QStringLiteral("Subir los cambios"));
    QVERIFY(keep->isEnabled());
    keep->click();
    QVERIFY(keep->isChecked());
    // Leaving index 0, the upload direction, has to clear the tick as well as disable the box.
    direction->setCurrentIndex(1);
    QVERIFY(!keep->isEnabled());
    QVERIFY(!keep->isChecked());
    QTest::keyClicks(field<QLineEdit>(dialog, "syncLocalFolder"), local.path());
    QVERIFY(!dialog->pair().keepUpdated);
    // Going back enables the box but must not bring the tick back: were it still ticked, the click
    // below would turn it off and the last check would fail.
    direction->setCurrentIndex(0);
    QVERIFY(keep->isEnabled());
    keep->click();
    QVERIFY(dialog->pair().keepUpdated);
}

void tst_SyncDialog::chooserFillsTheLocalFolder()
{
    WindowFixture f;
    QVERIFY(connect(f));
    QTemporaryDir local;
    qobject_cast<RemoteBrowserView *>(f.screen())->askSync();
    SyncDialog *dialog = openDialog(f);
    QVERIFY(dialog);
    // This variable hides the field() template, hence the qualified calls in this test.
    auto *field = tst_SyncDialog::field<QLineEdit>(dialog, "syncLocalFolder");
    QTest::keyClicks(field, QStringLiteral("~/fotos"));
    // The answer is queued before the click because the field is checked right after it, with no
    // wait.
    f.panels.syncFolderAnswers.enqueue(local.path());
    tst_SyncDialog::field<QPushButton>(dialog, "syncChooseLocalButton")->click();
    // The chooser starts from what is typed, with "~" expanded: "~/fotos" becomes the home path
    // followed by "/fotos".
    QCOMPARE(f.panels.syncFolderStarts, QStringList{QDir::homePath() + QStringLiteral("/fotos")});
    QCOMPARE(field->text(), local.path());
    // Cancelled, the chooser leaves the field as it was.
    f.panels.syncFolderAnswers.enqueue(std::nullopt);
    tst_SyncDialog::field<QPushButton>(dialog, "syncChooseLocalButton")->click();
    QCOMPARE(field->text(), local.path());
}

void tst_SyncDialog::escapeCancelsAndReturnCompares()
{
    WindowFixture f;
    QVERIFY(connect(f));
    QTemporaryDir local;
    // The reference is used for both dialogs, so the same browser view has to stay on screen
    // throughout.
    auto &flow = qobject_cast<RemoteBrowserView *>(f.screen())->sync();
    flow.askNew(QStringLiteral("/docs"));
    SyncDialog *dialog = openDialog(f);
    QVERIFY(dialog);
    QTest::keyClicks(field<QLineEdit>(dialog, "syncLocalFolder"), local.path());
    QTest::keyClick(field<QLineEdit>(dialog, "syncLocalFolder"), Qt::Key_Escape);
    QVERIFY(QTest::qWaitFor([&] { return !f.openDialog<SyncDialog>("syncDialog"); }));
    QVERIFY(f.app->syncPairs().pairs().isEmpty());
    QVERIFY(!f.openDialog<QDialog>("syncPreviewDialog"));

    flow.askNew(QStringLiteral("/docs"));
    dialog = openDialog(f);
    QVERIFY(dialog);
    // A spy watches one object, so it is made for the second dialog and saw nothing of the first.
    QSignalSpy compared(dialog, &SyncDialog::compareRequested);
    QTest::keyClicks(field<QLineEdit>(dialog, "syncLocalFolder"), local.path());
    // Return is pressed inside a line edit, not on the button, and still has to count as
    // comparing.
    QTest::keyClick(field<QLineEdit>(dialog, "syncRemoteFolder"), Qt::Key_Return);
    QCOMPARE(compared.size(), 1);
    QVERIFY(QTest::qWaitFor([&] { return f.openDialog<QDialog>("syncPreviewDialog"); }));
}

// Supplies main() with an application object. The moc file is included because the Q_OBJECT class
// is declared in a .cpp.
QTEST_MAIN(tst_SyncDialog)
#include "tst_SyncDialog.moc"
