/*
 * Builds a dialog that shows what a set of remote entries are and lets their permission bits be
 * changed. The constructor lays out placeholder values and asks the model to describe the entries;
 * the answer fills the rows and sets the permission grid's starting state. Counting sizes and
 * applying permissions are the two jobs. Both share one cancel token, m_job, which also marks the
 * dialog as busy, so they cannot overlap. The token must be set before the controls switch to
 * running and read before they switch back, because switching back drops it.
 */
#include "PropertiesDialog.h"

#include "FileTableModel.h"
#include "Models/Counts.h"
#include "Models/RemoteName.h"
#include "PermissionGrid.h"
#include "Services/RemotePath.h"
#include "Stores/TabModel.h"
#include "Services/TransferCancel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QString kindText(const EntryProperties &entry)
{
    switch (entry.kind) {
    case EntryProperties::Kind::file:
        return QStringLiteral("Archivo");
    case EntryProperties::Kind::folder:
        return QStringLiteral("Carpeta");
    case EntryProperties::Kind::link:
        return entry.linksToFolder ? QStringLiteral("Enlace a una carpeta")
                                   : QStringLiteral("Enlace simbólico");
    // Leaves the switch instead of returning, so a value outside the listed kinds also ends up as
    // "Otro".
    case EntryProperties::Kind::other:
        break;
    }
    return QStringLiteral("Otro");
}

// Tallies the entries by kind and joins the non-zero tallies in a fixed order: files, folders,
// links, others. Kinds with no entries add no part, and an empty list gives an empty string.
QString kindsText(const QList<EntryProperties> &entries)
{
    quint64 files = 0, folders = 0, links = 0, others = 0;
    for (const EntryProperties &entry : entries) {
        switch (entry.kind) {
        case EntryProperties::Kind::file:
            ++files;
            break;
        case EntryProperties::Kind::folder:
            ++folders;
            break;
        case EntryProperties::Kind::link:
            ++links;
            break;
        case EntryProperties::Kind::other:
            ++others;
            break;
        }
    }
    QStringList parts;
    if (files)
        parts << Counts::of(files, QStringLiteral("archivo"), QStringLiteral("archivos"));
    if (folders)
        parts << Counts::of(folders, QStringLiteral("carpeta"), QStringLiteral("carpetas"));
    if (links)
        parts << Counts::of(links, QStringLiteral("enlace"), QStringLiteral("enlaces"));
    if (others)
        parts << Counts::of(others, QStringLiteral("otro"), QStringLiteral("otros"));
    return parts.join(QStringLiteral(", "));
}

// "ana (1000)", the number alone where the server gives no name, "Varios" where they differ.
QString ownerText(const QList<EntryProperties> &entries, bool group)
{
    // The id decides whether there is anything to show: without one the result is a dash, even if
    // a name came along. The result is never empty, which the loop below relies on.
    const auto one = [group](const EntryProperties &entry) {
        const std::optional<quint32> id = group ? entry.group : entry.owner;
        const QString &name = group ? entry.groupName : entry.ownerName;
        if (!id)
            return QStringLiteral("—");
        if (name.isEmpty())
            return QString::number(*id);
        return QStringLiteral("%1 (%2)").arg(RemoteName::displayed(name)).arg(*id);
    };
    QString shared;
    for (const EntryProperties &entry : entries) {
        const QString text = one(entry);
        // An empty `shared` means no entry has been seen yet. The comparison is on the finished
        // text, so "ana (1000)" and a bare "1000" count as different, as do an owner and a missing
        // one.
        if (!shared.isEmpty() && text != shared)
            return QStringLiteral("Varios");
        shared = text;
    }
    return shared.isEmpty() ? QStringLiteral("—") : shared;
}

// Plain text matters because the values include names that come from the server: markup in a file
// name is shown as typed, not rendered. Mouse selection lets the user copy a path or an owner.
QLabel *valueLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(true);
    return label;
}

} // namespace

