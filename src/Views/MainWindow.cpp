/*
 * Builds the main window, with the server tabs above the transfer panel, and the menus and keys
 * that drive them. One set of actions serves all tabs: each handler looks up the current tab or
 * its browser when it is triggered. watchTab moves the signal connections to the tab now shown,
 * and updateCommands then works out afresh which actions are enabled. An application-wide event
 * filter lets the window's enabled shortcuts win over the field that has the focus. Closing goes
 * through closeEvent, which refuses while work is unfinished and leaves the decision to a dialog
 * that may close the window again.
 */
#include "MainWindow.h"

#include "ContentView.h"
#include "Icons.h"
#include "Models/RemoteName.h"
#include "Platform/FilePanels.h"
#include "RemoteBrowserView.h"
#include "ServerTabs.h"
#include "SettingsWindow.h"
#include "StartupNotices.h"
#include "Stores/AppModel.h"
#include "Stores/RemoteClipboard.h"
#include "Stores/RemoteEditStore.h"
#include "Stores/TabModel.h"
#include "TransferPanel.h"
#include "Transfers/TransferQueue.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>

// The order matters: updateCommands uses the actions of all the menus, so the first watchTab call
// comes after they are made, and m_showTransfers exists before anything can call
// setTransfersShown.
MainWindow::MainWindow(AppModel &model, KeychainStore &keychain, QWidget *parent)
    : QMainWindow(parent), m_model(model), m_tabs(new ServerTabs(model, keychain, this)),
      m_notices(new StartupNotices(model, this)), m_transfers(new TransferPanel(model, this))
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Quorvel"));
    setWindowIcon(Icons::application());
    setMinimumSize(920, 600);
    // The queue below whatever screen is shown, on every screen: jobs wait for their server
    // while another is browsed, or none.
    auto *split = new QSplitter(Qt::Vertical, this);
    split->setObjectName(QStringLiteral("transferSplitter"));
    // Dragging the handle cannot squeeze either part to nothing; the panel is hidden only through
    // setTransfersShown, which keeps the menu's check mark right.
    split->setChildrenCollapsible(false);
    split->addWidget(m_tabs);
    split->addWidget(m_transfers);
    // Only the tabs have a stretch factor, so they take the extra height when the window grows and
    // the panel keeps its own.
    split->setStretchFactor(0, 1);
    // QSplitter shares out the height it really has in this proportion: 420 to 180 gives the tabs
    // 70% and the panel 30%.
    split->setSizes({420, 180});
    m_transfers->hide();
    setCentralWidget(split);

    QMenu *file = menuBar()->addMenu(QStringLiteral("&Archivo"));
    file->setObjectName(QStringLiteral("fileMenu"));
    QAction *newTab = addCommand(file, "newTabAction", QStringLiteral("Nueva pestaña"),
                                 {QKeySequence(QStringLiteral("Ctrl+T"))});
    connect(newTab, &QAction::triggered, this, [this] { m_model.addTab(); });
    m_closeTab = addCommand(file, "closeTabAction", QStringLiteral("Cerrar pestaña"),
                            {QKeySequence(QStringLiteral("Ctrl+W"))});
    // tab() is evaluated at the click, not here, so the action closes whichever tab is shown by
    // then.
    connect(m_closeTab, &QAction::triggered, this, [this] { closeTab(&tab()); });
    file->addSeparator();
    m_upload = addCommand(file, "uploadFilesAction", QStringLiteral("Subir archivos…"),
                          {QKeySequence(QStringLiteral("Ctrl+U"))});
    connect(m_upload, &QAction::triggered, this, [this] { tab().chooseAndUpload(); });
    m_uploadFolder = addCommand(file, "uploadFolderAction", QStringLiteral("Subir carpeta…"),
                                {QKeySequence(QStringLiteral("Ctrl+Shift+U"))});
    connect(m_uploadFolder, &QAction::triggered, this, [this] { tab().chooseFolderAndUpload(); });
    m_sync = addCommand(file, "syncFolderAction", QStringLiteral("Sincronizar…"), {});
    // The tab may be showing a screen other than the browser; then browser() is null and the
    // command does nothing.
    connect(m_sync, &QAction::triggered, this, [this] {
        if (RemoteBrowserView *view = browser())
            view->askSync();
    });
    m_refresh = addCommand(file, "refreshAction", QStringLiteral("Actualizar"),
                           {QKeySequence(QStringLiteral("Ctrl+R")), QKeySequence(Qt::Key_F5)});
    connect(m_refresh, &QAction::triggered, this, [this] { tab().refresh(); });
    m_edit = addCommand(file, "editRemoteFileAction", QStringLiteral("Editar archivo remoto…"),
                        {QKeySequence(QStringLiteral("Ctrl+E"))});
    connect(m_edit, &QAction::triggered, this, [this] { tab().editSelected(); });
    m_terminal = addCommand(file, "openTerminalAction", QStringLiteral("Abrir terminal aquí"),
                            {QKeySequence(Qt::Key_F4)});
    connect(m_terminal, &QAction::triggered, this, [this] { tab().openTerminal(); });
    // Alt+Return, as in the desktop's file managers.
    m_properties = addCommand(
        file, "propertiesAction", QStringLiteral("Propiedades"),
        {QKeySequence(QStringLiteral("Alt+Return")), QKeySequence(QStringLiteral("Alt+Enter"))});
    connect(m_properties, &QAction::triggered, this, [this] {
        if (RemoteBrowserView *view = browser())
            view->showProperties();
    });
    file->addSeparator();
    QAction *quit = addCommand(file, "quitAction", QStringLiteral("Salir"),
                               {QKeySequence(QStringLiteral("Ctrl+Q"))});
    // Every window is asked: this one may refuse while work would be lost.
    connect(quit, &QAction::triggered, qApp, &QApplication::closeAllWindows);

    QMenu *edit = menuBar()->addMenu(QStringLiteral("&Editar"));
    edit->setObjectName(QStringLiteral("editMenu"));
    m_cut = addTableCommand(edit, "cutAction", QStringLiteral("Cortar"),
                            QKeySequence(QStringLiteral("Ctrl+X")));
    connect(m_cut, &QAction::triggered, this, [this] { tab().cutSelected(); });
    m_copy = addTableCommand(edit, "copyAction", QStringLiteral("Copiar"),
                             QKeySequence(QStringLiteral("Ctrl+C")));
    connect(m_copy, &QAction::triggered, this, [this] { tab().copySelected(); });
    m_paste = addTableCommand(edit, "pasteAction", QStringLiteral("Pegar"),
                              QKeySequence(QStringLiteral("Ctrl+V")));
    connect(m_paste, &QAction::triggered, this, [this] { tab().paste(); });
    // What the clipboard holds can change whether pasting is possible without any signal from the
    // tab shown, so it is watched separately, once for the window's life.
    connect(&m_model.clipboard(), &RemoteClipboard::changed, this, &MainWindow::updateCommands);
    edit->addSeparator();
    QAction *find = addCommand(edit, "findAction", QStringLiteral("Buscar en esta carpeta"),
                               {QKeySequence(QStringLiteral("Ctrl+F"))});
    m_find = find;
    connect(find, &QAction::triggered, this, [this] {
        if (RemoteBrowserView *view = browser())
            view->focusSearch();
    });
    edit->addSeparator();
    QAction *preferences = addCommand(edit, "preferencesAction", QStringLiteral("Preferencias…"),
                                      {QKeySequence(QStringLiteral("Ctrl+,"))});
    connect(preferences, &QAction::triggered, this, &MainWindow::showSettings);

    QMenu *viewMenu = menuBar()->addMenu(QStringLiteral("&Ver"));
    viewMenu->setObjectName(QStringLiteral("viewMenu"));
    m_showTransfers = addCommand(viewMenu, "showTransfersAction", QStringLiteral("Transferencias"),
                                 {QKeySequence(QStringLiteral("Ctrl+Shift+T"))});
    m_showTransfers->setCheckable(true);
    // Connected to toggled rather than triggered, so a change of the check mark made from code
    // comes through here as well.
    connect(m_showTransfers, &QAction::toggled, this, &MainWindow::setTransfersShown);
    connect(m_transfers, &TransferPanel::hideRequested, this, [this] {
        setTransfersShown(false);
        // The focus may have been inside the panel that is now hidden; it goes to the tab's
        // content instead of a widget of Qt's choosing.
        content()->setFocus();
    });
    // A job that starts shows the queue.
    connect(&m_model.transfers(), &TransferQueue::started, this,
            [this] { setTransfersShown(true); });

    QMenu *go = menuBar()->addMenu(QStringLiteral("&Ir"));
    go->setObjectName(QStringLiteral("goMenu"));
    m_back = addCommand(go, "backAction", QStringLiteral("Atrás"),
                        {QKeySequence(QStringLiteral("Alt+Left"))});
    connect(m_back, &QAction::triggered, this, [this] { tab().goBack(); });
    m_up = addCommand(go, "parentFolderAction", QStringLiteral("Subir un nivel"),
                      {QKeySequence(QStringLiteral("Alt+Up"))});
    connect(m_up, &QAction::triggered, this, [this] { tab().goUp(); });
    m_goTo = addCommand(go, "goToFolderAction", QStringLiteral("Ir a la carpeta…"),
                        {QKeySequence(QStringLiteral("Ctrl+L"))});
    connect(m_goTo, &QAction::triggered, this, [this] {
        if (RemoteBrowserView *view = browser())
            view->editPath();
    });

    go->addSeparator();
    // Ctrl+Tab and Ctrl+RePág go right, as in the desktop's browsers and file managers.
    QAction *nextTab = addCommand(
        go, "nextTabAction", QStringLiteral("Pestaña siguiente"),
        {QKeySequence(QStringLiteral("Ctrl+Tab")), QKeySequence(QStringLiteral("Ctrl+PgDown"))});
    // The remainder wraps past the end: with 3 tabs, index 2 leads to (2 + 1) % 3 = 0.
    connect(nextTab, &QAction::triggered, this,
            [this] { m_tabs->setCurrentIndex((m_tabs->currentIndex() + 1) % m_tabs->count()); });
    // Qt usually reports Shift+Tab as the separate key Backtab, so both spellings are bound; the
    // event filter compares the pressed key with this same list.
    QAction *previousTab = addCommand(go, "previousTabAction", QStringLiteral("Pestaña anterior"),
                                      {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab),
                                       QKeySequence(QStringLiteral("Ctrl+Shift+Tab")),
                                       QKeySequence(QStringLiteral("Ctrl+PgUp"))});
    connect(previousTab, &QAction::triggered, this, [this] {
        // The count is added before subtracting because a remainder in C++ keeps the sign: with 3
        // tabs, index 0 gives (0 + 3 - 1) % 3 = 2, where -1 % 3 would give -1.
        m_tabs->setCurrentIndex((m_tabs->currentIndex() + m_tabs->count() - 1) % m_tabs->count());
    });
    // Alt+1 … Alt+9: the tab in that place; Alt+9 the last, as in the browsers.
    for (int place = 1; place <= 9; ++place) {
        auto *jump = new QAction(this);
        jump->setObjectName(QStringLiteral("tab%1Action").arg(place));
        jump->setShortcut(QKeySequence(QStringLiteral("Alt+%1").arg(place)));
        // `place` is captured by value, as the loop variable is gone when the key is pressed.
        connect(jump, &QAction::triggered, this, [this, place] {
            // A place past the last tab is none.
            const int index = place == 9 ? m_tabs->count() - 1 : place - 1;
            // With 3 tabs, Alt+5 gives index 4 and nothing happens, while Alt+9 gives index 2, the
            // last tab.
            if (index < m_tabs->count())
                m_tabs->setCurrentIndex(index);
        });
        // These actions are in no menu, so they must be added to the window itself for their keys
        // to work.
        addAction(jump);
        m_commands.append(jump);
    }

    connect(m_tabs, &ServerTabs::currentTabChanged, this, &MainWindow::watchTab);
    connect(m_tabs, &ServerTabs::closeRequested, this, &MainWindow::closeTab);
    connect(&m_model, &AppModel::tabAdded, this, &MainWindow::updateCommands);
    connect(&m_model, &AppModel::tabRemoved, this, &MainWindow::updateCommands);
    // The connection to currentTabChanged only hears later changes; the tab already shown is
    // watched by hand, which also sets the first enabled states.
    watchTab(&tab());
    // Fields bind keys of their own (Ctrl+U clears a line under X11): the window's commands
    // come first.
    qApp->installEventFilter(this);
}

