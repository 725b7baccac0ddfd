#pragma once

#include <QMainWindow>
#include <QPointer>

class AppModel;
class ContentView;
class KeychainStore;
class QMessageBox;
class RemoteBrowserView;
class SettingsWindow;
class TransferPanel;

// The one main window: the menus with their shortcuts, and the content view. Closing it while
// edited files wait for their upload, or a transfer runs, asks first.
class MainWindow final : public QMainWindow
{
    Q_OBJECT

public:
    MainWindow(AppModel &model, KeychainStore &keychain, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(MainWindow)
    ~MainWindow() override;

    ContentView *content() const { return m_content; }
    TransferPanel *transferPanel() const { return m_transfers; }
    void showSettings();
    // Shows or hides the "Transferencias" pane below the browser.
    void setTransfersShown(bool shown);

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void updateCommands();
    RemoteBrowserView *browser() const;
    QAction *addCommand(QMenu *menu, const char *objectName, const QString &text,
                        const QList<QKeySequence> &keys);
    // What closing now would leave undone, one line each; empty when nothing.
    QStringList unfinishedWork() const;
    void askBeforeClosing(const QStringList &unfinished);

    AppModel &m_model;
    ContentView *m_content;
    TransferPanel *m_transfers;
    QAction *m_showTransfers;
    QAction *m_upload;
    QAction *m_uploadFolder;
    QAction *m_refresh;
    QAction *m_edit;
    QAction *m_terminal;
    QAction *m_properties;
    QAction *m_back;
    QAction *m_up;
    QAction *m_goTo;
    QAction *m_find;
    QList<QAction *> m_commands;
    QPointer<SettingsWindow> m_settings;
    QPointer<QMessageBox> m_closeQuestion;
    bool m_closeConfirmed = false;
};
