/*
 * Presses real key sequences in the main window, connected to a scripted server, and checks what
 * each one does to the model, the server, the dialogs and the clipboards. A data row names the
 * widget that has the focus, the keys and an outcome; keys() builds that situation, notes the
 * state before the key, presses it once and branches on the outcome. The window must be active and
 * the focus settled before the key is sent, as shortcuts depend on both. A second test compares
 * the shortcuts held by the window's actions and by the table's context menu with the expected
 * keys.
 */
#include "Stores/RemoteClipboard.h"
#include "Support/WindowFixture.h"
#include "Views/FileTable.h"
#include "Views/NameSheet.h"
#include "Views/RemoteBrowserView.h"

#include <QClipboard>
#include <QLineEdit>

// The keys of the desktop's file managers, pressed where a user presses them, under X11 where
// text fields bind keys of their own.
class tst_Keyboard : public QObject
{
    Q_OBJECT

private slots:
    void keys_data();
    void keys();
    void menusShowTheirKeys();
};

void tst_Keyboard::keys_data()
{
    // "table" (a.txt selected), or a field holding a text, all of it selected: "search" ("a"),
    // "path" ("/docs") or "sheet" (the name sheet's field, "nombre").
    QTest::addColumn<QString>("focus");
    // Text that QKeySequence parses, so modifiers are written as in "Ctrl+Shift+U".
    QTest::addColumn<QString>("keys");
    // Picks the branch of checks in keys(). The prefix matters too: an outcome that starts with
    // "text" makes keys() select a table row before it focuses the field.
    QTest::addColumn<QString>("outcome");

    QTest::newRow("Delete asks") << "table"
                                 << "Del"
                                 << "delete confirmation";
    QTest::newRow("F2 renames") << "table"
                                << "F2"
                                << "rename sheet";
    QTest::newRow("Ctrl+Alt+N makes a new file") << "table"
                                                 << "Ctrl+Alt+N"
                                                 << "new file sheet";
    QTest::newRow("Backspace goes up") << "table"
                                       << "Backspace"
                                       << "parent";
    QTest::newRow("Alt+Up goes up") << "table"
                                    << "Alt+Up"
                                    << "parent";
    // keys() loads "/docs" after connecting, so going back has to end in "/", the same folder that
    // going up leads to.
    QTest::newRow("Alt+Left goes back") << "table"
                                        << "Alt+Left"
                                        << "back";
    QTest::newRow("F5 refreshes") << "table"
                                  << "F5"
                                  << "relisted";
    // Pressed in the search field rather than the table, to show that the window's command also
    // works while a text field has the focus.
    QTest::newRow("Ctrl+R refreshes") << "search"
                                      << "Ctrl+R"
                                      << "relisted";
    QTest::newRow("Ctrl+F searches") << "table"
                                     << "Ctrl+F"
                                     << "search focused";
    QTest::newRow("Escape clears the search") << "search"
                                              << "Esc"
                                              << "search cleared";
    QTest::newRow("Ctrl+L edits the path") << "table"
                                           << "Ctrl+L"
                                           << "path field";
    // Qt's X11 binding would clear the field; the window's command comes first.
    QTest::newRow("Ctrl+U in a field uploads") << "search"
                                               << "Ctrl+U"
                                               << "upload dialog";
    QTest::newRow("Ctrl+Shift+U uploads a folder") << "table"
                                                   << "Ctrl+Shift+U"
                                                   << "folder dialog";
    QTest::newRow("Delete in a field edits it") << "search"
                                                << "Del"
                                                << "search edited";
    QTest::newRow("Backspace in a field edits it") << "search"
                                                   << "Backspace"
                                                   << "search edited";
    // The rows are cut, copied and pasted in the table; a field keeps the keys for its text.
    QTest::newRow("Ctrl+C copies the rows") << "table"
                                            << "Ctrl+C"
                                            << "rows copied";
    QTest::newRow("Ctrl+X cuts the rows") << "table"
                                          << "Ctrl+X"
                                          << "rows cut";
    // The row holds only the first key. The branch for this outcome goes to the parent folder and
    // presses Ctrl+V there itself.
    QTest::newRow("Ctrl+X, Ctrl+V elsewhere moves them") << "table"
                                                         << "Ctrl+X"
                                                         << "rows pasted";
    // Three fields by three keys give nine rows, such as "Ctrl+X in the path field".
    for (const char *field : {"search", "path", "sheet"}) {
        QTest::addRow("Ctrl+C in the %s field", field) << field << "Ctrl+C"
                                                       << "text copied";
        QTest::addRow("Ctrl+X in the %s field", field) << field << "Ctrl+X"
                                                       << "text cut";
        QTest::addRow("Ctrl+V in the %s field", field) << field << "Ctrl+V"
                                                       << "text pasted";
    }
    // Arrows move between rows; Tab leaves the table and goes round every control of the
    // screen, either way, before it comes back.
    QTest::newRow("Tab goes round the screen") << "table"
                                               << "Tab"
                                               << "round the screen";
    QTest::newRow("Shift+Tab goes round the screen") << "table"
                                                     << "Shift+Tab"
                                                     << "round the screen";
}

