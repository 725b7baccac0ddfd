#pragma once

#include <QMainWindow>
#include <QPointer>

class AppModel;
class ContentView;
class KeychainStore;
class ServerTabs;
class StartupNotices;
class TabModel;
class QMessageBox;
class RemoteBrowserView;
class SettingsWindow;
class TransferPanel;

// The one main window: the menus with their shortcuts, acting on the tab shown, the tabs, and
// the transfer queue below them. Closing it while edited files wait for their upload, or a
// transfer runs in any tab, asks first.
class MainWindow final : public QMainWindow
{
    Q_OBJECT

public:
    MainWindow(AppModel &model, KeychainStore &keychain, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(MainWindow)
    ~MainWindow() override;

    // The shown tab's content.
    ContentView *content() const;
    ServerTabs *tabs() const { return m_tabs; }
    // Closes a tab, asking first while a transfer runs in it; the last tab closes the window.
    void closeTab(TabModel *tab);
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
    TabModel &tab() const;
    // The commands follow the tab shown.
    void watchTab(TabModel *tab);
    QAction *addCommand(QMenu *menu, const char *objectName, const QString &text,
                        const QList<QKeySequence> &keys);
    // A command whose key belongs to the file table (Ctrl+X, Ctrl+C, Ctrl+V): the menu shows
    // the key, a text field keeps it for its own text.
    QAction *addTableCommand(QMenu *menu, const char *objectName, const QString &text,
                             const QKeySequence &key);
    // What closing now would leave undone, one line each; empty when nothing.
    QStringList unfinishedWork() const;
    void askBeforeClosing(const QStringList &unfinished);

    AppModel &m_model;
    ServerTabs *m_tabs;
    StartupNotices *m_notices;
    QList<QMetaObject::Connection> m_watched;
    TransferPanel *m_transfers;
    QAction *m_showTransfers;
    QAction *m_upload;
    QAction *m_uploadFolder;
    QAction *m_refresh;
    QAction *m_sync;
    QAction *m_edit;
    QAction *m_terminal;
    QAction *m_properties;
    QAction *m_back;
    QAction *m_up;
    QAction *m_goTo;
    QAction *m_find;
    QAction *m_closeTab;
    QAction *m_cut;
    QAction *m_copy;
    QAction *m_paste;
    QList<QAction *> m_commands;
    QPointer<SettingsWindow> m_settings;
    QPointer<QMessageBox> m_closeQuestion;
    bool m_closeConfirmed = false;
};
