#pragma once

#include <QPointer>
#include <QWidget>

class TabModel;
class KeychainStore;
class QMessageBox;
class QVBoxLayout;

// One tab's content: the connections screen while not connected (also while connecting), the
// remote browser while connected, each made afresh when it comes on screen; and the alert that
// shows the tab's error message.
class ContentView final : public QWidget
{
    Q_OBJECT

public:
    ContentView(TabModel &model, KeychainStore &keychain, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(ContentView)

    QWidget *screen() const { return m_screen; }

private:
    void showScreen();
    void showError();

    TabModel &m_model;
    KeychainStore &m_keychain;
    QVBoxLayout *m_layout;
    QWidget *m_screen = nullptr;
    bool m_browsing = false;
    QPointer<QMessageBox> m_alert;
};