// Entries may be one or many, and several rows read differently for each case. Everything that
// depends on the server's answer starts as a placeholder, hidden or disabled, and the request for
// it goes out last, once all widgets and connections exist.
PropertiesDialog::PropertiesDialog(TabModel &model, QList<RemoteItem> entries, QWidget *parent)
    : QDialog(parent), m_model(model), m_entries(std::move(entries)), m_form(new QFormLayout),
      m_grid(new PermissionGrid), m_linksNote(new QLabel),
      m_contents(new QCheckBox(QStringLiteral("Aplicar también a su contenido"))),
      m_contentKinds(new QComboBox), m_progress(new QProgressBar), m_status(new QLabel),
      m_failures(new QListWidget), m_cancel(new QPushButton(QStringLiteral("Cancelar"))),
      m_close(new QPushButton(QStringLiteral("Cerrar"))),
      m_apply(new QPushButton(QStringLiteral("Aplicar")))
{
    setObjectName(QStringLiteral("propertiesDialog"));
    setWindowTitle(
        m_entries.size() == 1
            ? QStringLiteral("Propiedades de %1").arg(RemoteName::displayed(m_entries.first().name))
            : QStringLiteral("Propiedades de %1 elementos")
                  .arg(Counts::grouped(quint64(m_entries.size()))));
    setAccessibleName(windowTitle());
    setWindowModality(Qt::WindowModal);
    // The dialog deletes itself when closed, so it has to be created with `new` and callers should
    // not keep a bare pointer to it.
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumWidth(460);

    m_name = addRow("propertiesName", QStringLiteral("Nombre:"));
    m_folder = addRow("propertiesFolder", QStringLiteral("Carpeta:"));
    m_type = addRow("propertiesType", QStringLiteral("Tipo:"));
    m_target = addRow("propertiesTarget", QStringLiteral("Destino:"));
    m_size = valueLabel(this);
    m_size->setObjectName(QStringLiteral("propertiesSize"));
    m_measure = new QPushButton(QStringLiteral("Calcular"), this);
    m_measure->setObjectName(QStringLiteral("measureButton"));
    m_measure->setAccessibleName(QStringLiteral("Calcular el tamaño"));
    // Push buttons in a QDialog are auto-default unless told otherwise and would take over Enter
    // when focused. Turning this off here and on the buttons below keeps "Aplicar" as the default.
    m_measure->setAutoDefault(false);
    auto *sizeRow = new QHBoxLayout;
    sizeRow->addWidget(m_size, 1);
    sizeRow->addWidget(m_measure);
    auto *sizeLabel = new QLabel(QStringLiteral("Tamaño:"), this);
    sizeLabel->setBuddy(m_measure);
    m_form->addRow(sizeLabel, sizeRow);
    m_date = addRow("propertiesDate", QStringLiteral("Modificado:"));
    m_owner = addRow("propertiesOwner", QStringLiteral("Propietario:"));
    m_group = addRow("propertiesGroup", QStringLiteral("Grupo:"));
    m_name->setText(m_entries.size() == 1
                        ? RemoteName::displayed(m_entries.first().name)
                        : Counts::of(quint64(m_entries.size()), QStringLiteral("elemento"),
                                     QStringLiteral("elementos")));
    // The folder is read from the first entry alone, so the row is right only if all entries share
    // one parent.
    m_folder->setText(m_entries.isEmpty()
                          ? QString()
                          : RemoteName::displayed(RemotePath::parentOf(m_entries.first().path())));
    for (QLabel *pending : {m_type, m_size, m_date, m_owner, m_group})
        pending->setText(QStringLiteral("Cargando…"));
    // Hidden until the description shows that the selection is a single link.
    m_form->setRowVisible(m_target, false);

    auto *permissions = new QGroupBox(QStringLiteral("Permisos"), this);
    permissions->setObjectName(QStringLiteral("permissionsBox"));
    m_permissionsBox = permissions;
    m_linksNote->setObjectName(QStringLiteral("linksNote"));
    m_linksNote->setWordWrap(true);
    m_linksNote->setForegroundRole(QPalette::PlaceholderText);
    m_linksNote->hide();
    m_contents->setObjectName(QStringLiteral("applyToContents"));
    m_contents->setAccessibleName(m_contents->text());
    m_contentKinds->setObjectName(QStringLiteral("contentKinds"));
    m_contentKinds->setAccessibleName(QStringLiteral("A qué parte del contenido"));
    // The order is part of the logic: apply() casts the current index straight to
    // PermissionChange::Contents, so these items must stay in step with that enumeration.
    m_contentKinds->addItems({QStringLiteral("archivos y carpetas"),
                              QStringLiteral("solo archivos"), QStringLiteral("solo carpetas")});
    m_contentKinds->setEnabled(false);
    auto *contentsRow = new QHBoxLayout;
    contentsRow->addWidget(m_contents);
    contentsRow->addWidget(m_contentKinds);
    contentsRow->addStretch();
    auto *permissionsLayout = new QVBoxLayout(permissions);
    permissionsLayout->addWidget(m_grid);
    permissionsLayout->addWidget(m_linksNote);
    permissionsLayout->addLayout(contentsRow);
    // Disabling the box disables the grid and the contents controls inside it. showPermissions()
    // enables it once some entry reports its permissions.
    m_permissionsBox->setEnabled(false);

    m_progress->setObjectName(QStringLiteral("propertiesProgress"));
    m_progress->setAccessibleName(QStringLiteral("Progreso"));
    // An empty range makes the bar a busy indicator, as the total amount of work is not known.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->hide();
    m_status->setObjectName(QStringLiteral("propertiesStatus"));
    m_status->hide();
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    m_failures->setObjectName(QStringLiteral("permissionFailures"));
    m_failures->setAccessibleName(QStringLiteral("Elementos que no se pudieron cambiar"));
    m_failures->setMaximumHeight(120);
    m_failures->hide();

    for (QPushButton *button : {m_cancel, m_close, m_apply}) {
        button->setParent(this);
        button->setAccessibleName(button->text());
        button->setAutoDefault(false);
    }
    m_cancel->setObjectName(QStringLiteral("cancelJobButton"));
    m_cancel->hide();
    m_close->setObjectName(QStringLiteral("closeButton"));
    m_apply->setObjectName(QStringLiteral("applyButton"));
    m_apply->setDefault(true);
    m_apply->setEnabled(false);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_cancel);
    buttons->addStretch();
    buttons->addWidget(m_close);
    buttons->addWidget(m_apply);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 22, 22, 22);
    layout->setSpacing(14);
    layout->addLayout(m_form);
    layout->addWidget(permissions);
    layout->addWidget(m_progress);
    layout->addWidget(m_status);
    layout->addWidget(m_failures);
    layout->addLayout(buttons);

    // Tab goes down the dialog as it reads: the size, the permissions, what they apply to, then
    // the buttons.
    QList<QWidget *> order{m_measure};
    order += m_grid->fieldsInOrder();
    order += {m_contents, m_contentKinds, m_cancel, m_close, m_apply};
    // setTabOrder links just two widgets, so the chain is built pair by pair: the measure button
    // to the first grid field, that field to the next, and so on to "Aplicar".
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order.at(i - 1), order.at(i));

    connect(m_grid, &PermissionGrid::changed, this, &PropertiesDialog::updateApply);
    connect(m_contents, &QCheckBox::toggled, this, [this](bool on) {
        m_contentKinds->setEnabled(on);
        updateApply();
    });
    connect(m_measure, &QPushButton::clicked, this, &PropertiesDialog::measure);
    connect(m_apply, &QPushButton::clicked, this, &PropertiesDialog::apply);
    connect(m_close, &QPushButton::clicked, this, &PropertiesDialog::reject);
    // This only asks the job to stop. The controls go back to idle when the job's continuation
    // runs and calls setRunning(false).
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (m_job)
            m_job->cancel();
    });

    m_measure->setEnabled(false);
    m_model.describeEntries(m_entries).then(
        this, [this](const Outcome<QList<EntryProperties>> &described) {
            if (!described) {
                // The same rows that were given "Cargando…" above. m_loaded stays false on this
                // path, so "Aplicar" stays disabled, and so does the measure button.
                for (QLabel *pending : {m_type, m_size, m_date, m_owner, m_group})
                    pending->setText(QStringLiteral("—"));
                setStatus(described.error().description());
                return;
            }
            showDescribed(described.value());
        });
}

