/*
 * Shows a tab's folder as a table and turns mouse, keys and menu into calls on the tab's model or
 * into request signals. The model holds the selection as a set of paths plus one current path: a
 * change in the view is written to it, and showSelection() brings its changes back, with
 * m_showingSelection breaking the loop. Commands are QActions shared by the keyboard and the row
 * menu. contextMenuEvent() records the folder under the pointer before the menu opens, and the
 * folder commands read it when triggered.
 */
#include "FileTable.h"

#include "FileTableModel.h"
#include "Icons.h"
#include "Stores/AppModel.h"
#include "Stores/RemoteClipboard.h"
#include "Stores/TabModel.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QVBoxLayout>

namespace {

// Builds the message laid over an empty folder. Its parent is the viewport but no layout holds it,
// so updateOverlay() has to size and centre it.
QWidget *emptyFolderOverlay(QWidget *parent)
{
    auto *overlay = new QWidget(parent);
    overlay->setObjectName(QStringLiteral("emptyFolderOverlay"));
    // Clicks and drops go to the table underneath.
    overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *icon = new QLabel(overlay);
    icon->setObjectName(QStringLiteral("emptyFolderIcon"));
    icon->setPixmap(Icons::folder().pixmap(48, 48));
    // A disabled label draws its pixmap greyed.
    icon->setEnabled(false);
    icon->setAlignment(Qt::AlignCenter);
    icon->setAccessibleName(QStringLiteral("Carpeta"));
    auto *title = new QLabel(QStringLiteral("Carpeta vacía"), overlay);
    title->setObjectName(QStringLiteral("emptyFolderTitle"));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    title->setAlignment(Qt::AlignCenter);
    auto *hint = new QLabel(QStringLiteral("Arrastra archivos aquí para subirlos."), overlay);
    hint->setObjectName(QStringLiteral("emptyFolderHint"));
    hint->setForegroundRole(QPalette::PlaceholderText);
    hint->setAlignment(Qt::AlignCenter);
    auto *layout = new QVBoxLayout(overlay);
    layout->setSpacing(8);
    layout->addWidget(icon);
    layout->addWidget(title);
    layout->addWidget(hint);
    return overlay;
}

} // namespace

