#include "MainWindow.h"

#include "ContentView.h"
#include "Icons.h"
#include "SettingsWindow.h"
#include "Stores/AppModel.h"

#include <QApplication>
#include <QMenuBar>

MainWindow::MainWindow(AppModel &model, KeychainStore &keychain, QWidget *parent)
    : QMainWindow(parent), m_model(model), m_content(new ContentView(model, keychain, this))
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Quorvel"));
    setWindowIcon(Icons::application());
    setMinimumSize(920, 600);
    setCentralWidget(m_content);

    QMenu *file = menuBar()->addMenu(QStringLiteral("&Archivo"));
    file->setObjectName(QStringLiteral("fileMenu"));
    m_upload =
        file->addAction(QStringLiteral("Subir archivos…"), QKeySequence(QStringLiteral("Ctrl+U")),
                        &m_model, &AppModel::chooseAndUpload);
    m_upload->setObjectName(QStringLiteral("uploadFilesAction"));
    m_refresh =
        file->addAction(QStringLiteral("Actualizar"), QKeySequence(QStringLiteral("Ctrl+R")),
                        &m_model, &AppModel::refresh);
    m_refresh->setObjectName(QStringLiteral("refreshAction"));
    m_edit =
        file->addAction(QStringLiteral("Editar archivo remoto…"),
                        QKeySequence(QStringLiteral("Ctrl+E")), &m_model, &AppModel::editSelected);
    m_edit->setObjectName(QStringLiteral("editRemoteFileAction"));
    file->addSeparator();
    QAction *quit = file->addAction(QStringLiteral("Salir"), QKeySequence(QStringLiteral("Ctrl+Q")),
                                    qApp, &QApplication::closeAllWindows);
    quit->setObjectName(QStringLiteral("quitAction"));

    QMenu *edit = menuBar()->addMenu(QStringLiteral("&Editar"));
    edit->setObjectName(QStringLiteral("editMenu"));
    QAction *preferences =
        edit->addAction(QStringLiteral("Preferencias…"), QKeySequence(QStringLiteral("Ctrl+,")),
                        this, &MainWindow::showSettings);
    preferences->setObjectName(QStringLiteral("preferencesAction"));

    connect(&m_model, &AppModel::connectionStateChanged, this, &MainWindow::updateCommands);
    connect(&m_model, &AppModel::selectionChanged, this, &MainWindow::updateCommands);
    connect(&m_model, &AppModel::itemsChanged, this, &MainWindow::updateCommands);
    updateCommands();
}

void MainWindow::updateCommands()
{
    // Still enabled while connecting; only "disconnected" turns them off.
    const bool disconnected =
        m_model.connectionState().kind() == ConnectionState::Case::disconnected;
    m_upload->setEnabled(!disconnected);
    m_refresh->setEnabled(!disconnected);
    const std::optional<RemoteItem> selected = m_model.selectedItem();
    m_edit->setEnabled(selected && !selected->isDirectory);
}

void MainWindow::showSettings()
{
    if (!m_settings)
        m_settings = new SettingsWindow(m_model.edits(), this);
    m_settings->show();
    m_settings->raise();
    m_settings->activateWindow();
}
