#pragma once

#include <QUuid>
#include <QWidget>
#include <optional>

class TabModel;
class KeychainStore;
class ProfileForm;

// The screen shown while not connected: the saved servers beside the form of one profile.
// Created afresh each time it is shown: the form starts with the selected server, or a new,
// empty profile when none is selected.
class ConnectionsView final : public QWidget
{
    Q_OBJECT

public:
    ConnectionsView(TabModel &model, KeychainStore &keychain, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(ConnectionsView)

    void newProfile();
    void loadProfile(const std::optional<QUuid> &id);

    // As tall as the whole form: the window's splitter then gives the transfers pane only what
    // the form leaves, and no control of the form lies below the fold.
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    TabModel &m_model;
    KeychainStore &m_keychain;
    ProfileForm *m_form;
    // The form follows changes of the selected profile, not every assignment of it.
    std::optional<QUuid> m_shownSelection;
};