MainWindow::~MainWindow()
{
    // Taken off before the members are destroyed, because eventFilter reads m_commands.
    qApp->removeEventFilter(this);
}

// Adds a command to `menu`, which owns the action, with all of `keys` triggering it anywhere in
// the window. Being listed in m_commands is what gives its keys precedence over a focused field in
// eventFilter; a command added without it would lose keys that the field also binds.
QAction *MainWindow::addCommand(QMenu *menu, const char *objectName, const QString &text,
                                const QList<QKeySequence> &keys)
{
    QAction *action = menu->addAction(text);
    action->setObjectName(QString::fromLatin1(objectName));
    action->setShortcuts(keys);
    m_commands.append(action);
    return action;
}

// For keys that text fields need for themselves, such as Ctrl+C. The menu item shows the key and
// works by click, but pressing the key does not trigger this action.
QAction *MainWindow::addTableCommand(QMenu *menu, const char *objectName, const QString &text,
                                     const QKeySequence &key)
{
    QAction *action = menu->addAction(text);
    action->setObjectName(QString::fromLatin1(objectName));
    action->setShortcut(key);
    // Bound to the menu alone, which never has the focus: the key itself is the table's
    // action, and a field's own binding. Not one of m_commands, which win over fields.
    action->setShortcutContext(Qt::WidgetShortcut);
    return action;
}

