/*
 * Builds the screen of one connected tab and turns requests from its toolbar, table and sidebar
 * into questions for the user. Most requests follow one path: a signal reaches an ask method,
 * which takes the path or the entries from the TabModel, opens a dialog without blocking, and
 * hands the answer back to the model from a callback. Syncs go through SyncFlow instead. Deleting
 * can take an extra step, as the contents of folders are counted before the question appears. The
 * dialogs are held in QPointers, which turn null when a dialog is destroyed, so a new request can
 * close the one before it.
 */
#include "RemoteBrowserView.h"

#include "BrowserSidebar.h"
#include "BrowserToolbar.h"
#include "EditStatusView.h"
#include "FileTable.h"
#include "Models/Counts.h"
#include "Models/RemoteName.h"
#include "NameSheet.h"
#include "PathBar.h"
#include "PropertiesDialog.h"
#include "RemoteFolderDialog.h"
#include "Stores/AppModel.h"
#include "Stores/TabModel.h"
#include "SyncFlow.h"
#include "SyncStatusView.h"
#include "TransferStatusBar.h"

#include <QFocusEvent>
#include <QFrame>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>
#include <algorithm>

namespace {

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

} // namespace

// The table and the path bar are made without a parent and get one when they join the detail
// column. The toolbar and the sync flow belong to the view from the start.
RemoteBrowserView::RemoteBrowserView(TabModel &model, QWidget *parent)
    : QWidget(parent), m_model(model), m_table(new FileTable(model)),
      m_toolbar(new BrowserToolbar(model, this)), m_pathBar(new PathBar(model)),
      m_sync(new SyncFlow(model, this))
{
    setObjectName(QStringLiteral("remoteBrowserView"));
    BrowserToolbar *toolbar = m_toolbar;
    auto *detail = new QWidget;
    detail->setObjectName(QStringLiteral("browserDetail"));
    auto *column = new QVBoxLayout(detail);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_pathBar);
    column->addWidget(divider(detail));
    // The table alone has a stretch factor, so it takes the spare height and the bars around it
    // keep theirs.
    column->addWidget(m_table, 1);
    column->addWidget(divider(detail));
    column->addWidget(new TransferStatusBar(model, detail));
    column->addWidget(new EditStatusView(model.edits(), detail));
    column->addWidget(new SyncStatusView(model.app().keepUpdated(), detail));

    auto *sidebar = new BrowserSidebar(model);
    sidebar->setMinimumWidth(180);
    auto *split = new QSplitter(Qt::Horizontal, this);
    split->setObjectName(QStringLiteral("browserSplit"));
    split->addWidget(sidebar);
    split->addWidget(detail);
    // Pane 1, the detail, takes the extra width when the window grows; the sidebar stays near the
    // 220 it starts with.
    split->setStretchFactor(1, 1);
    split->setSizes({220, 700});
    // Without this a drag of the handle could fold the sidebar to nothing in spite of its minimum
    // of 180.
    split->setChildrenCollapsible(false);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(toolbar);
    layout->addWidget(split, 1);

    connect(toolbar, &BrowserToolbar::newFolderRequested, this, &RemoteBrowserView::askNewFolder);
    connect(toolbar, &BrowserToolbar::newFileRequested, this, &RemoteBrowserView::askNewFile);
    connect(m_table, &FileTable::renameRequested, this, &RemoteBrowserView::askRename);
    connect(m_table, &FileTable::deleteRequested, this, &RemoteBrowserView::askDelete);
    connect(m_table, &FileTable::propertiesRequested, this, &RemoteBrowserView::showProperties);
    connect(m_table, &FileTable::moveToRequested, this, &RemoteBrowserView::askMoveTo);
    connect(toolbar, &BrowserToolbar::syncRequested, this, &RemoteBrowserView::askSync);
    // The table's signal brings its own arguments to SyncFlow; the toolbar's goes through askSync,
    // which adds the folder shown.
    connect(m_table, &FileTable::syncRequested, m_sync, &SyncFlow::askNew);
    connect(sidebar, &BrowserSidebar::syncRunRequested, m_sync, &SyncFlow::run);
    connect(sidebar, &BrowserSidebar::syncEditRequested, m_sync, &SyncFlow::edit);
    connect(m_pathBar, &PathBar::editingFinished, m_table, [this] { m_table->setFocus(); });
}

void RemoteBrowserView::focusInEvent(QFocusEvent *event)
{
    // The reason is passed on so that the table can tell focus by Tab from focus by a click.
    m_table->setFocus(event->reason());
}

void RemoteBrowserView::focusSearch()
{
    m_toolbar->focusSearch();
}

void RemoteBrowserView::editPath()
{
    m_pathBar->editPath();
}

void RemoteBrowserView::askSync()
{
    m_sync->askNew(m_model.currentPath());
}

void RemoteBrowserView::askNewFolder()
{
    // The field may still hold what was typed in an earlier sheet, and openNameSheet offers it as
    // the starting text.
    m_input.clear();
    openNameSheet(QStringLiteral("Nueva carpeta"),
                  [this](const QString &name) { m_model.createFolder(name); });
}

void RemoteBrowserView::askNewFile()
{
    m_input.clear();
    openNameSheet(QStringLiteral("Nuevo archivo"),
                  [this](const QString &name) { m_model.createFile(name); });
}

