#pragma once

#include <QWidget>

class QLabel;
class RemoteEditStore;

// The line about edited files; it takes no space while the edit store has nothing to say.
class EditStatusView final : public QWidget
{
    Q_OBJECT

public:
    explicit EditStatusView(RemoteEditStore &store, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(EditStatusView)

private:
    void refresh();

    RemoteEditStore &m_store;
    QLabel *m_text;
};
