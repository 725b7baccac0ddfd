#pragma once

#include <QWidget>

class TabModel;
class QListView;
class ServerListModel;

// The sidebar of the connections screen: the saved servers, the selection bound both ways to
// the model's selected profile, a menu on each row and the "Nuevo servidor" button.
class ServerList final : public QWidget
{
    Q_OBJECT

public:
    explicit ServerList(TabModel &model, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(ServerList)

signals:
    void newProfileRequested();

private:
    void showSelection();
    void showMenu(const QPoint &position);

    TabModel &m_model;
    ServerListModel *m_rows;
    QListView *m_list;
    bool m_showingSelection = false;
};