ContentView *MainWindow::content() const
{
    return m_tabs->currentContent();
}

TabModel &MainWindow::tab() const
{
    return m_tabs->current();
}

// Gives null when the current tab shows any other screen, so callers must test the result. It is
// looked up at each use and not kept, since the answer depends on the tab and its screen at that
// moment.
RemoteBrowserView *MainWindow::browser() const
{
    return qobject_cast<RemoteBrowserView *>(content()->screen());
}

// Moves the window's attention to `shown`. Without the disconnects, tabs in the background would
// go on causing updates, and each return to a tab would add a second set of connections.
// Disconnecting is harmless when the former tab has been destroyed already, as Qt has then dropped
// the connection itself.
void MainWindow::watchTab(TabModel *shown)
{
    for (const QMetaObject::Connection &watched : std::as_const(m_watched))
        disconnect(watched);
    m_watched = {
        connect(shown, &TabModel::connectionStateChanged, this, &MainWindow::updateCommands),
        connect(shown, &TabModel::selectionChanged, this, &MainWindow::updateCommands),
        connect(shown, &TabModel::selectedPathsChanged, this, &MainWindow::updateCommands),
        connect(shown, &TabModel::itemsChanged, this, &MainWindow::updateCommands),
        connect(shown, &TabModel::historyChanged, this, &MainWindow::updateCommands),
        connect(shown, &TabModel::currentPathChanged, this, &MainWindow::updateCommands),
    };
    // updateCommands reads tab() and not `shown`, so `shown` must be the current tab by now.
    updateCommands();
}