FileTable::FileTable(TabModel &model, QWidget *parent)
    : QTableView(parent), m_model(model), m_rows(new FileTableModel(model, this)),
      m_overlay(emptyFolderOverlay(viewport()))
{
    setObjectName(QStringLiteral("fileTable"));
    setAccessibleName(QStringLiteral("Archivos"));
    setModel(m_rows);
    // Ctrl and Shift with the mouse or the arrows, and Ctrl+A, select several rows.
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A table view takes Tab to move between its cells, which here are parts of one row: the
    // arrows move between rows, and Tab goes on to the next control instead of never leaving.
    setTabKeyNavigation(false);
    setSortingEnabled(false);
    setShowGrid(false);
    setWordWrap(false);
    setAlternatingRowColors(true);
    setFrameShape(QFrame::NoFrame);
    setTextElideMode(Qt::ElideMiddle);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setAutoFillBackground(true);
    viewport()->setAutoFillBackground(true);

    // Fixed row heights and no measuring of contents: a large folder is laid out at once.
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // A font 16 pixels high gives rows of 24.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 8);
    QHeaderView *columns = horizontalHeader();
    columns->setObjectName(QStringLiteral("fileTableHeader"));
    columns->setAccessibleName(QStringLiteral("Columnas"));
    columns->setSectionsClickable(false);
    columns->setSortIndicatorShown(false);
    columns->setHighlightSections(false);
    columns->setMinimumSectionSize(90);
    // The name takes what the size and date columns leave: in a view 800 pixels wide, 800 - 110 -
    // 170 gives it 520. Those two can be dragged, but not below the minimum of 90.
    columns->setSectionResizeMode(FileTableModel::NameColumn, QHeaderView::Stretch);
    columns->setSectionResizeMode(FileTableModel::SizeColumn, QHeaderView::Interactive);
    columns->setSectionResizeMode(FileTableModel::DateColumn, QHeaderView::Interactive);
    columns->resizeSection(FileTableModel::SizeColumn, 110);
    columns->resizeSection(FileTableModel::DateColumn, 170);
    columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    m_edit = addCommand("editMenuAction", QStringLiteral("Editar con editor externo…"), {});
    connect(m_edit, &QAction::triggered, &m_model, &TabModel::editSelected);
    m_open = addCommand("openMenuAction", QStringLiteral("Abrir o descargar"), {});
    connect(m_open, &QAction::triggered, this, [this] {
        if (const std::optional<RemoteItem> entry = m_model.selectedItem())
            m_model.open(*entry);
    });
    m_rename = addCommand("renameMenuAction", QStringLiteral("Cambiar nombre…"),
                          {QKeySequence(Qt::Key_F2)});
    connect(m_rename, &QAction::triggered, this, &FileTable::renameRequested);
    m_copyPath = addCommand("copyPathMenuAction", QStringLiteral("Copiar ruta"), {});
    connect(m_copyPath, &QAction::triggered, this,
            [this] { QGuiApplication::clipboard()->setText(m_model.selectedPathsText()); });
    m_copyLink = addCommand("copyLinkMenuAction", QStringLiteral("Copiar enlace"), {});
    connect(m_copyLink, &QAction::triggered, this,
            [this] { QGuiApplication::clipboard()->setText(m_model.selectedLinksText()); });
    // m_terminalFolder is the folder recorded when the menu opened; the sync command below uses
    // the same one.
    m_terminal = addCommand("terminalMenuAction", QStringLiteral("Abrir terminal aquí"), {});
    connect(m_terminal, &QAction::triggered, this,
            [this] { m_model.openTerminal(m_terminalFolder); });
    m_sync = addCommand("syncMenuAction", QStringLiteral("Sincronizar…"), {});
    connect(m_sync, &QAction::triggered, this, [this] {
        if (!m_terminalFolder.isEmpty())
            emit syncRequested(m_terminalFolder);
    });
    m_delete = addCommand("deleteMenuAction", QStringLiteral("Eliminar…"),
                          {QKeySequence(QKeySequence::Delete)});
    connect(m_delete, &QAction::triggered, this, &FileTable::deleteRequested);
    // Alt+Return belongs to the window's "Propiedades"; the row menu shows it there.
    m_properties = addCommand("propertiesMenuAction", QStringLiteral("Propiedades"), {});
    connect(m_properties, &QAction::triggered, this, &FileTable::propertiesRequested);
    // Ctrl+X, Ctrl+C and Ctrl+V are the table's alone: in a field they cut, copy and paste text.
    m_cut = addCommand("cutMenuAction", QStringLiteral("Cortar"),
                       {QKeySequence(QStringLiteral("Ctrl+X"))});
    connect(m_cut, &QAction::triggered, &m_model, &TabModel::cutSelected);
    m_copy = addCommand("copyMenuAction", QStringLiteral("Copiar"),
                        {QKeySequence(QStringLiteral("Ctrl+C"))});
    connect(m_copy, &QAction::triggered, &m_model, &TabModel::copySelected);
    m_paste = addCommand("pasteMenuAction", QStringLiteral("Pegar"),
                         {QKeySequence(QStringLiteral("Ctrl+V"))});
    // The lambda drops the bool that triggered carries, as paste() can also take a folder.
    connect(m_paste, &QAction::triggered, this, [this] { m_model.paste(); });
    m_pasteInto = addCommand("pasteIntoMenuAction", QStringLiteral("Pegar en la carpeta"), {});
    connect(m_pasteInto, &QAction::triggered, this, [this] {
        if (!m_pasteFolder.isEmpty())
            m_model.paste(m_pasteFolder);
    });
    m_duplicate = addCommand("duplicateMenuAction", QStringLiteral("Duplicar"), {});
    connect(m_duplicate, &QAction::triggered, &m_model, &TabModel::duplicateSelected);
    m_moveTo = addCommand("moveToMenuAction", QStringLiteral("Mover a…"), {});
    connect(m_moveTo, &QAction::triggered, this, &FileTable::moveToRequested);
    // Backspace goes up, as in the desktop's file managers.
    QAction *parentFolder = addCommand("parentFolderKeyAction", QStringLiteral("Subir un nivel"),
                                       {QKeySequence(Qt::Key_Backspace)});
    // This action is not put in the menu, so it works by its key alone.
    connect(parentFolder, &QAction::triggered, &m_model, &TabModel::goUp);

    // Connected after setModel(), which gives the view a new selection model. The handler copies
    // the user's selection to the tab's model, and leaves at once when showSelection() is the one
    // changing it.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (m_showingSelection)
            return;
        // The set first, then the current row within it (the row last clicked or moved to).
        const QModelIndexList selected = selectionModel()->selectedRows();
        // The set and the current path are both worked out before either is written: a setter's
        // signal can lead to showSelection(), which changes the view's selection and current row.
        QStringList paths;
        for (const QModelIndex &index : selected)
            paths.append(m_rows->itemAt(index.row()).path());
        const QModelIndex current = currentIndex();
        std::optional<QString> path;
        // The current row may be unselected: with a and b selected, Ctrl+click on b leaves it
        // current but only a chosen, so a becomes the path. With no row selected the path stays
        // empty.
        if (current.isValid() && selectionModel()->isRowSelected(current.row(), {}))
            path = m_rows->itemAt(current.row()).path();
        else if (!paths.isEmpty())
            path = paths.first();
        m_model.setSelectedPaths(paths);
        m_model.setSelection(path);
    });
    connect(&m_model, &TabModel::selectionChanged, this, &FileTable::showSelection);
    connect(&m_model, &TabModel::selectedPathsChanged, this, &FileTable::showSelection);
    // A reset clears the view's selection without emitting selectionChanged, so the tab's model
    // still holds the paths and showSelection() can find their new rows. This runs after the
    // view's own reset, which setModel() connected earlier. A drop row from before could now be
    // another entry, so it is cleared first.
    connect(m_rows, &QAbstractItemModel::modelReset, this, [this] {
        setDropRow(-1);
        showSelection();
        updateOverlay();
    });
    // Their keys work without the menu: their states follow what they would act on.
    connect(&m_model, &TabModel::selectionChanged, this, &FileTable::updateCommands);
    connect(&m_model, &TabModel::selectedPathsChanged, this, &FileTable::updateCommands);
    connect(&m_model, &TabModel::itemsChanged, this, &FileTable::updateCommands);
    connect(&m_model, &TabModel::connectionStateChanged, this, &FileTable::updateCommands);
    connect(&m_model.app().clipboard(), &RemoteClipboard::changed, this,
            &FileTable::updateCommands);
    // The overlay depends on whether the tab is busy as well as on the rows, so a model reset
    // alone is not enough to refresh it.
    connect(&m_model, &TabModel::activityChanged, this, &FileTable::updateOverlay);
    connect(&m_model, &TabModel::connectionStateChanged, this, &FileTable::updateOverlay);
    connect(this, &QTableView::doubleClicked, this, [this](const QModelIndex &index) {
        // Only the name opens; the other cells just select.
        if (index.isValid() && index.column() == FileTableModel::NameColumn)
            m_model.open(m_rows->itemAt(index.row()));
    });
    // popup(), never exec(): the screen may be replaced while the menu is open. Each item
    // looks the selected entry up again when chosen.
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("fileMenu"));
    m_menu->setAccessibleName(QStringLiteral("Acciones del archivo"));
    // These are the same QActions that carry the keys, so disabling one blocks its menu item and
    // its key together.
    m_menu->addAction(m_edit);
    m_menu->addAction(m_open);
    m_menu->addAction(m_rename);
    m_menu->addSeparator();
    m_menu->addAction(m_cut);
    m_menu->addAction(m_copy);
    m_menu->addAction(m_paste);
    m_menu->addAction(m_pasteInto);
    m_menu->addAction(m_duplicate);
    m_menu->addAction(m_moveTo);
    m_menu->addSeparator();
    m_menu->addAction(m_copyPath);
    m_menu->addAction(m_copyLink);
    m_menu->addAction(m_terminal);
    m_menu->addAction(m_sync);
    m_menu->addSeparator();
    m_menu->addAction(m_delete);
    m_menu->addSeparator();
    m_menu->addAction(m_properties);

    // The signals tell only of later changes, while the model may already hold rows and a
    // selection. updateCommands() needs the actions made above.
    showSelection();
    updateOverlay();
    updateCommands();
}