// The token is shared with the model's job, so cancelling it here reaches work that outlives the
// dialog. reject() does not close while a job runs, so this covers destruction by other routes,
// such as the parent being deleted.
PropertiesDialog::~PropertiesDialog()
{
    // A count or a change nobody will see stops.
    if (m_job)
        m_job->cancel();
}

QLabel *PropertiesDialog::addRow(const char *objectName, const QString &label)
{
    QLabel *value = valueLabel(this);
    value->setObjectName(QString::fromLatin1(objectName));
    auto *name = new QLabel(label, this);
    name->setBuddy(value);
    m_form->addRow(name, value);
    return value;
}

// Fills the rows from a successful description. m_loaded and m_hasFolders must be set before
// showPermissions(), which reads the second directly and reaches both through updateApply().
void PropertiesDialog::showDescribed(const QList<EntryProperties> &described)
{
    m_loaded = true;
    const bool single = described.size() == 1;
    m_type->setText(single ? kindText(described.first()) : kindsText(described));
    if (single && described.first().kind == EntryProperties::Kind::link) {
        m_target->setText(RemoteName::displayed(described.first().linkTarget));
        m_form->setRowVisible(m_target, true);
    }
    m_hasFolders = std::any_of(described.cbegin(), described.cend(), [](const auto &entry) {
        return entry.kind == EntryProperties::Kind::folder;
    });
    // Tests whether a size is present, not its value, so a file of zero bytes still counts as
    // sized. Several files together do not: their total comes from measure().
    const bool sized =
        single && described.first().kind == EntryProperties::Kind::file && described.first().size;
    if (sized) {
        const quint64 bytes = *described.first().size;
        const QString exact = Counts::of(bytes, QStringLiteral("byte"), QStringLiteral("bytes"));
        const QString rounded = FileTableModel::bytesText(bytes);
        // When the rounded text is the same as the exact one, it is shown once instead of repeated
        // in brackets.
        m_size->setText(rounded == exact ? exact : QStringLiteral("%1 (%2)").arg(rounded, exact));
    } else {
        m_size->setText(QStringLiteral("—"));
    }
    // Files alone have their size in the listing; folders are counted on demand.
    m_measure->setVisible(!sized);
    m_measure->setEnabled(!sized);
    // One date makes sense only for one entry. For several, or when the server gave none, the row
    // is hidden instead of showing a dash.
    if (single && described.first().modificationDate)
        m_date->setText(QLocale().toString(described.first().modificationDate->toLocalTime(),
                                           QLocale::LongFormat));
    else
        m_form->setRowVisible(m_date, false);
    m_owner->setText(ownerText(described, false));
    m_group->setText(ownerText(described, true));
    showPermissions(described);
    adjustSize();
}

