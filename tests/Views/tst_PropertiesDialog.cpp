/*
 * Drives the properties dialog inside a complete window and compares what its controls show with
 * the modes the in-memory server ends up holding. A test seeds the server, then calls openFor,
 * which connects, selects, presses the shortcut and waits on loaded; seeding has to come first so
 * that the listing and the dialog find the entries. Controls are looked up by object name, which
 * makes those names part of the contract with the dialog. Applying is asynchronous, so the outcome
 * is polled with qWaitFor rather than read straight after the click. The fixture is local to the
 * test, so one test's modes don't reach the next.
 */
#include "Support/WindowFixture.h"
#include "Views/PermissionGrid.h"
#include "Views/PropertiesDialog.h"
#include "Views/RemoteBrowserView.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

// "Propiedades" against the in-memory server, driven from the window as a user would.
class tst_PropertiesDialog : public QObject
{
    Q_OBJECT

private slots:
    void altReturnOpensItForTheSelection();
    void boxesAndOctalKeptInStep_data();
    void boxesAndOctalKeptInStep();
    void mixedBitsStayAsTheyAre();
    void refusedEntriesAreListed();
    void everyControlHasAName();
    void tabFollowsTheDialogDown();

private:
    // Connects, selects `paths` (the first current) and opens the dialog with Alt+Return.
    static PropertiesDialog *openFor(WindowFixture &f, const QStringList &paths);
    // True once the owner label has lost its "Cargando…" placeholder. That label stands for the
    // whole dialog here, so a change of the placeholder text has to be made in both places.
    static bool loaded(PropertiesDialog *dialog);
};

// Gives null when a step times out instead of using QVERIFY, whose bare return does not fit a
// function with a result; callers check the pointer themselves. The list must hold at least one
// path, because first() is taken from it.
PropertiesDialog *tst_PropertiesDialog::openFor(WindowFixture &f, const QStringList &paths)
{
    f.open();
    if (!f.connect(QStringLiteral("/")) ||
        !QTest::qWaitFor([&] { return qobject_cast<RemoteBrowserView *>(f.screen()); }))
        return nullptr;
    f.model->setSelectedPaths(paths);
    f.model->setSelection(paths.first());
    // Qt delivers a window's shortcuts only while that window is active, so without this the
    // Alt+Return below could be ignored.
    f.window->activateWindow();
    QTest::keySequence(f.window.get(), QKeySequence(QStringLiteral("Alt+Return")));
    auto *dialog = f.openDialog<PropertiesDialog>(QStringLiteral("propertiesDialog"));
    // The dialog exists before its details have arrived. Reading the octal field or clicking a box
    // earlier would race with the loading.
    if (!dialog || !QTest::qWaitFor([&] { return loaded(dialog); }))
        return nullptr;
    return dialog;
}

bool tst_PropertiesDialog::loaded(PropertiesDialog *dialog)
{
    return dialog->findChild<QLabel *>(QStringLiteral("propertiesOwner"))->text() !=
           QStringLiteral("Cargando…");
}

void tst_PropertiesDialog::altReturnOpensItForTheSelection()
{
    WindowFixture f;
    f.server.addFile("/index.php", "<?php");
    f.server.setPermissions("/index.php", 0640);
    PropertiesDialog *dialog = openFor(f, {"/index.php"});
    QVERIFY(dialog);
    QCOMPARE(dialog->findChild<QLabel *>("propertiesName")->text(), QStringLiteral("index.php"));
    QCOMPARE(dialog->findChild<QLabel *>("propertiesType")->text(), QStringLiteral("Archivo"));
    QCOMPARE(dialog->findChild<QLabel *>("propertiesSize")->text(), QStringLiteral("5 bytes"));
    QCOMPARE(dialog->findChild<QLineEdit *>("octalField")->text(), QStringLiteral("640"));
    auto *apply = dialog->findChild<QPushButton *>("applyButton");
    QVERIFY(!apply->isEnabled()); // nothing changed yet
    // Others' read is the bit 0004, so 0640 becomes 0644, the mode awaited from the server below.
    QTest::mouseClick(dialog->findChild<QCheckBox *>("othersRead"), Qt::LeftButton);
    QVERIFY(apply->isEnabled());
    // Return presses "Aplicar", the default button.
    QTest::keyClick(dialog->findChild<QCheckBox *>("othersRead"), Qt::Key_Return);
    QVERIFY(QTest::qWaitFor([&] { return f.server.permissions("/index.php") == 0644u; }));
    // The server holds the new mode before the dialog has necessarily heard of it, so the status
    // text gets a wait of its own.
    QVERIFY(QTest::qWaitFor([&] {
        return dialog->findChild<QLabel *>("propertiesStatus")->text() ==
               QStringLiteral("Permisos aplicados a 1 elemento.");
    }));
    // The applied mode is now the starting point for comparison, so there is again nothing to
    // apply.
    QVERIFY(!apply->isEnabled());
    QTest::keyClick(dialog, Qt::Key_Escape);
    QVERIFY(QTest::qWaitFor(
        [&] { return !f.openDialog<PropertiesDialog>(QStringLiteral("propertiesDialog")); }));
}

