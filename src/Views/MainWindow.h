#pragma once

#include <QMainWindow>
#include <QPointer>

class AppModel;
class ContentView;
class KeychainStore;
class SettingsWindow;

// The one main window: the menus with their shortcuts, and the content view.
class MainWindow final : public QMainWindow
{
    Q_OBJECT

public:
    MainWindow(AppModel &model, KeychainStore &keychain, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(MainWindow)

    ContentView *content() const { return m_content; }
    void showSettings();

private:
    void updateCommands();

    AppModel &m_model;
    ContentView *m_content;
    QAction *m_upload;
    QAction *m_refresh;
    QAction *m_edit;
    QPointer<SettingsWindow> m_settings;
};
