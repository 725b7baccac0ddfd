#pragma once

#include <QWidget>

class TabModel;
class QLabel;
class QTreeWidget;
class QTreeWidgetItem;

// The browser's sidebar: the connection's title, "Ubicaciones" and the recent folders. Its
// rows are actions, not a selection.
class BrowserSidebar final : public QWidget
{
    Q_OBJECT

public:
    explicit BrowserSidebar(TabModel &model, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(BrowserSidebar)

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuildRecent();
    void activate(QTreeWidgetItem *item);

    TabModel &m_model;
    QLabel *m_title;
    QTreeWidget *m_tree;
    QTreeWidgetItem *m_recent = nullptr;
};