// Runs one data row in a fixed order: open "/docs" with its single file, focus the target, record
// the listing count, the field's text and the clipboard, press the keys, then check the outcome.
// Whatever is compared afterwards must be recorded before the key press, or the effect would
// already be part of it.
void tst_Keyboard::keys()
{
    QFETCH(QString, focus);
    QFETCH(QString, keys);
    QFETCH(QString, outcome);

    WindowFixture f;
    f.server.addFolder("/docs");
    f.server.addFile("/docs/a.txt", "a");
    MainWindow &window = f.open();
    QVERIFY(f.connect());
    f.model->load("/docs", true);
    // Loading doesn't finish within the call, so both the path and the browser screen are awaited
    // before any widget is looked up.
    QVERIFY(QTest::qWaitFor([&] { return f.model->currentPath() == "/docs"; }));
    QVERIFY(QTest::qWaitFor([&] { return qobject_cast<RemoteBrowserView *>(f.screen()); }));
    window.activateWindow();
    // Under X11 the window manager grants activation later; until then no widget of the window
    // reports hasFocus().
    QVERIFY(QTest::qWaitForWindowActive(&window));

    auto *table = f.find<FileTable>("fileTable");
    auto *search = f.find<QLineEdit>("searchField");
    QWidget *target = table;
    QString held; // the field's text before the key
    if (outcome.startsWith("text")) {
        // Rows are selected too: the key must still be the field's.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                          table->visualRect(table->model()->index(0, 0)).center());
        QCOMPARE(f.model->selection(), std::optional<QString>("/docs/a.txt"));
    }
    if (focus == "search") {
        search->setFocus();
        QTest::keyClicks(search, "a");
        // The typed letter must reach the model. As "a" also occurs in "a.txt", it is a plausible
        // search for the one file there.
        QCOMPARE(f.model->searchText(), QStringLiteral("a"));
        target = search;
    } else if (focus == "path" || focus == "sheet") {
        auto *browser = qobject_cast<RemoteBrowserView *>(f.screen());
        if (focus == "path") {
            browser->editPath();
            target = f.find<QLineEdit>("pathField");
        } else {
            browser->askNewFolder();
            QVERIFY(QTest::qWaitFor([&] { return f.openDialog<NameSheet>("nameSheet"); }));
            target = f.openDialog<NameSheet>("nameSheet")->findChild<QLineEdit *>("nameField");
            // The sheet is a window of its own, so it has to become the active one before its
            // field can hold the focus.
            target->activateWindow();
            QTest::keyClicks(target, "nombre");
        }
        target->setFocus();
    } else {
        table->setFocus();
        // Row 0 is "a.txt", the only file in the folder. A click at the centre of its cell selects
        // it as a user would, and the model must report the selection.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                          table->visualRect(table->model()->index(0, 0)).center());
        QCOMPARE(f.model->selection(), std::optional<QString>("/docs/a.txt"));
    }
    QVERIFY(QTest::qWaitFor([&] { return target->hasFocus(); }));
    // Loading "/docs" has already logged a listing, so a refresh is recognised by the count
    // growing: with 1 entry here, the "relisted" branch waits for exactly 2.
    const qsizetype listings = f.server.log().filter("list /docs").size();
    // Null when the target is the table. Only the "text" outcomes read it later, and their rows
    // always target a line edit.
    auto *field = qobject_cast<QLineEdit *>(target);
    // The whole text has to be selected, here as in the search field below: without a selection
    // Ctrl+C and Ctrl+X do nothing, and Ctrl+V would insert into the text rather than replace it.
    if (field && focus != "search") {
        field->selectAll();
        held = field->text();
    }
    if (focus == "search") {
        search->selectAll();
        held = search->text();
    }
    // A known text shows afterwards whether the key touched the desktop's clipboard: copying or
    // cutting text replaces it, pasting reads it, and copying or cutting rows must leave it alone.
    QGuiApplication::clipboard()->setText(QStringLiteral("portapapeles"));
    // Held by reference, so the checks after the key press see the clipboard as the key left it.
    const RemoteClipboard &rows = f.app->clipboard();

    QTest::keySequence(target, QKeySequence(keys));

    if (outcome == "delete confirmation") {
        QVERIFY(QTest::qWaitFor([&] { return f.openDialog<QMessageBox>("deleteConfirmation"); }));
    } else if (outcome == "rename sheet") {
        QVERIFY(QTest::qWaitFor([&] { return f.openDialog<NameSheet>("nameSheet"); }));
        QCOMPARE(f.openDialog<NameSheet>("nameSheet")->windowTitle(),
                 QStringLiteral("Cambiar nombre"));
    } else if (outcome == "new file sheet") {
        QVERIFY(QTest::qWaitFor([&] { return f.openDialog<NameSheet>("nameSheet"); }));
        QCOMPARE(f.openDialog<NameSheet>("nameSheet")->windowTitle(),
                 QStringLiteral("Nuevo archivo"));
    } else if (outcome == "parent" || outcome == "back") {
        QVERIFY(QTest::qWaitFor([&] { return f.model->currentPath() == "/"; }));
    } else if (outcome == "relisted") {
        QVERIFY(QTest::qWaitFor(
            [&] { return f.server.log().filter("list /docs").size() == listings + 1; }));
    } else if (outcome == "search focused") {
        QVERIFY(QTest::qWaitFor([&] { return search->hasFocus(); }));
    } else if (outcome == "search cleared") {
        QCOMPARE(search->text(), QString());
        QCOMPARE(f.model->searchText(), QString());
    } else if (outcome == "path field") {
        auto *path = f.find<QLineEdit>("pathField");
        QVERIFY(QTest::qWaitFor([&] { return path->isVisible() && path->hasFocus(); }));
        QCOMPARE(path->text(), QStringLiteral("/docs"));
        // A path typed there opens; one that fails shows the usual error.
        path->selectAll();
        // Everything is selected, so the typed "/" replaces "/docs" instead of being appended to
        // it.
        QTest::keyClicks(path, "/");
        QTest::keyClick(path, Qt::Key_Return);
        QVERIFY(QTest::qWaitFor([&] { return f.model->currentPath() == "/"; }));
        QVERIFY(!path->isVisible());
        QTest::keySequence(table, QKeySequence(QStringLiteral("Ctrl+L")));
        QVERIFY(QTest::qWaitFor([&] { return path->hasFocus(); }));
        path->selectAll();
        QTest::keyClicks(path, "no-existe");
        QTest::keyClick(path, Qt::Key_Return);
        QVERIFY(QTest::qWaitFor([&] { return f.model->errorMessage().has_value(); }));
        // A path that fails to open leaves the model in the folder it was showing.
        QCOMPARE(f.model->currentPath(), QStringLiteral("/"));
    } else if (outcome == "upload dialog") {
        QCOMPARE(f.panels.uploadDialogs, 1);
        QCOMPARE(search->text(), QStringLiteral("a"));
    } else if (outcome == "folder dialog") {
        QCOMPARE(f.panels.folderUploadDialogs, 1);
    } else if (outcome == "round the screen") {
        QVERIFY(QTest::qWaitFor([&] { return !table->hasFocus(); }));
        // Moving the focus away must not change the selected row.
        QCOMPARE(f.model->selection(), std::optional<QString>("/docs/a.txt"));
        bool searched = false;
        // The first press has already left the table. Each further one goes to whichever widget
        // now has the focus, and the search field is looked for before every press. The limit of
        // 20 makes a cycle that never returns to the table fail below instead of looping forever.
        for (int step = 0; step < 20 && !table->hasFocus(); ++step) {
            searched = searched || search->hasFocus();
            QTest::keySequence(QApplication::focusWidget(), QKeySequence(keys));
        }
        QVERIFY(table->hasFocus());
        QVERIFY(searched);
    } else if (outcome == "search edited") {
        // The key went to the field: the file is neither deleted nor left.
        QVERIFY(!f.openDialog<QMessageBox>("deleteConfirmation"));
        QCOMPARE(f.model->currentPath(), QStringLiteral("/docs"));
        QVERIFY(search->text().isEmpty() || search->text() == "a");
    } else if (outcome == "rows copied" || outcome == "rows cut") {
        QCOMPARE(rows.entries().size(), 1);
        QCOMPARE(rows.entries().constFirst().path(), QStringLiteral("/docs/a.txt"));
        QCOMPARE(rows.isCut(), outcome == "rows cut");
        // The desktop's text clipboard is not the rows'.
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("portapapeles"));
    } else if (outcome == "rows pasted") {
        QVERIFY(rows.isCut());
        // The cut rows are pasted in another folder. Ctrl+V waits until the table has the focus
        // again, because in a text field the key would paste text.
        QTest::keySequence(table, QKeySequence(QStringLiteral("Alt+Up")));
        QVERIFY(QTest::qWaitFor([&] { return f.model->currentPath() == "/"; }));
        QVERIFY(QTest::qWaitFor([&] { return table->hasFocus(); }));
        QTest::keySequence(table, QKeySequence(QStringLiteral("Ctrl+V")));
        QVERIFY(QTest::qWaitFor([&] { return f.server.file("/a.txt").has_value(); }));
        // Cutting moves the file, so once the copy is in "/" the one in "/docs" must be gone.
        QVERIFY(!f.server.file("/docs/a.txt"));
    } else if (outcome == "text copied" || outcome == "text cut" || outcome == "text pasted") {
        // With an empty text, a cut or a copy would leave the same field as no key at all.
        QVERIFY(!held.isEmpty());
        // For the search field holding "a": copying leaves "a", cutting leaves nothing and pasting
        // leaves "portapapeles". The clipboard then holds "a" after a copy or a cut, and still
        // "portapapeles" after a paste.
        QCOMPARE(field->text(), outcome == "text cut"      ? QString()
                                : outcome == "text pasted" ? QStringLiteral("portapapeles")
                                                           : held);
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 outcome == "text pasted" ? QStringLiteral("portapapeles") : held);
        // No row was cut, copied or pasted meanwhile.
        QVERIFY(rows.isEmpty());
        QVERIFY(f.server.file("/docs/a.txt"));
    } else {
        // A misspelt outcome in the data fails here rather than passing with nothing checked.
        QFAIL("unknown outcome");
    }
}

