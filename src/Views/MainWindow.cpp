#include "MainWindow.h"

#include "Stores/AppModel.h"

#include <QLabel>
#include <QStatusBar>

MainWindow::MainWindow(AppModel &model, QWidget *parent) : QMainWindow(parent), m_model(model)
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Quorvel"));
    setMinimumSize(920, 600);

    auto *status = new QLabel(m_model.status(), this);
    status->setObjectName(QStringLiteral("statusLabel"));
    status->setAccessibleName(QStringLiteral("Estado"));
    statusBar()->addWidget(status);
    connect(&m_model, &AppModel::statusChanged, status,
            [this, status] { status->setText(m_model.status()); });
}