// Reduces the permissions of all entries to one grid state: bits on which they agree are decided,
// and the others are left undecided. Links and entries without permissions take no part. The
// result is kept as the baseline that updateApply() compares against.
void PropertiesDialog::showPermissions(const QList<EntryProperties> &described)
{
    // Starting from 0777 leaves the first AND unchanged and limits the result to the nine read,
    // write and execute bits.
    quint32 all = 0777; // bits every entry has
    quint32 any = 0;    // bits some entry has
    bool some = false;
    bool links = false;
    for (const EntryProperties &entry : described) {
        if (entry.kind == EntryProperties::Kind::link) {
            links = true;
            continue;
        }
        if (!entry.permissions)
            continue;
        some = true;
        all &= *entry.permissions;
        any |= *entry.permissions;
    }
    if (links) {
        m_linksNote->setText(some ? QStringLiteral("Los enlaces se dejan como están: sus permisos "
                                                   "son los de aquello a lo que apuntan.")
                                  : QStringLiteral("Un enlace no tiene permisos propios: son los "
                                                   "de aquello a lo que apunta."));
        m_linksNote->show();
    }
    m_contents->setVisible(m_hasFolders);
    m_contentKinds->setVisible(m_hasFolders);
    // With no permissions to show, the box is not enabled here and the baseline stays at zero. The
    // links note and the contents controls have already been set by then.
    if (!some)
        return;
    // The XOR gives the bits that some entries have and others lack. For 0644 and 0755, `all` is
    // 0644 and `any` is 0755, so they differ in 0111, the decided bits are 0666 and the shown bits
    // 0644. Masking with 0777 also drops any higher bits collected in `any`.
    m_shownDecided = 0777 & ~(all ^ any);
    m_shownBits = all & m_shownDecided;
    m_grid->setPermissions(m_shownBits, m_shownDecided);
    // Must come before setFocus(), since a disabled widget cannot take the focus.
    m_permissionsBox->setEnabled(true);
    m_grid->fieldsInOrder().first()->setFocus();
    updateApply();
}

