#pragma once

#include <QTableView>

class TabModel;
class QMenu;

class FileTableModel;
class QAction;
class QLabel;

// The table of the folder shown: the selection bound both ways to the model's, a double click
// on a name opens it, "Carpeta vacía" over an empty folder, local files dropped on it are
// uploaded, and a menu with the commands for the selected entry.

class FileTable final : public QTableView
{
    Q_OBJECT

public:
    explicit FileTable(TabModel &model, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(FileTable)

    FileTableModel *rows() const { return m_rows; }
    bool isDropTarget() const { return m_dropTarget; }

    // The entry commands, with their keys; the context menu shows the same actions.
    QAction *renameAction() const { return m_rename; }
    QAction *deleteAction() const { return m_delete; }

signals:
    void renameRequested();
    void deleteRequested();
    void propertiesRequested();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void showSelection();
    void updateOverlay();
    void setDropTarget(bool target);
    QAction *addCommand(const char *objectName, const QString &text,
                        const QList<QKeySequence> &keys);

    TabModel &m_model;
    FileTableModel *m_rows;
    QWidget *m_overlay;
    QAction *m_edit;
    QAction *m_open;
    QAction *m_rename;
    QAction *m_copyPath;
    QAction *m_copyLink;
    QAction *m_terminal;
    QString m_terminalFolder; // the folder the row menu's terminal opens in
    QAction *m_delete;
    QAction *m_properties;
    // One row menu for the table's life. Its items are the table's actions, and Qt keeps one
    // accessible interface per action, tied to the first menu that showed it: a menu made anew
    // for each click would leave screen readers an item whose menu is gone.
    QMenu *m_menu = nullptr;
    bool m_dropTarget = false;
    bool m_showingSelection = false;
};