void RemoteBrowserView::askRename()
{
    // Both forms of the name are captured here, so the answer is compared with what the sheet
    // first showed. If it is confirmed unchanged the model gets the original; any edit sends the
    // text as typed.
    const std::optional<RemoteItem> selected = m_model.selectedItem();
    const QString original = selected ? selected->name : QString();
    const QString shown = RemoteName::displayed(original);
    m_input = shown;
    // A name with bytes that are not UTF-8 is shown with "\uFFFD" in their place; left as shown,
    // it keeps its own bytes.
    openNameSheet(QStringLiteral("Cambiar nombre"), [this, original, shown](const QString &name) {
        m_model.renameSelected(name == shown ? original : name);
    });
}

// Starts the sheet with m_input, so callers must set or clear that first. The action runs only on
// confirmation, and its connection ends if the view is destroyed.
void RemoteBrowserView::openNameSheet(const QString &title,
                                      std::function<void(const QString &)> action)
{
    if (m_sheet)
        m_sheet->close();
    m_sheet = new NameSheet(title, m_input, this);
    connect(m_sheet, &NameSheet::inputChanged, this,
            [this](const QString &text) { m_input = text; });
    connect(m_sheet, &NameSheet::confirmed, this, std::move(action));
    m_sheet->open();
}

namespace {

using Counts::grouped;

} // namespace

// Returns copies, so a dialog keeps the entries it was opened for when the selection changes
// afterwards.
QList<RemoteItem> RemoteBrowserView::chosenEntries() const
{
    // The selected set; without one, the current row alone (or nothing).
    QList<RemoteItem> entries = m_model.selectedItems();
    if (entries.isEmpty())
        if (const std::optional<RemoteItem> selected = m_model.selectedItem())
            entries.append(*selected);
    return entries;
}

void RemoteBrowserView::showProperties()
{
    const QList<RemoteItem> entries = chosenEntries();
    if (entries.isEmpty())
        return;
    // One properties dialog at a time: the earlier one closes before the pointer is replaced.
    if (m_properties)
        m_properties->close();
    m_properties = new PropertiesDialog(m_model, entries, this);
    m_properties->open();
}

void RemoteBrowserView::askMoveTo()
{
    const QList<RemoteItem> entries = chosenEntries();
    if (entries.isEmpty())
        return;
    if (m_moveTo)
        m_moveTo->close();
    m_moveTo = new RemoteFolderDialog(m_model, entries, this);
    m_moveTo->open();
}

void RemoteBrowserView::askDelete()
{
    const QList<RemoteItem> entries = chosenEntries();
    const bool folders = std::any_of(entries.cbegin(), entries.cend(),
                                     [](const RemoteItem &entry) { return entry.isDirectory; });
    // Plain files hold nothing to count, so the question comes at once, with 0 for the contents.
    if (!folders)
        return confirmDelete(entries, 0);
    // Folders go with everything in them: the question says how much that is.
    if (m_counting)
        return;
    // Counting is asynchronous: until it ends, another request that includes a folder is ignored,
    // or each would bring its own question. A request for files alone does not wait for it.
    m_counting = true;
    m_model.countContents(entries).then(this,
                                        [this, entries](const std::optional<quint64> &contents) {
                                            m_counting = false;
                                            // Without a count there is no question, and so nothing
                                            // is deleted.
                                            if (contents)
                                                confirmDelete(entries, *contents);
                                        });
}

// Words the question by the number of entries and of what they hold. Three entries holding 12 give
// "¿Eliminar 3 elementos y los 12 que contienen?"; a single folder "docs" holding 5 gives
// "¿Eliminar «docs» y sus 5 elementos?".
void RemoteBrowserView::confirmDelete(const QList<RemoteItem> &entries, quint64 contents)
{
    QString question;
    if (entries.size() > 1) {
        const QString count = grouped(quint64(entries.size()));
        question = contents == 0 ? QStringLiteral("¿Eliminar %1 elementos?").arg(count)
                   : contents == 1
                       ? QStringLiteral("¿Eliminar %1 elementos y el que contienen?").arg(count)
                       : QStringLiteral("¿Eliminar %1 elementos y los %2 que contienen?")
                             .arg(count, grouped(contents));
    } else {
        // An empty list must not reach first(), so it gets a general wording instead of a name.
        const QString name = entries.isEmpty() ? QStringLiteral("este elemento")
                                               : RemoteName::displayed(entries.first().name);
        question = QStringLiteral("¿Eliminar %1?").arg(name);
        // Name and number go into one arg call: with two calls, a name containing "%2" would have
        // the number put inside it.
        if (contents == 1)
            question = QStringLiteral("¿Eliminar «%1» y el elemento que contiene?").arg(name);
        else if (contents > 1)
            question =
                QStringLiteral("¿Eliminar «%1» y sus %2 elementos?").arg(name, grouped(contents));
    }
    if (m_confirmation)
        m_confirmation->close();
    auto *box =
        new QMessageBox(QMessageBox::Warning, question, question, QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("deleteConfirmation"));
    box->setInformativeText(QStringLiteral("Esta operación no se puede deshacer."));
    // A file name may look like markup; as plain text its characters are shown as they are.
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::WindowModal);
    // The box frees itself on closing, which also sets m_confirmation back to null.
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *remove = box->addButton(QStringLiteral("Eliminar"), QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("confirmDeleteButton"));
    QPushButton *cancel = box->addButton(QStringLiteral("Cancelar"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelDeleteButton"));
    // Return and Escape both lead to Cancelar, so deleting takes a deliberate choice of the other
    // button.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // What was asked about goes, whatever is selected by then.
    connect(remove, &QPushButton::clicked, this,
            [this, entries] { m_model.deleteEntries(entries); });
    m_confirmation = box;
    // Returns at once; the answer arrives later through the button's signal.
    box->open();
}