void tst_PropertiesDialog::boxesAndOctalKeptInStep_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("checked"); // the boxes checked afterwards
    // The mode the typed digits stand for. The test flips one more bit before applying, so this is
    // not yet what the server receives.
    QTest::addColumn<quint32>("sent");

    QTest::newRow("755") << "755"
                         << QStringList{"ownerRead",    "ownerWrite", "ownerExecute", "groupRead",
                                        "groupExecute", "othersRead", "othersExecute"}
                         << 0755u;
    QTest::newRow("600") << "600" << QStringList{"ownerRead", "ownerWrite"} << 0600u;
    // Zero is a real mode, not an empty field: no box is checked and the field still works with
    // three digits.
    QTest::newRow("000") << "000" << QStringList{} << 0000u;
}

void tst_PropertiesDialog::boxesAndOctalKeptInStep()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, checked);
    QFETCH(quint32, sent);

    WindowFixture f;
    f.server.addFile("/a.txt", "a");
    f.server.setPermissions("/a.txt", 0644);
    PropertiesDialog *dialog = openFor(f, {"/a.txt"});
    QVERIFY(dialog);
    auto *octal = dialog->findChild<QLineEdit *>("octalField");
    // Typing replaces a selection; without this the new digits would be added to the "644" already
    // there.
    octal->selectAll();
    QTest::keyClicks(octal, typed);
    QStringList nowChecked;
    // Searching below the grid, not the whole dialog, keeps check boxes that lie outside the grid
    // from being counted. A partially checked box does not count as checked.
    for (QCheckBox *box : dialog->findChild<PermissionGrid *>()->findChildren<QCheckBox *>())
        if (box->checkState() == Qt::Checked)
            nowChecked << box->objectName();
    // findChildren follows the widget tree, while the data rows list owner, group and others in
    // turn; sorting both makes the comparison one of sets.
    nowChecked.sort();
    checked.sort();
    QCOMPARE(nowChecked, checked);
    // And back: a box changes the digits.
    QTest::mouseClick(dialog->findChild<QCheckBox *>("groupWrite"), Qt::LeftButton);
    // Group write is off in the three data rows, so the exclusive or adds it: 0755 gives 0775,
    // 0600 gives 0620 and 0000 gives 0020. The last prints as "20" in octal, hence the padding to
    // "020".
    const quint32 expected = sent ^ 0020;
    QCOMPARE(octal->text(), QString::number(expected, 8).rightJustified(3, u'0'));
    QTest::mouseClick(dialog->findChild<QPushButton *>("applyButton"), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return f.server.permissions("/a.txt") == expected; }));
}

void tst_PropertiesDialog::mixedBitsStayAsTheyAre()
{
    WindowFixture f;
    f.server.addFile("/a.sh", "a");
    f.server.setPermissions("/a.sh", 0755);
    f.server.addFile("/b.txt", "b");
    f.server.setPermissions("/b.txt", 0600);
    PropertiesDialog *dialog = openFor(f, {"/a.sh", "/b.txt"});
    QVERIFY(dialog);
    QCOMPARE(dialog->findChild<QLabel *>("propertiesType")->text(), QStringLiteral("2 archivos"));
    auto *octal = dialog->findChild<QLineEdit *>("octalField");
    // The digits of 755 and 600 differ in each of the three places (7 and 6, 5 and 0, 5 and 0), so
    // none can be shown for both files.
    QCOMPARE(octal->text(), QStringLiteral("???"));
    QCOMPARE(dialog->findChild<QCheckBox *>("ownerRead")->checkState(), Qt::Checked);
    QCOMPARE(dialog->findChild<QCheckBox *>("ownerExecute")->checkState(), Qt::PartiallyChecked);
    QCOMPARE(dialog->findChild<QCheckBox *>("groupRead")->checkState(), Qt::PartiallyChecked);
    // Others lose read; execute, shared by neither, stays as each file has it.
    auto *othersRead = dialog->findChild<QCheckBox *>("othersRead");
    QTest::mouseClick(othersRead, Qt::LeftButton); // third state → checked
    QTest::mouseClick(othersRead, Qt::LeftButton); // → unchecked
    QCOMPARE(othersRead->checkState(), Qt::Unchecked);
    QTest::mouseClick(dialog->findChild<QPushButton *>("applyButton"), Qt::LeftButton);
    // Clearing 0004 turns 0755 into 0751. The execute bits left in the third state are not sent as
    // on or off, so a.sh keeps its own and b.txt gains none.
    QVERIFY(QTest::qWaitFor([&] { return f.server.permissions("/a.sh") == 0751u; }));
    QCOMPARE(f.server.permissions("/b.txt"), std::optional<quint32>(0600));
}