// Makes a command and returns it for the caller to connect. addAction() is what makes its keys
// work, since a widget shortcut is heard only by a widget that holds the action.
QAction *FileTable::addCommand(const char *objectName, const QString &text,
                               const QList<QKeySequence> &keys)
{
    auto *action = new QAction(text, this);
    action->setObjectName(QString::fromLatin1(objectName));
    action->setShortcuts(keys);
    // Only while the table has the focus: Delete and Backspace in the search field edit it.
    action->setShortcutContext(Qt::WidgetShortcut);
    action->setShortcutVisibleInContextMenu(true);
    addAction(action);
    return action;
}

// Selects in the view the rows of the model's paths. Rows are looked up afresh because their
// numbers change with the contents; a path without a row is left out here, yet the model keeps it.
void FileTable::showSelection()
{
    if (m_showingSelection)
        return;
    // Also silences the selectionChanged handler: otherwise a path without a row would be dropped
    // from the model as soon as the view reported its shorter selection.
    m_showingSelection = true;
    QItemSelection rows;
    for (const QString &path : m_model.selectedPaths())
        if (const int row = m_rows->rowOf(path); row >= 0)
            rows.select(m_rows->index(row, 0), m_rows->index(row, m_rows->columnCount() - 1));
    const std::optional<QString> &path = m_model.selection();
    const int current = path ? m_rows->rowOf(*path) : -1;
    // The set may have no row here while the current path has one; that row is then selected
    // alone.
    if (current >= 0 && rows.isEmpty())
        rows.select(m_rows->index(current, 0), m_rows->index(current, m_rows->columnCount() - 1));
    selectionModel()->select(rows, QItemSelectionModel::ClearAndSelect);
    if (current >= 0) {
        // NoUpdate moves the current row without touching the rows just selected; the view's own
        // setCurrentIndex() would reduce them to this one.
        selectionModel()->setCurrentIndex(m_rows->index(current, 0), QItemSelectionModel::NoUpdate);
        scrollTo(m_rows->index(current, 0));
    }
    m_showingSelection = false;
}