// Closes one tab, or the whole window when it is the last. In the window's case nothing is asked
// here, because close() leads to closeEvent, which has its own question. Otherwise the user is
// asked only if the tab has transfer work, and a refusal leaves it open.
void MainWindow::closeTab(TabModel *closing)
{
    // The last tab is the window.
    if (m_model.tabs().size() < 2)
        return void(close());
    const QStringList work = closing->transferWork(true);
    if (!work.isEmpty() && !m_model.dependencies().panels.confirmLeaveTransfers(work, false))
        return;
    // `closing` is not used after this call, which may end its life.
    m_model.closeTab(*closing);
}

// Recomputes every state from the current tab instead of adjusting single ones, so any signal may
// call it, in any order and more than once. A disabled command also gives up its key: eventFilter
// then passes it on, so a field gets Ctrl+U while the tab is disconnected.
void MainWindow::updateCommands()
{
    // Still enabled while connecting; only "disconnected" turns them off.
    const TabModel &model = tab();
    const bool disconnected = model.connectionState().kind() == ConnectionState::Case::disconnected;
    m_upload->setEnabled(!disconnected);
    m_uploadFolder->setEnabled(!disconnected);
    m_refresh->setEnabled(!disconnected);
    const std::optional<RemoteItem> selected = model.selectedItem();
    // A folder cannot be edited as a file, and with no selected entry there is nothing to open.
    m_edit->setEnabled(selected && !selected->isDirectory);
    const bool browsing = model.connectionState().isConnected();
    m_back->setEnabled(browsing && !model.history().isEmpty());
    // The root has no parent to go up to.
    m_up->setEnabled(browsing && model.currentPath() != u"/");
    m_goTo->setEnabled(browsing);
    m_sync->setEnabled(browsing);
    m_terminal->setEnabled(browsing);
    m_properties->setEnabled(browsing && selected.has_value());
    m_find->setEnabled(browsing);
    // The selection is read in both its forms, the single entry and the list, as
    // FileTable::startDrag does; either one is enough to cut or copy.
    const bool chosen = selected.has_value() || !model.selectedItems().isEmpty();
    m_cut->setEnabled(browsing && chosen);
    m_copy->setEnabled(browsing && chosen);
    m_paste->setEnabled(model.canPaste());
}