// Looks actions up by objectName and compares their shortcuts without pressing any key; keys()
// covers what many of them do.
void tst_Keyboard::menusShowTheirKeys()
{
    WindowFixture f;
    f.server.addFile("/a.txt", "a");
    f.open();
    QVERIFY(f.connect());
    QVERIFY(QTest::qWaitFor([&] { return qobject_cast<RemoteBrowserView *>(f.screen()); }));
    const QMap<QString, QString> expected{{"uploadFilesAction", "Ctrl+U"},
                                          {"uploadFolderAction", "Ctrl+Shift+U"},
                                          {"refreshAction", "Ctrl+R"},
                                          {"editRemoteFileAction", "Ctrl+E"},
                                          {"quitAction", "Ctrl+Q"},
                                          {"findAction", "Ctrl+F"},
                                          {"preferencesAction", "Ctrl+,"},
                                          {"backAction", "Alt+Left"},
                                          {"parentFolderAction", "Alt+Up"},
                                          {"goToFolderAction", "Ctrl+L"},
                                          {"showTransfersAction", "Ctrl+Shift+T"},
                                          {"cutAction", "Ctrl+X"},
                                          {"copyAction", "Ctrl+C"},
                                          {"pasteAction", "Ctrl+V"}};
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QCOMPARE(f.find<QAction>(it.key())->shortcut(), QKeySequence(it.value()));
    // shortcut() gives only the first key of an action. F5 is a further one beside Ctrl+R, so it
    // is searched for in the full list.
    QVERIFY(f.find<QAction>("refreshAction")->shortcuts().contains(QKeySequence(Qt::Key_F5)));

    // The row menu shows the keys of its items.
    auto *table = f.find<FileTable>("fileTable");
    QMenu *menu = f.openMenu(table->viewport(), QPoint(5, 5));
    QVERIFY(menu);
    // Only items that display their key are entered. One that is missing or hides its key yields
    // an empty sequence from value(), which fails the comparison. The keys are copied before the
    // menu closes, so the checks don't depend on its actions afterwards.
    QMap<QString, QKeySequence> shown;
    for (QAction *action : menu->actions())
        if (action->isShortcutVisibleInContextMenu())
            shown.insert(action->objectName(), action->shortcut());
    menu->close();
    QCOMPARE(shown.value("renameMenuAction"), QKeySequence(Qt::Key_F2));
    // Built from the standard key, which resolves to the platform's main binding for deleting.
    QCOMPARE(shown.value("deleteMenuAction"), QKeySequence(QKeySequence::Delete));
    QCOMPARE(shown.value("cutMenuAction"), QKeySequence(QStringLiteral("Ctrl+X")));
    QCOMPARE(shown.value("copyMenuAction"), QKeySequence(QStringLiteral("Ctrl+C")));
    QCOMPARE(shown.value("pasteMenuAction"), QKeySequence(QStringLiteral("Ctrl+V")));
}

QTEST_MAIN(tst_Keyboard)
#include "tst_Keyboard.moc"
