#pragma once

#include <QTableView>

class TabModel;
class QMenu;

class FileTableModel;
class QAction;
class QLabel;

// The table of the folder shown: the selection bound both ways to the model's, a double click
// on a name opens it, "Carpeta vacía" over an empty folder, local files dropped on it are
// uploaded, rows dragged onto it or onto one of its folders are moved or copied there, its rows
// can be dragged (FileTableDrag.cpp), and a menu with the commands for the selected entries.

class FileTable final : public QTableView
{
    Q_OBJECT

public:
    explicit FileTable(TabModel &model, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(FileTable)

    FileTableModel *rows() const { return m_rows; }
    // The whole table is tinted: what is dropped goes into the folder shown.
    bool isDropTarget() const { return m_dropTarget; }
    // The folder row that dragged rows would go into, highlighted; -1 for none.
    int dropRow() const { return m_dropRow; }

    // The entry commands, with their keys; the context menu shows the same actions.
    QAction *renameAction() const { return m_rename; }
    QAction *deleteAction() const { return m_delete; }

signals:
    void renameRequested();
    void deleteRequested();
    void propertiesRequested();
    void moveToRequested();
    // "Sincronizar…" for this remote folder.
    void syncRequested(const QString &folder);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void showSelection();
    void updateOverlay();
    // Enables the clipboard's commands for the selection, the clipboard and the connection.
    void updateCommands();
    void setDropTarget(bool target);
    void setDropRow(int row);
    // Where dragged rows at `position` go: a folder row, else the folder shown.
    QString dropFolderAt(QPoint position, int *row) const;
    // Shows where a drag of rows would go and whether it may; false when it may not.
    bool offerEntries(QDropEvent *event);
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
    QAction *m_sync;          // in the same folder
    QAction *m_delete;
    QAction *m_properties;
    QAction *m_cut;
    QAction *m_copy;
    QAction *m_paste;
    QAction *m_pasteInto;
    QString m_pasteFolder; // the folder row the row menu's "Pegar en la carpeta" pastes into
    QAction *m_duplicate;
    QAction *m_moveTo;
    // One row menu for the table's life. Its items are the table's actions, and Qt keeps one
    // accessible interface per action, tied to the first menu that showed it: a menu made anew
    // for each click would leave screen readers an item whose menu is gone.
    QMenu *m_menu = nullptr;
    bool m_dropTarget = false;
    int m_dropRow = -1;
    bool m_showingSelection = false;
};