void FileTable::updateCommands()
{
    const bool connected = m_model.connectionState().isConnected();
    // The current entry counts too, so these commands stay enabled when the set is empty but one
    // entry is selected.
    const bool chosen = !m_model.selectedItems().isEmpty() || m_model.selectedItem();
    m_cut->setEnabled(connected && chosen);
    m_copy->setEnabled(connected && chosen);
    m_duplicate->setEnabled(connected && chosen);
    m_moveTo->setEnabled(connected && chosen);
    m_paste->setEnabled(m_model.canPaste());
    // The folder comes from the last row menu and is empty unless that menu opened on a folder.
    m_pasteInto->setEnabled(m_model.canPaste() && !m_pasteFolder.isEmpty());
}

void FileTable::updateOverlay()
{
    m_overlay->setVisible(m_rows->rowCount() == 0 && !m_model.isBusy());
    // The size is settled first because the position is derived from it: in a viewport 500 wide,
    // an overlay of 200 starts at 150.
    m_overlay->adjustSize();
    m_overlay->move((viewport()->width() - m_overlay->width()) / 2,
                    (viewport()->height() - m_overlay->height()) / 2);
}

void FileTable::resizeEvent(QResizeEvent *event)
{
    QTableView::resizeEvent(event);
    updateOverlay();
}

void FileTable::keyPressEvent(QKeyEvent *event)
{
    // Return opens the current row from whatever column it is in, unlike a double click, which
    // counts only on the name. With no current row the key goes on to the base class.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        currentIndex().isValid()) {
        m_model.open(m_rows->itemAt(currentIndex().row()));
        return;
    }
    // Escape stops the transfer under way. A key event, not a shortcut: the key belongs to
    // whatever has the focus, a dialog above the table included.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier &&
        m_model.activity()) {
        m_model.cancelTransfer();
        return;
    }
    // Escape without a transfer, or with a modifier held, ends up here and keeps the table's usual
    // meaning.
    QTableView::keyPressEvent(event);
}

// Sets the states that depend on the selection or the place clicked, then opens the menu without
// waiting for it. The two folders go into members because the chosen action runs after this
// function has returned.
void FileTable::contextMenuEvent(QContextMenuEvent *event)
{
    const std::optional<RemoteItem> selected = m_model.selectedItem();
    m_edit->setEnabled(selected && !selected->isDirectory);
    m_copyPath->setEnabled(selected.has_value());
    m_copyLink->setEnabled(selected.has_value());
    m_properties->setEnabled(selected.has_value());
    // In the folder under the pointer, or in the one shown below the rows; a file has none.
    const QModelIndex under = event->reason() == QContextMenuEvent::Mouse
                                  ? indexAt(viewport()->mapFromGlobal(event->globalPos()))
                                  : currentIndex();
    const std::optional<RemoteItem> row =
        under.isValid() ? std::optional<RemoteItem>(m_rows->itemAt(under.row())) : std::nullopt;
    // On a folder "/srv/www" this is "/srv/www"; on a file it is empty, which disables both
    // commands; off the rows it is the folder shown.
    m_terminalFolder = !row ? m_model.currentPath() : row->isDirectory ? row->path() : QString();
    m_terminal->setEnabled(!m_terminalFolder.isEmpty());
    m_sync->setEnabled(!m_terminalFolder.isEmpty());
    // Off the rows this stays empty, unlike m_terminalFolder, and so disables "Pegar en la
    // carpeta".
    m_pasteFolder = row && row->isDirectory ? row->path() : QString();
    // Must come after m_pasteFolder is set, as it reads it.
    updateCommands();
    m_menu->popup(event->globalPos());
}
