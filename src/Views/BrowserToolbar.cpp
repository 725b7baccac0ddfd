/*
 * Builds the browser's row of buttons and its search field around one tab's model. Editing,
 * transfers and disconnecting call the model directly, while new folders, new files and syncing
 * are only announced as signals. The search text lives in both the field and the model, and two
 * handlers copy a change across until they agree. When the selection or the items change,
 * updateState() reads the model again to enable or disable the edit and download commands.
 */
#include "BrowserToolbar.h"

#include "Icons.h"
#include "Stores/TabModel.h"

#include <QLineEdit>
#include <QMenu>
#include <QToolButton>
#include <QWidgetAction>

namespace {

// Adds one action and names both it and the button the toolbar makes for it: "editAction" gives a
// button called "editActionButton". A null icon takes the text-only overload. The text is also the
// button's accessible name.
QAction *command(QToolBar *bar, const char *objectName, const QIcon &icon, const QString &text)
{
    QAction *action = icon.isNull() ? bar->addAction(text) : bar->addAction(icon, text);
    action->setObjectName(QString::fromLatin1(objectName));
    if (auto *button = qobject_cast<QToolButton *>(bar->widgetForAction(action))) {
        button->setObjectName(QString::fromLatin1(objectName) + QStringLiteral("Button"));
        button->setAccessibleName(text);
    }
    return action;
}

} // namespace

BrowserToolbar::BrowserToolbar(TabModel &model, QWidget *parent)
    : QToolBar(parent), m_model(model), m_search(new QLineEdit(this))
{
    setObjectName(QStringLiteral("browserToolbar"));
    setWindowTitle(QStringLiteral("Barra de herramientas"));
    setMovable(false);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setIconSize(QSize(18, 18));

    m_edit = command(this, "editAction", Icons::edit(), QStringLiteral("Editar"));
    QAction *upload = command(this, "uploadAction", Icons::send(), QStringLiteral("Subir"));
    QAction *newFolder =
        command(this, "newFolderAction", Icons::newFolder(), QStringLiteral("Nueva carpeta"));
    QAction *newFile =
        command(this, "newFileAction", Icons::newFile(), QStringLiteral("Nuevo archivo"));
    newFile->setShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+N")));
    m_download = command(this, "downloadAction", Icons::save(), QStringLiteral("Descargar"));
    QAction *sync = command(this, "syncAction", Icons::sync(), QStringLiteral("Sincronizar…"));
    sync->setToolTip(QStringLiteral("Sincronizar esta carpeta con una carpeta local"));
    // The braces pass a null icon, so command() adds this one with text alone. The local name
    // hides QObject::disconnect() for the rest of the constructor.
    QAction *disconnect = command(this, "disconnectAction", {}, QStringLiteral("Desconectar"));
    connect(m_edit, &QAction::triggered, &m_model, &TabModel::editSelected);
    connect(upload, &QAction::triggered, &m_model, &TabModel::chooseAndUpload);
    connect(newFolder, &QAction::triggered, this, &BrowserToolbar::newFolderRequested);
    connect(newFile, &QAction::triggered, this, &BrowserToolbar::newFileRequested);
    connect(m_download, &QAction::triggered, &m_model, &TabModel::downloadSelected);
    connect(sync, &QAction::triggered, this, &BrowserToolbar::syncRequested);
    // "Subir" sends files; its arrow offers a whole folder too.
    auto *uploadMenu = new QMenu(this);
    uploadMenu->setObjectName(QStringLiteral("uploadMenu"));
    uploadMenu->setTitle(QStringLiteral("Subir"));
    uploadMenu->setAccessibleName(QStringLiteral("Qué subir"));
    QAction *files = uploadMenu->addAction(QStringLiteral("Subir archivos…"));
    files->setObjectName(QStringLiteral("uploadFilesMenuAction"));
    connect(files, &QAction::triggered, &m_model, &TabModel::chooseAndUpload);
    QAction *folder = uploadMenu->addAction(QStringLiteral("Subir carpeta…"));
    folder->setObjectName(QStringLiteral("uploadFolderMenuAction"));
    connect(folder, &QAction::triggered, &m_model, &TabModel::chooseFolderAndUpload);
    upload->setMenu(uploadMenu);
    // MenuButtonPopup splits the button: its main part still triggers the upload action, and the
    // arrow opens the menu. In the default mode the menu would need a long press.
    if (auto *button = qobject_cast<QToolButton *>(widgetForAction(upload)))
        button->setPopupMode(QToolButton::MenuButtonPopup);
    connect(disconnect, &QAction::triggered, &m_model, &TabModel::askToDisconnect);

    // The empty widget takes the spare width and pushes the search field to the far end.
    auto *spacer = new QWidget(this);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    addWidget(spacer);
    m_search->setObjectName(QStringLiteral("searchField"));
    m_search->setPlaceholderText(QStringLiteral("Buscar en esta carpeta"));
    m_search->setAccessibleName(QStringLiteral("Buscar en esta carpeta"));
    m_search->setClearButtonEnabled(true);
    m_search->setMaximumWidth(260);
    m_search->setMinimumWidth(180);
    // Set before textChanged is connected, so filling in the model's present search does not write
    // it back.
    m_search->setText(m_model.searchText());
    addWidget(m_search);
    // Escape empties the search, as in the desktop's file managers.
    auto *clearSearch = new QAction(QStringLiteral("Borrar búsqueda"), m_search);
    clearSearch->setObjectName(QStringLiteral("clearSearchAction"));
    clearSearch->setShortcut(QKeySequence(Qt::Key_Escape));
    // Limits Escape to the time when the field itself has the focus; clear() then reaches the
    // model through textChanged.
    clearSearch->setShortcutContext(Qt::WidgetShortcut);
    connect(clearSearch, &QAction::triggered, m_search, &QLineEdit::clear);
    m_search->addAction(clearSearch);
    // The two comparisons end the round trip: typing "log" sets the model's text, whose signal
    // finds the field already at "log" and stops. Without the second one, setText() would also
    // throw the cursor to the end while someone types in the middle.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (text != m_model.searchText())
            m_model.setSearchText(text);
    });
    connect(&m_model, &TabModel::searchTextChanged, this, [this] {
        if (m_search->text() != m_model.searchText())
            m_search->setText(m_model.searchText());
    });

    connect(&m_model, &TabModel::selectionChanged, this, &BrowserToolbar::updateState);
    connect(&m_model, &TabModel::selectedPathsChanged, this, &BrowserToolbar::updateState);
    connect(&m_model, &TabModel::itemsChanged, this, &BrowserToolbar::updateState);
    updateState();
}

void BrowserToolbar::focusSearch()
{
    m_search->setFocus(Qt::ShortcutFocusReason);
    // With the old search selected, the next key typed replaces it.
    m_search->selectAll();
}

void BrowserToolbar::updateState()
{
    const std::optional<RemoteItem> selected = m_model.selectedItem();
    // False when nothing is selected as well as for a folder, so either disables "Editar".
    const bool file = selected && !selected->isDirectory;
    m_edit->setEnabled(file);
    // Files and folders of the selected set; "Editar" stays with the current row alone.
    m_download->setEnabled(!m_model.selectedItems().isEmpty());
}
