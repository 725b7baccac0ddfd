#pragma once

#include <QPointer>
#include <QWidget>

class AppModel;
class KeychainStore;
class QMessageBox;
class QVBoxLayout;

// The main window's content: the connections screen while not connected (also while
// connecting), the remote browser while connected, each made afresh when it comes on screen;
// and the alert that shows the model's error message.
class ContentView final : public QWidget
{
    Q_OBJECT

public:
    ContentView(AppModel &model, KeychainStore &keychain, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(ContentView)

    QWidget *screen() const { return m_screen; }

private:
    void showScreen();
    void showError();
    void showUnsentEdits();
    // "Hay transferencias sin terminar", with "Reanudar" and "Descartar".
    void showUnfinishedTransfers();

    AppModel &m_model;
    KeychainStore &m_keychain;
    QVBoxLayout *m_layout;
    QWidget *m_screen = nullptr;
    bool m_browsing = false;
    QPointer<QMessageBox> m_alert;
    QPointer<QMessageBox> m_unsentNotice;
    QPointer<QMessageBox> m_unfinishedNotice;
};
