#pragma once

#include <QPointer>
#include <QUuid>
#include <QWidget>

class TabModel;
class QLabel;
class QMessageBox;
class QTreeWidget;
class QTreeWidgetItem;

// The browser's sidebar: the connection's title, "Ubicaciones", the server's saved
// synchronizations (BrowserSidebarSync.cpp) and the recent folders. Its rows are actions, not a
// selection. Rows of the file table dragged onto a place go into its
// folder; the place is highlighted meanwhile.
class BrowserSidebar final : public QWidget
{
    Q_OBJECT

public:
    explicit BrowserSidebar(TabModel &model, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(BrowserSidebar)

signals:
    // One click on a saved synchronization: compared again, then previewed.
    void syncRunRequested(const QUuid &pairID);
    void syncEditRequested(const QUuid &pairID);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuildRecent();
    void rebuildSyncs();
    // "Sincronizar ahora", "Mantener actualizado", "Editar…" and "Olvidar" of a pair's row.
    void openSyncMenu(const QUuid &pairID, QPoint globalPosition);
    void askToForget(const QUuid &pairID);
    void activate(QTreeWidgetItem *item);
    // The folder of a place, empty for a section's title.
    QString folderOf(const QTreeWidgetItem *item) const;
    bool takeDrop(QEvent *event);
    void setDropItem(QTreeWidgetItem *item);

    TabModel &m_model;
    QLabel *m_title;
    QTreeWidget *m_tree;
    QTreeWidgetItem *m_syncs = nullptr;
    QTreeWidgetItem *m_recent = nullptr;
    QPointer<QMessageBox> m_forgetQuestion;
    QTreeWidgetItem *m_dropItem = nullptr; // the place highlighted under a drag
};