void PropertiesDialog::updateApply()
{
    // Bits alone are not enough to detect an edit. In the 0644 and 0755 case, deciding 0100 as off
    // leaves the bits at 0644 but moves the decided mask from 0666 to 0766. Ticking the contents
    // box counts too, because it extends unchanged permissions to more entries.
    const bool changed = m_grid->decided() != m_shownDecided || m_grid->bits() != m_shownBits ||
                         (m_contents->isChecked() && m_hasFolders);
    m_apply->setEnabled(m_loaded && !m_job && m_permissionsBox->isEnabled() && changed);
}

// Switches the controls between idle and busy. Callers set m_job before passing true, and must
// take what they need from it before passing false, which releases it.
void PropertiesDialog::setRunning(bool running)
{
    m_progress->setVisible(running);
    m_cancel->setVisible(running);
    m_cancel->setEnabled(running);
    m_permissionsBox->setEnabled(!running);
    // The button is hidden for a single file whose size is known, and is then left as it is.
    if (m_measure->isVisible())
        m_measure->setEnabled(!running);
    if (running) {
        // Failures from an earlier run are cleared at the start of a job, not at its end, so
        // finishApply() can add to an empty list.
        m_failures->clear();
        m_failures->hide();
        // The control that started the job has just been disabled, so the focus moves to the one
        // action that still applies.
        m_cancel->setFocus();
    } else {
        m_job.reset();
    }
    // Has to follow the reset above, because "Aplicar" stays disabled while m_job is set.
    updateApply();
}

void PropertiesDialog::measure()
{
    if (m_job)
        return;
    m_job = std::make_shared<TransferCancel>();
    setRunning(true);
    m_size->setText(QStringLiteral("Calculando…"));
    setStatus({});
    m_model.measureEntries(m_entries, m_job)
        .then(this, [this](const Outcome<FolderSize> &measured) {
            // Read before setRunning(false), which resets m_job. It lets a stop the user asked for
            // show "Cálculo detenido." instead of the error's own description.
            const bool stopped = m_job && m_job->isCancelled();
            setRunning(false);
            if (measured) {
                m_size->setText(QStringLiteral("%1 · %2").arg(
                    Counts::of(measured.value().files, QStringLiteral("archivo"),
                               QStringLiteral("archivos")),
                    FileTableModel::bytesText(measured.value().bytes)));
            } else {
                m_size->setText(QStringLiteral("—"));
                setStatus(stopped ? QStringLiteral("Cálculo detenido.")
                                  : measured.error().description());
            }
            // "Cancelar" held the focus and is now hidden, so the focus returns to the button that
            // started the count.
            m_measure->setFocus();
        });
}

