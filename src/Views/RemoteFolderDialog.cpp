/*
 * Lets the user pick a folder on the server and moves the given entries into it. Everything turns
 * on browse(): the constructor, the up button and an activated row all call it, and it sets the
 * folder, resets the field and asks the model for a listing that fills the rows later. The field,
 * not the list, decides the destination; a row only writes its path there. Each listing carries a
 * number, so an answer that has been overtaken is recognised and ignored.
 */
#include "RemoteFolderDialog.h"

#include "ElidedLabel.h"
#include "Icons.h"
#include "Models/Counts.h"
#include "Models/RemoteName.h"
#include "Services/RemotePath.h"
#include "Stores/TabModel.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Each row keeps its full path under this role, because the text shown may differ from the entry's
// real name.
constexpr int pathRole = Qt::UserRole + 1;

// Names a single entry and counts otherwise, so first() is never called on an empty list.
QString heading(const QList<RemoteItem> &entries)
{
    if (entries.size() == 1)
        return QStringLiteral("Mover «%1» a…").arg(RemoteName::displayed(entries.first().name));
    return QStringLiteral("Mover %1 a…")
        .arg(Counts::of(quint64(entries.size()), QStringLiteral("elemento"),
                        QStringLiteral("elementos")));
}

} // namespace

RemoteFolderDialog::RemoteFolderDialog(TabModel &model, const QList<RemoteItem> &entries,
                                       QWidget *parent)
    : QDialog(parent), m_model(model), m_entries(entries), m_up(new QToolButton(this)),
      m_shown(new ElidedLabel(this)), m_folders(new QListWidget(this)), m_status(new QLabel(this)),
      m_field(new QLineEdit(this)), m_move(new QPushButton(QStringLiteral("Mover"), this))
{
    setObjectName(QStringLiteral("moveToDialog"));
    setWindowTitle(QStringLiteral("Mover a…"));
    setWindowModality(Qt::WindowModal);
    // The dialog is deleted once closed, so nothing may count on its members after accept() or
    // reject().
    setAttribute(Qt::WA_DeleteOnClose);

    auto *title = new QLabel(heading(entries), this);
    title->setObjectName(QStringLiteral("moveToTitle"));
    title->setTextFormat(Qt::PlainText);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);

    m_up->setObjectName(QStringLiteral("moveToUpButton"));
    m_up->setIcon(Icons::up());
    m_up->setToolTip(QStringLiteral("Subir un nivel"));
    m_up->setAccessibleName(m_up->toolTip());
    m_up->setAutoRaise(true);
    m_shown->setObjectName(QStringLiteral("moveToFolderLabel"));
    m_folders->setObjectName(QStringLiteral("moveToFolderList"));
    m_folders->setAccessibleName(QStringLiteral("Carpetas"));
    m_folders->setMinimumSize(420, 240);
    m_status->setObjectName(QStringLiteral("moveToStatus"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    m_status->setForegroundRole(QPalette::PlaceholderText);

    auto *fieldLabel = new QLabel(QStringLiteral("&Carpeta de destino:"), this);
    fieldLabel->setObjectName(QStringLiteral("moveToPathLabel"));
    fieldLabel->setBuddy(m_field);
    m_field->setObjectName(QStringLiteral("moveToPathField"));
    m_field->setAccessibleName(QStringLiteral("Carpeta de destino"));
    m_field->setPlaceholderText(QStringLiteral("/ruta/de/la/carpeta"));

    auto *cancel = new QPushButton(QStringLiteral("Cancelar"), this);
    cancel->setObjectName(QStringLiteral("cancelMoveToButton"));
    cancel->setAccessibleName(cancel->text());
    // Buttons in a dialog are auto-default unless told otherwise: with the focus on Cancelar,
    // Return would press it. Switched off, Return stays with Mover.
    cancel->setAutoDefault(false);
    m_move->setObjectName(QStringLiteral("confirmMoveToButton"));
    m_move->setAccessibleName(m_move->text());
    m_move->setDefault(true);

    auto *place = new QHBoxLayout;
    place->addWidget(m_up);
    place->addWidget(m_shown, 1);
    auto *field = new QHBoxLayout;
    field->addWidget(fieldLabel);
    field->addWidget(m_field, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(m_move);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 22, 22, 22);
    layout->setSpacing(12);
    layout->addWidget(title);
    layout->addLayout(place);
    layout->addWidget(m_folders, 1);
    layout->addWidget(m_status);
    layout->addLayout(field);
    layout->addLayout(buttons);

    connect(m_up, &QToolButton::clicked, this, [this] { browse(RemotePath::parentOf(m_folder)); });
    // One click proposes the folder; a double click, Return or Space go into it.
    connect(m_folders, &QListWidget::currentItemChanged, this, [this](QListWidgetItem *item) {
        // The current item can be null when no row is current; the field then keeps its text.
        if (item)
            m_field->setText(item->data(pathRole).toString());
    });
    connect(m_folders, &QListWidget::itemActivated, this,
            [this](QListWidgetItem *item) { browse(item->data(pathRole).toString()); });
    connect(m_field, &QLineEdit::textChanged, this,
            [this](const QString &text) { m_move->setEnabled(!text.trimmed().isEmpty()); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_move, &QPushButton::clicked, this, [this] {
        const QString into = chosenFolder();
        // A field with nothing but spaces counts as empty, and the dialog stays open.
        if (into.isEmpty())
            return;
        // Entries and model are taken out before accept() closes the dialog, so the move touches
        // no member of an object that is on its way out.
        const QList<RemoteItem> moved = m_entries;
        TabModel &tab = m_model;
        accept();
        tab.moveEntries(moved, into);
    });
    // Comes last because browse() fills the field, and the connections above must already be there
    // to follow it.
    browse(m_model.currentPath());
}

// A path with a leading slash stands by itself; anything else hangs from the folder browsed. While
// browsing /srv, "www" means /srv/www and "/var" means /var.
QString RemoteFolderDialog::chosenFolder() const
{
    const QString typed = m_field->text().trimmed();
    if (typed.isEmpty())
        return {};
    return typed.startsWith(u'/') ? RemotePath::normalise(typed)
                                  : RemotePath::join(m_folder, typed);
}

void RemoteFolderDialog::browse(const QString &folder)
{
    m_folder = folder;
    m_shown->setText(folder);
    // The root has no parent to go up to.
    m_up->setEnabled(folder != u"/");
    m_folders->clear();
    // Until a row is chosen or something is typed, the destination is the folder being browsed.
    m_field->setText(folder);
    m_status->setText(QStringLiteral("Cargando…"));
    m_status->show();
    // If listing 3 is still pending when the user moves on, the next one makes m_listing 4; the
    // answer to 3 no longer matches and is dropped, whether it brought rows or an error.
    const quint64 listing = ++m_listing;
    m_model.listFolder(folder).then(this, [this,
                                           listing](const Outcome<QList<RemoteItem>> &outcome) {
        if (listing != m_listing)
            return;
        // A failed listing leaves the list empty and the reason in the status line; a path can
        // still be typed.
        if (!outcome) {
            m_status->setText(outcome.error().description());
            m_status->show();
            return;
        }
        const bool hidden = m_model.showHiddenFiles();
        for (const RemoteItem &entry : outcome.value()) {
            // Files are no destination and are left out. Names with a leading dot, such as
            // ".config", appear only when the tab shows hidden files.
            if (!entry.isDirectory || (!hidden && entry.name.startsWith(u'.')))
                continue;
            auto *item =
                new QListWidgetItem(Icons::folder(), RemoteName::displayed(entry.name), m_folders);
            item->setData(pathRole, entry.path());
            // Screen readers get the name as shown, not the path kept beside it.
            item->setData(Qt::AccessibleTextRole, RemoteName::displayed(entry.name));
        }
        m_status->setText(m_folders->count() == 0 ? QStringLiteral("Sin subcarpetas") : QString());
        // With rows to show the text is empty, and hiding the label keeps it from taking up space.
        m_status->setVisible(!m_status->text().isEmpty());
    });
}
