#include "MainWindow.h"

#include "ContentView.h"
#include "Icons.h"
#include "Models/RemoteName.h"
#include "RemoteBrowserView.h"
#include "SettingsWindow.h"
#include "Stores/AppModel.h"
#include "Stores/RemoteEditStore.h"
#include "TransferPanel.h"
#include "Transfers/TransferQueue.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>

MainWindow::MainWindow(AppModel &model, KeychainStore &keychain, QWidget *parent)
    : QMainWindow(parent), m_model(model), m_content(new ContentView(model, keychain, this)),
      m_transfers(new TransferPanel(model, this))
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Quorvel"));
    setWindowIcon(Icons::application());
    setMinimumSize(920, 600);
    // The queue below whatever screen is shown, on every screen: jobs wait for their server
    // while another is browsed, or none.
    auto *split = new QSplitter(Qt::Vertical, this);
    split->setObjectName(QStringLiteral("transferSplitter"));
    split->setChildrenCollapsible(false);
    split->addWidget(m_content);
    split->addWidget(m_transfers);
    split->setStretchFactor(0, 1);
    split->setSizes({420, 180});
    m_transfers->hide();
    setCentralWidget(split);

    QMenu *file = menuBar()->addMenu(QStringLiteral("&Archivo"));
    file->setObjectName(QStringLiteral("fileMenu"));
    m_upload = addCommand(file, "uploadFilesAction", QStringLiteral("Subir archivos…"),
                          {QKeySequence(QStringLiteral("Ctrl+U"))});
    connect(m_upload, &QAction::triggered, &m_model, &AppModel::chooseAndUpload);
    m_uploadFolder = addCommand(file, "uploadFolderAction", QStringLiteral("Subir carpeta…"),
                                {QKeySequence(QStringLiteral("Ctrl+Shift+U"))});
    connect(m_uploadFolder, &QAction::triggered, &m_model, &AppModel::chooseFolderAndUpload);
    m_refresh = addCommand(file, "refreshAction", QStringLiteral("Actualizar"),
                           {QKeySequence(QStringLiteral("Ctrl+R")), QKeySequence(Qt::Key_F5)});
    connect(m_refresh, &QAction::triggered, &m_model, &AppModel::refresh);
    m_edit = addCommand(file, "editRemoteFileAction", QStringLiteral("Editar archivo remoto…"),
                        {QKeySequence(QStringLiteral("Ctrl+E"))});
    connect(m_edit, &QAction::triggered, &m_model, &AppModel::editSelected);
    m_terminal = addCommand(file, "openTerminalAction", QStringLiteral("Abrir terminal aquí"),
                            {QKeySequence(Qt::Key_F4)});
    connect(m_terminal, &QAction::triggered, &m_model, [this] { m_model.openTerminal(); });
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
    connect(m_showTransfers, &QAction::toggled, this, &MainWindow::setTransfersShown);
    connect(m_transfers, &TransferPanel::hideRequested, this, [this] {
        setTransfersShown(false);
        m_content->setFocus();
    });
    // A job that starts shows the queue.
    connect(&m_model.transfers(), &TransferQueue::started, this,
            [this] { setTransfersShown(true); });

    QMenu *go = menuBar()->addMenu(QStringLiteral("&Ir"));
    go->setObjectName(QStringLiteral("goMenu"));
    m_back = addCommand(go, "backAction", QStringLiteral("Atrás"),
                        {QKeySequence(QStringLiteral("Alt+Left"))});
    connect(m_back, &QAction::triggered, &m_model, &AppModel::goBack);
    m_up = addCommand(go, "parentFolderAction", QStringLiteral("Subir un nivel"),
                      {QKeySequence(QStringLiteral("Alt+Up"))});
    connect(m_up, &QAction::triggered, &m_model, &AppModel::goUp);
    m_goTo = addCommand(go, "goToFolderAction", QStringLiteral("Ir a la carpeta…"),
                        {QKeySequence(QStringLiteral("Ctrl+L"))});
    connect(m_goTo, &QAction::triggered, this, [this] {
        if (RemoteBrowserView *view = browser())
            view->editPath();
    });

    connect(&m_model, &AppModel::connectionStateChanged, this, &MainWindow::updateCommands);
    connect(&m_model, &AppModel::selectionChanged, this, &MainWindow::updateCommands);
    connect(&m_model, &AppModel::itemsChanged, this, &MainWindow::updateCommands);
    connect(&m_model, &AppModel::historyChanged, this, &MainWindow::updateCommands);
    connect(&m_model, &AppModel::currentPathChanged, this, &MainWindow::updateCommands);
    updateCommands();
    // Fields bind keys of their own (Ctrl+U clears a line under X11): the window's commands
    // come first.
    qApp->installEventFilter(this);
}

MainWindow::~MainWindow()
{
    qApp->removeEventFilter(this);
}

QAction *MainWindow::addCommand(QMenu *menu, const char *objectName, const QString &text,
                                const QList<QKeySequence> &keys)
{
    QAction *action = menu->addAction(text);
    action->setObjectName(QString::fromLatin1(objectName));
    action->setShortcuts(keys);
    m_commands.append(action);
    return action;
}

RemoteBrowserView *MainWindow::browser() const
{
    return qobject_cast<RemoteBrowserView *>(m_content->screen());
}

void MainWindow::updateCommands()
{
    // Still enabled while connecting; only "disconnected" turns them off.
    const bool disconnected =
        m_model.connectionState().kind() == ConnectionState::Case::disconnected;
    m_upload->setEnabled(!disconnected);
    m_uploadFolder->setEnabled(!disconnected);
    m_refresh->setEnabled(!disconnected);
    const std::optional<RemoteItem> selected = m_model.selectedItem();
    m_edit->setEnabled(selected && !selected->isDirectory);
    const bool browsing = m_model.connectionState().isConnected();
    m_back->setEnabled(browsing && !m_model.history().isEmpty());
    m_up->setEnabled(browsing && m_model.currentPath() != u"/");
    m_goTo->setEnabled(browsing);
    m_terminal->setEnabled(browsing);
    m_properties->setEnabled(browsing && selected.has_value());
    m_find->setEnabled(browsing);
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::ShortcutOverride)
        return false;
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget || widget->window() != this)
        return false;
    const QKeySequence pressed(static_cast<QKeyEvent *>(event)->keyCombination());
    for (const QAction *command : std::as_const(m_commands))
        if (command->isEnabled() && command->shortcuts().contains(pressed))
            return true; // left unaccepted: the shortcut runs, the field never sees the key
    return false;
}

QStringList MainWindow::unfinishedWork() const
{
    QStringList lines;
    const QStringList edits = m_model.edits().pendingNames();
    if (!edits.isEmpty())
        lines << QStringLiteral("Cambios sin subir: %1").arg(edits.join(QStringLiteral(", ")));
    lines << m_model.transferWork(false);
    return lines;
}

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
    box->setDefaultButton(stay);
    box->setEscapeButton(stay);
    connect(leave, &QPushButton::clicked, this, [this] {
        m_closeConfirmed = true;
        // After the dialog has gone: closing from inside its own click would close it twice.
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    });
    m_closeQuestion = box;
    box->open();
}

void MainWindow::setTransfersShown(bool shown)
{
    m_transfers->setVisible(shown);
    m_showTransfers->setChecked(shown);
    m_model.setTransferPanelShown(shown);
}

void MainWindow::showSettings()
{
    if (!m_settings)
        m_settings = new SettingsWindow(m_model, this);
    m_settings->show();
    m_settings->raise();
    m_settings->activateWindow();
}
