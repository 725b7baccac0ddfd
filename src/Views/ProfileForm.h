#pragma once

#include "Models/ServerProfile.h"

#include <QWidget>

class TabModel;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

// The form of the connections screen: the working copy of one profile and a password, saved
// and connected through the model.
class ProfileForm final : public QWidget
{
    Q_OBJECT

public:
    explicit ProfileForm(TabModel &model, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(ProfileForm)

    const ServerProfile &draft() const { return m_draft; }
    // Like draft, this returns a reference into the form, so it reflects later changes and ends
    // with the form; copy the value to keep it.
    const QString &password() const { return m_password; }
    void setDraft(const ServerProfile &draft, const QString &password);

private:
    QLineEdit *addField(const QString &label, const char *objectName, const QString &placeholder,
                        int row);
    void fillFields();
    void updateState();
    // "Guardar", and "Conectar" with `thenConnect`: asks first when a saved server has the
    // draft's host, port and user.
    void saveDraft(bool thenConnect);
    void chooseKeyFile();
    void askRoute();
    void showRoute(const QString &route);

    // Held by reference, so the model has to outlive the form.
    TabModel &m_model;
    ServerProfile m_draft;
    QString m_password;
    bool m_filling = false;

    QLineEdit *m_name = nullptr;
    QLineEdit *m_host = nullptr;
    QLineEdit *m_port = nullptr;
    QLineEdit *m_username = nullptr;
    QLineEdit *m_passwordField = nullptr;
    QLineEdit *m_initialPath = nullptr;
    QComboBox *m_authentication = nullptr;
    QLineEdit *m_keyFile = nullptr;
    QLineEdit *m_jumpHost = nullptr;
    QLabel *m_route = nullptr;
    // What the route was last asked for (host, port, user, jump host), and which answer is
    // the one for it: an answer that comes late for an older draft is dropped.
    QString m_routeAsked;
    int m_routeSerial = 0;
    QPushButton *m_chooseKey = nullptr;
    QPushButton *m_connect = nullptr;
    QPushButton *m_save = nullptr;
    QLabel *m_portError = nullptr;
    bool m_portValid = true;
    QProgressBar *m_spinner = nullptr;
    QLabel *m_status = nullptr;
    QGridLayout *m_grid = nullptr;
};