void tst_PropertiesDialog::refusedEntriesAreListed()
{
    WindowFixture f;
    f.server.addFolder("/web");
    f.server.addFile("/web/a.html", "a");
    f.server.addFile("/web/b.html", "b");
    // One refusal among two files shows that the pass goes on past a failure and reports both
    // counts.
    f.server.refusePermissions("/web/a.html");
    PropertiesDialog *dialog = openFor(f, {"/web"});
    QVERIFY(dialog);
    QCOMPARE(dialog->findChild<QLabel *>("propertiesType")->text(), QStringLiteral("Carpeta"));
    auto *contents = dialog->findChild<QCheckBox *>("applyToContents");
    QVERIFY(contents->isVisible());
    contents->setChecked(true);
    dialog->findChild<QComboBox *>("contentKinds")->setCurrentIndex(1); // solo archivos
    auto *octal = dialog->findChild<QLineEdit *>("octalField");
    octal->selectAll();
    QTest::keyClicks(octal, "600");
    QTest::mouseClick(dialog->findChild<QPushButton *>("applyButton"), Qt::LeftButton);
    auto *failures = dialog->findChild<QListWidget *>("permissionFailures");
    QVERIFY(QTest::qWaitFor([&] { return failures->count() == 1; }));
    // Only the path and the separator are fixed; the reason after them is left open.
    QVERIFY(failures->item(0)->text().startsWith(QStringLiteral("/web/a.html: ")));
    QCOMPARE(f.server.permissions("/web/b.html"), std::optional<quint32>(0600));
    // No mode was ever set on the folder, so an empty optional means that no change for it reached
    // the server.
    QCOMPARE(f.server.permissions("/web"), std::nullopt); // files only: the folder stays
    QCOMPARE(dialog->findChild<QLabel *>("propertiesStatus")->text(),
             QStringLiteral("Permisos aplicados a 1 elemento. No se pudieron cambiar 1 "
                            "elemento:"));
}

void tst_PropertiesDialog::everyControlHasAName()
{
    WindowFixture f;
    f.server.addFolder("/web");
    PropertiesDialog *dialog = openFor(f, {"/web"});
    QVERIFY(dialog);
    for (QWidget *widget : dialog->findChildren<QWidget *>()) {
        // focusPolicy is a set of flags, so the test is on the Tab bit: a widget reached by clicks
        // alone is passed over, and so is a hidden one.
        if (!widget->isVisible() || !(widget->focusPolicy() & Qt::TabFocus))
            continue;
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
        // Each check names the culprit by what is still known: the object name when the accessible
        // name is empty, the class when the object name is.
        QVERIFY2(!accessible->text(QAccessible::Name).isEmpty(), qPrintable(widget->objectName()));
        QVERIFY2(!widget->objectName().isEmpty(), widget->metaObject()->className());
    }
}

void tst_PropertiesDialog::tabFollowsTheDialogDown()
{
    WindowFixture f;
    f.server.addFolder("/web");
    PropertiesDialog *dialog = openFor(f, {"/web"});
    QVERIFY(dialog);
    // The permissions take the focus once they are known.
    QTRY_COMPARE(QApplication::focusWidget(), dialog->findChild<QWidget *>("ownerRead"));
    QStringList visited;
    // The name is noted before Tab is pressed, so the first entry is the starting widget. Thirteen
    // stops and one more step show that the chain returns to "ownerRead". "applyButton" is not
    // among them because nothing has changed and Qt's Tab order skips disabled widgets.
    for (int step = 0; step < 14; ++step) {
        visited << QApplication::focusWidget()->objectName();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    QCOMPARE(visited, (QStringList{"ownerRead", "ownerWrite", "ownerExecute", "groupRead",
                                   "groupWrite", "groupExecute", "othersRead", "othersWrite",
                                   "othersExecute", "octalField", "applyToContents", "closeButton",
                                   "measureButton", "ownerRead"}));
}

QTEST_MAIN(tst_PropertiesDialog)
#include "tst_PropertiesDialog.moc"