void PropertiesDialog::apply()
{
    if (m_job || !m_apply->isEnabled())
        return;
    PermissionChange change;
    // Bits still undecided are left out of the mask, so the change does not present a value for
    // permissions on which the entries differ.
    change.mask = m_grid->decided();
    change.bits = m_grid->bits();
    change.includeContents = m_hasFolders && m_contents->isChecked();
    change.contents = PermissionChange::Contents(m_contentKinds->currentIndex());
    m_job = std::make_shared<TransferCancel>();
    // Lets the progress callback write to the status line. finishApply() clears it, so a late
    // progress call cannot overwrite the final result.
    m_applying = true;
    setRunning(true);
    setStatus(QStringLiteral("Aplicando los permisos…"));
    // The progress callback is not tied to the dialog the way the continuation is through its
    // `this` context, so it checks this pointer before touching anything.
    QPointer<PropertiesDialog> self(this);
    m_model
        .applyPermissions(m_entries, change, m_job,
                          [self](quint64 seen) {
                              if (self && self->m_applying)
                                  self->setStatus(
                                      QStringLiteral("Aplicando los permisos… %1")
                                          .arg(Counts::of(seen, QStringLiteral("elemento visto"),
                                                          QStringLiteral("elementos vistos"))));
                          })
        .then(this, [this](const Outcome<PermissionReport> &report) { finishApply(report); });
}

void PropertiesDialog::finishApply(const Outcome<PermissionReport> &outcome)
{
    m_applying = false;
    setRunning(false);
    // Leaving before the baseline is updated keeps the user's edits counted as pending, so
    // "Aplicar" becomes available again for another try.
    if (!outcome) {
        setStatus(outcome.error().description());
        return;
    }
    const PermissionReport &report = outcome.value();
    const QString applied = QStringLiteral("Permisos aplicados a %1.")
                                .arg(Counts::of(report.changed, QStringLiteral("elemento"),
                                                QStringLiteral("elementos")));
    // A cancelled run still reports how many entries it had changed by then, so the count is shown
    // in both cases.
    QString text = report.cancelled ? QStringLiteral("Cancelado. ") + applied : applied;
    if (!report.failures.isEmpty()) {
        text += QStringLiteral(" No se pudieron cambiar %1:")
                    .arg(Counts::of(quint64(report.failures.size()), QStringLiteral("elemento"),
                                    QStringLiteral("elementos")));
        for (const auto &[path, reason] : report.failures)
            m_failures->addItem(QStringLiteral("%1: %2").arg(RemoteName::displayed(path), reason));
        m_failures->show();
    }
    setStatus(text);
    // What was applied is what the dialog shows now.
    m_shownDecided = m_grid->decided();
    m_shownBits = m_grid->bits();
    // Without this the ticked box would still count as a change and keep "Aplicar" enabled. The
    // explicit updateApply() below is needed because an already clear box emits no signal.
    m_contents->setChecked(false);
    updateApply();
    // With the new baseline equal to the grid, "Aplicar" is disabled, which leaves closing as the
    // natural next step.
    m_close->setFocus();
}

void PropertiesDialog::setStatus(const QString &text)
{
    // An empty text hides the label, so an unused status line takes no room in the layout.
    m_status->setText(text);
    m_status->setVisible(!text.isEmpty());
}

// While a job runs, the first call cancels it and keeps the dialog open. m_job is cleared once the
// continuation has run, and a later call then closes it. The "Cerrar" button comes through here
// too.
void PropertiesDialog::reject()
{
    if (m_job) {
        m_job->cancel();
        return;
    }
    QDialog::reject();
}
