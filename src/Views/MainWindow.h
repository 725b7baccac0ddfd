#pragma once

#include <QMainWindow>

class AppModel;

// The one main window. It shows the connections screen or the remote browser.
class MainWindow final : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(AppModel &model, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(MainWindow)

private:
    AppModel &m_model;
};