// Qt sends ShortcutOverride to the focused widget before it tries shortcuts, and a widget that
// accepts it receives the key as ordinary input. Stopping the event here keeps the field from
// claiming the key. Other events pass untouched, and so do keys that match no enabled command.
bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::ShortcutOverride)
        return false;
    // The filter is on the application, so it sees the events of all its objects. Dialogs and
    // other windows keep their keys: only widgets whose window is this one are considered.
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget || widget->window() != this)
        return false;
    const QKeySequence pressed(static_cast<QKeyEvent *>(event)->keyCombination());
    for (const QAction *command : std::as_const(m_commands))
        if (command->isEnabled() && command->shortcuts().contains(pressed))
            return true; // left unaccepted: the shortcut runs, the field never sees the key
    return false;
}

// Lists what closing would interrupt, one line per item: first the edited files not yet uploaded,
// joined in one line, then the model's transfer work. An empty list means that the window may
// close without a question.
QStringList MainWindow::unfinishedWork() const
{
    QStringList lines;
    const QStringList edits = m_model.edits().pendingNames();
    if (!edits.isEmpty())
        lines << QStringLiteral("Cambios sin subir: %1").arg(edits.join(QStringLiteral(", ")));
    lines << m_model.transferWork();
    return lines;
}

// May run twice for one closing. The first time, unfinished work makes it refuse the event and
// open the question; if the user chooses to leave, m_closeConfirmed is set and the second run
// skips the check, without which the same question would come back.
void MainWindow::closeEvent(QCloseEvent *event)
{
    const QStringList unfinished = m_closeConfirmed ? QStringList() : unfinishedWork();
    if (unfinished.isEmpty())
        return QMainWindow::closeEvent(event);
    event->ignore();
    askBeforeClosing(unfinished);
}

void MainWindow::askBeforeClosing(const QStringList &unfinished)
{
    // Another attempt to close while the question is open brings it to the front instead of
    // stacking a second one.
    if (m_closeQuestion && m_closeQuestion->isVisible()) {
        m_closeQuestion->raise();
        return;
    }
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Quorvel"),
                                QStringLiteral("¿Salir sin subir?"), QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("closeQuestion"));
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(
        unfinished.join(u'\n') +
        QStringLiteral("\n\nLas copias locales de los archivos editados se conservan; al volver "
                       "a abrir Quorvel te dirá dónde están."));
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *leave =
        box->addButton(QStringLiteral("Salir sin subir"), QMessageBox::DestructiveRole);
    leave->setObjectName(QStringLiteral("quitWithoutUploadButton"));
    QPushButton *stay = box->addButton(QStringLiteral("Cancelar"), QMessageBox::RejectRole);
    stay->setObjectName(QStringLiteral("cancelQuitButton"));
    // Enter and Escape both mean staying, so a stray key cannot abandon the work.
    box->setDefaultButton(stay);
    box->setEscapeButton(stay);
    // Only leaving needs a handler. Cancelling just closes the box, as closeEvent has already kept
    // the window open. The flag is set before the close is queued, so that closeEvent finds it.
    connect(leave, &QPushButton::clicked, this, [this] {
        m_closeConfirmed = true;
        // After the dialog has gone: closing from inside its own click would close it twice.
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    });
    m_closeQuestion = box;
    // open() returns at once, without waiting for the answer, so closeEvent ends with the window
    // still there.
    box->open();
}

// Keeps the panel, the menu's check mark and the model in step, whoever asks. setChecked emits
// toggled only on a real change, which calls this method once more; that inner call finds the mark
// already set, so the recursion ends there.
void MainWindow::setTransfersShown(bool shown)
{
    m_transfers->setVisible(shown);
    m_showTransfers->setChecked(shown);
    m_model.setTransferPanelShown(shown);
}

void MainWindow::showSettings()
{
    // Made at the first request and used again afterwards. The calls below also bring forward a
    // settings window that is already open behind others.
    if (!m_settings)
        m_settings = new SettingsWindow(m_model, this);
    m_settings->show();
    m_settings->raise();
    m_settings->activateWindow();
}
