/*
 * Runs a comparison and lets the user trim its result before it is queued. compare() hands the
 * reading to the tab's model, and the answer goes through showOutcome() either to showMessage(),
 * for a failure or an empty plan, or to the two tables filled by showPlan(). Both table models and
 * the dialog share one SyncPlan, so a box changed in either table is what updateSummary(),
 * deletionQuestion() and apply() read. synchronize() puts the question about deletions in between
 * when there are any. One cancel token serves the dialog for its whole life.
 */
#include "SyncPreviewDialog.h"

#include "Models/Counts.h"
#include "Services/ServiceError.h"
#include "Services/TransferCancel.h"
#include "Stores/TabModel.h"
#include "SyncChoiceDelegate.h"
#include "SyncPreviewModel.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QStringListModel>
#include <QTableView>
#include <QVBoxLayout>

namespace {

// Indexes into m_pages: the values must follow the order in which the constructor adds the pages.
enum Page { busyPage, rowsPage, messagePage };

// Plain text, because these labels carry paths and error descriptions, whose characters have to
// show as they are and not be taken for markup.
QLabel *plainLabel(const char *objectName, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(objectName));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// Buttons in a dialog are auto-default in Qt, so the focused one would take Enter. That is turned
// off here, and the setDefault() calls of each state decide alone.
QPushButton *button(const char *objectName, const QString &text, QWidget *parent)
{
    auto *pushed = new QPushButton(text, parent);
    pushed->setObjectName(QString::fromLatin1(objectName));
    pushed->setAccessibleName(text);
    pushed->setAutoDefault(false);
    return pushed;
}

// Counts by effective(), not by kind, so a deletion the user has left out adds nothing. Each
// comparison gives 0 or 1, and an action without an effective kind matches neither side. The
// server's count comes first.
std::pair<qsizetype, qsizetype> deletions(const SyncPlan &plan)
{
    qsizetype remote = 0;
    qsizetype local = 0;
    for (const SyncAction &action : plan.actions) {
        const std::optional<SyncAction::Kind> kind = action.effective();
        remote += kind == SyncAction::Kind::deleteRemote;
        local += kind == SyncAction::Kind::deleteLocal;
    }
    return {remote, local};
}

} // namespace

// The tables are made inside the initializer list, while members declared after them are still
// unset, so makeTable() may use only the QDialog base and what it creates itself.
SyncPreviewDialog::SyncPreviewDialog(TabModel &model, const SyncPair &pair, QWidget *parent)
    : QDialog(parent), m_model(model), m_pair(pair), m_cancel(std::make_shared<TransferCancel>()),
      m_pages(new QStackedWidget(this)), m_progress(plainLabel("syncProgressText", this)),
      m_busy(new QProgressBar(this)),
      m_changes(makeTable("syncChangesTable", QStringLiteral("Cambios"))),
      m_deletionsTitle(plainLabel("syncDeletionsTitle", this)),
      m_deletions(makeTable("syncDeletionsTable", QStringLiteral("Para borrar"))),
      m_detail(plainLabel("syncRowDetail", this)), m_summary(plainLabel("syncSummary", this)),
      m_skippedButton(button("syncSkippedButton", QString(), this)), m_skipped(new QListView(this)),
      m_message(plainLabel("syncMessage", this)),
      m_cancelButton(button("syncPreviewCancelButton", QStringLiteral("Cancelar"), this)),
      m_apply(button("syncApplyButton", QStringLiteral("Sincronizar"), this)),
      m_close(button("syncCloseButton", QStringLiteral("Cerrar"), this))
{
    setObjectName(QStringLiteral("syncPreviewDialog"));
    setWindowTitle(QStringLiteral("Sincronizar"));
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);
    resize(860, 520);

    auto *title = plainLabel("syncPreviewTitle", this);
    title->setText(pair.title());
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);

    auto *busy = new QWidget(m_pages);
    auto *busyLayout = new QVBoxLayout(busy);
    m_busy->setObjectName(QStringLiteral("syncBusyBar"));
    m_busy->setAccessibleName(QStringLiteral("Comparando"));
    // An empty range turns the bar into a moving busy indicator, as no total is given to measure
    // against.
    m_busy->setRange(0, 0);
    m_busy->setTextVisible(false);
    busyLayout->addStretch();
    busyLayout->addWidget(m_progress);
    busyLayout->addWidget(m_busy);
    busyLayout->addStretch();

    auto *rows = new QWidget(m_pages);
    auto *rowsLayout = new QVBoxLayout(rows);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    auto *deletionsBox = new QWidget(rows);
    auto *deletionsLayout = new QVBoxLayout(deletionsBox);
    deletionsLayout->setContentsMargins(0, 0, 0, 0);
    QFont heading = m_deletionsTitle->font();
    heading.setBold(true);
    m_deletionsTitle->setFont(heading);
    m_deletionsTitle->setBuddy(m_deletions);
    // The layout makes the box the parent of title and table; showPlan() relies on that to hide
    // both at once.
    deletionsLayout->addWidget(m_deletionsTitle);
    deletionsLayout->addWidget(m_deletions);
    auto *split = new QSplitter(Qt::Vertical, rows);
    split->setObjectName(QStringLiteral("syncPreviewSplit"));
    split->setChildrenCollapsible(false);
    split->addWidget(m_changes);
    split->addWidget(deletionsBox);
    // Extra height is shared 3 to 1: of 100 pixels gained, the changes get about 75 and the
    // deletions 25.
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);
    m_skippedButton->setFlat(true);
    m_skipped->setObjectName(QStringLiteral("syncSkippedList"));
    m_skipped->setAccessibleName(QStringLiteral("Elementos omitidos"));
    m_skipped->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_skipped->setUniformItemSizes(true);
    m_skipped->setMaximumHeight(120);
    m_skipped->hide();
    auto *skippedRow = new QHBoxLayout;
    skippedRow->addWidget(m_skippedButton);
    skippedRow->addStretch();
    rowsLayout->addWidget(split, 1);
    rowsLayout->addWidget(m_detail);
    rowsLayout->addLayout(skippedRow);
    rowsLayout->addWidget(m_skipped);
    rowsLayout->addWidget(m_summary);

    auto *message = new QWidget(m_pages);
    auto *messageLayout = new QVBoxLayout(message);
    m_message->setAlignment(Qt::AlignCenter);
    messageLayout->addStretch();
    messageLayout->addWidget(m_message);
    messageLayout->addStretch();

    m_pages->addWidget(busy);
    m_pages->addWidget(rows);
    m_pages->addWidget(message);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_close);
    buttons->addWidget(m_apply);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 18, 18, 18);
    layout->setSpacing(12);
    layout->addWidget(title);
    layout->addWidget(m_pages, 1);
    layout->addLayout(buttons);

    // Cancelar and Cerrar both end in reject(), which stops the reading only if a comparison is
    // under way; with the rows on view it simply closes.
    connect(m_cancelButton, &QPushButton::clicked, this, &SyncPreviewDialog::reject);
    connect(m_close, &QPushButton::clicked, this, &SyncPreviewDialog::reject);
    connect(m_apply, &QPushButton::clicked, this, &SyncPreviewDialog::synchronize);
    connect(m_skippedButton, &QPushButton::clicked, this,
            [this] { m_skipped->setVisible(!m_skipped->isVisible()); });

    // What shows between open() and the first step reported: SyncFlow opens the dialog before it
    // calls compare().
    m_pages->setCurrentIndex(busyPage);
    m_progress->setText(QStringLiteral("Preparando la comparación…"));
    m_apply->hide();
    m_close->hide();
}

// Reached too when the parent window takes the dialog down with it, a path on which reject() does
// not run.
SyncPreviewDialog::~SyncPreviewDialog()
{
    // A comparison still reading stops: nobody is left to show it.
    m_cancel->cancel();
}

QTableView *SyncPreviewDialog::makeTable(const char *objectName, const QString &accessibleName)
{
    auto *table = new QTableView(this);
    table->setObjectName(QString::fromLatin1(objectName));
    table->setAccessibleName(accessibleName);
    // selectedRows() reports only rows selected across all their columns, so toggleSelected() and
    // openRowMenu() depend on whole-row selection.
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                           QAbstractItemView::EditKeyPressed);
    // Tab moves on to the next control instead of walking through the cells.
    table->setTabKeyNavigation(false);
    table->setWordWrap(false);
    table->setShowGrid(false);
    table->setAlternatingRowColors(true);
    table->setTextElideMode(Qt::ElideMiddle);
    // A view does not take ownership of its delegate, so the table is made its parent.
    table->setItemDelegateForColumn(SyncPreviewModel::ActionColumn, new SyncChoiceDelegate(table));
    // Fixed heights and no measuring of contents: 100,000 rows are laid out at once.
    table->verticalHeader()->hide();
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 8);
    table->horizontalHeader()->setObjectName(QString::fromLatin1(objectName) +
                                             QStringLiteral("Header"));
    table->horizontalHeader()->setAccessibleName(QStringLiteral("Columnas"));
    table->horizontalHeader()->setHighlightSections(false);
    table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(table, &QWidget::customContextMenuRequested, this,
            [this, table](QPoint at) { openRowMenu(table, at); });
    // The filter gets the keys before the table does, which is how Space reaches toggleSelected().
    table->installEventFilter(this);
    return table;
}

void SyncPreviewDialog::compare()
{
    // Set before the request goes out, since reject() cancels only while this is true.
    m_comparing = true;
    m_pages->setCurrentIndex(busyPage);
    m_cancelButton->show();
    m_cancelButton->setDefault(true);
    // The progress callback is handed over and could be called after the dialog has gone, hence
    // the guarded pointer. It writes to a label, so it has to run on the GUI thread.
    QPointer<SyncPreviewDialog> self(this);
    m_model
        .compareSync(m_pair, m_cancel,
                     [self](const QString &step) {
                         if (self)
                             self->m_progress->setText(step);
                     })
        .then(this, [this](const Outcome<SyncPlan> &outcome) {
            m_comparing = false;
            showOutcome(outcome);
        });
}

// Clears m_comparing itself as well, being public: an outcome can also be given to it without
// going through compare().
void SyncPreviewDialog::showOutcome(const Outcome<SyncPlan> &outcome)
{
    m_comparing = false;
    if (!outcome) {
        // A cancelled comparison is no error to report, so the dialog closes without a message.
        // The base reject() is enough, as there is nothing left to cancel.
        if (outcome.error() == ServiceError::cancelled())
            return void(QDialog::reject());
        return showMessage(
            QStringLiteral("No se pudo comparar: %1").arg(outcome.error().description()));
    }
    showPlan(outcome.value());
}

// Nothing can be applied from this page, so Cerrar replaces the other two buttons and takes both
// Enter and the focus.
void SyncPreviewDialog::showMessage(const QString &text)
{
    m_message->setText(text);
    m_pages->setCurrentIndex(messagePage);
    m_cancelButton->hide();
    m_apply->hide();
    m_close->show();
    m_close->setDefault(true);
    m_close->setFocus();
}

void SyncPreviewDialog::showPlan(const SyncPlan &plan)
{
    // One copy shared with both models: their edits land in the plan that apply() hands on, while
    // the caller's plan stays as it was.
    m_plan = std::make_shared<SyncPlan>(plan);
    if (m_plan->actions.isEmpty()) {
        showMessage(QStringLiteral("Las dos carpetas son iguales."));
    } else {
        // The page changes first because isVisible(), used below to choose the focus, is true only
        // when the parents are shown too.
        m_pages->setCurrentIndex(rowsPage);
        m_cancelButton->show();
        m_close->hide();
        m_apply->show();
        m_apply->setDefault(true);
        showRows(m_changes, new SyncPreviewModel(m_plan, SyncPreviewModel::Rows::changes, this));
        auto *deleting = new SyncPreviewModel(m_plan, SyncPreviewModel::Rows::deletions, this);
        showRows(m_deletions, deleting);
        // The title counts rows, ticked or not, and does not follow later choices; the number that
        // would really go is worked out by deletionQuestion().
        m_deletionsTitle->setText(QStringLiteral("Para borrar: ") +
                                  Counts::of(quint64(deleting->rowCount()),
                                             QStringLiteral("elemento"),
                                             QStringLiteral("elementos")));
        // The parent is the box with both the title and the table. As there is at least one
        // action, and each belongs to exactly one of the two models, one table or the other stays
        // on view.
        m_deletions->parentWidget()->setVisible(deleting->rowCount() > 0);
        m_changes->setVisible(m_changes->model()->rowCount() > 0);
        (m_changes->isVisible() ? m_changes : m_deletions)->setFocus();
        updateSummary();
    }
    // A plan with nothing to do may still have left things out: they are told either way.
    const qsizetype skipped = m_plan->skipped.size();
    m_skippedButton->setText(Counts::of(quint64(skipped), QStringLiteral("elemento omitido…"),
                                        QStringLiteral("elementos omitidos…")));
    m_skippedButton->setAccessibleName(m_skippedButton->text());
    m_skippedButton->setVisible(skipped > 0);
    m_skipped->setModel(new QStringListModel(m_plan->skipped, m_skipped));
    // chopped(1) drops the ellipsis, which promises a list to open: with one entry skipped, the
    // line added below the message is "1 elemento omitido."
    if (m_plan->actions.isEmpty() && skipped > 0) {
        // The message page has no room for the list: its button goes there.
        m_message->setText(m_message->text() + u'\n' + m_skippedButton->text().chopped(1) + u'.');
        // At most 20 entries go into the tooltip: with 35 skipped, 15 are told by the count alone.
        m_message->setToolTip(m_plan->skipped.mid(0, 20).join(u'\n'));
    }
}

// setModel() has to come before the sizing and the connections: the columns and the new selection
// model exist only after it.
void SyncPreviewDialog::showRows(QTableView *table, SyncPreviewModel *rows)
{
    QAbstractItemModel *old = table->model();
    table->setModel(rows);
    // The table does not own its model, so the earlier one is deleted here, once it is no longer
    // in use. On the first call it is null, and deleting null does nothing.
    delete old;
    QHeaderView *columns = table->horizontalHeader();
    // The path takes the width left over. Sizes and dates get their title plus 24 pixels, but at
    // least 110: a title of 70 gives 94 and so 110, one of 130 gives 154.
    columns->setSectionResizeMode(SyncPreviewModel::PathColumn, QHeaderView::Stretch);
    columns->resizeSection(SyncPreviewModel::ActionColumn, 190);
    // As wide as their titles, which are longer than what the cells hold.
    for (int column : {SyncPreviewModel::LocalSizeColumn, SyncPreviewModel::LocalDateColumn,
                       SyncPreviewModel::RemoteSizeColumn, SyncPreviewModel::RemoteDateColumn})
        columns->resizeSection(
            column,
            std::max(110,
                     columns->fontMetrics().horizontalAdvance(
                         rows->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString()) +
                         24));
    connect(rows, &SyncPreviewModel::choicesChanged, this, &SyncPreviewDialog::updateSummary);
    connect(table->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &SyncPreviewDialog::showDetail);
}

void SyncPreviewDialog::updateSummary()
{
    // The summary counts conflicts still to be settled too: they are left out until they are.
    m_summary->setText(m_plan->summary());
    // An optional counts as true when it holds a kind, so one action with something to do is
    // enough to enable the button, and a plan of nothing but unsettled conflicts keeps it
    // disabled.
    const bool anything = std::any_of(m_plan->actions.cbegin(), m_plan->actions.cend(),
                                      [](const SyncAction &a) { return a.effective(); });
    m_apply->setEnabled(anything);
}

// Both tables share this line, so it follows whichever current row changed last. An invalid index
// or an empty reason clears it.
void SyncPreviewDialog::showDetail(const QModelIndex &index)
{
    const auto *rows =
        index.isValid() ? qobject_cast<const SyncPreviewModel *>(index.model()) : nullptr;
    const SyncAction *action = rows ? &rows->actionAt(index.row()) : nullptr;
    m_detail->setText(action && !action->reason.isEmpty()
                          ? action->path + QStringLiteral(": ") + action->reason
                          : QString());
}

// The selected rows all get one state, the opposite of the current row's, instead of each flipping
// its own. With three rows selected, the current one ticked and the others not, all three end
// unticked.
void SyncPreviewDialog::toggleSelected(QTableView *table)
{
    auto *rows = qobject_cast<SyncPreviewModel *>(table->model());
    const QModelIndex current = table->currentIndex();
    if (!rows || !current.isValid())
        return;
    const QModelIndex box = rows->index(current.row(), SyncPreviewModel::ActionColumn);
    const bool include = box.data(Qt::CheckStateRole).toInt() != Qt::Checked;
    // setData() refuses to tick a conflict, so conflicts in a mixed selection stay as they are
    // when the rest is ticked.
    for (const QModelIndex &row :
         table->selectionModel()->selectedRows(SyncPreviewModel::ActionColumn))
        rows->setData(row, include ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
}

void SyncPreviewDialog::openRowMenu(QTableView *table, QPoint at)
{
    auto *rows = qobject_cast<SyncPreviewModel *>(table->model());
    if (!rows)
        return;
    // The row numbers are copied because the actions fire after this function has returned, when
    // the selection may be another.
    QList<int> chosen;
    for (const QModelIndex &row : table->selectionModel()->selectedRows())
        chosen << row.row();
    if (chosen.isEmpty())
        return;
    const bool conflicts = std::any_of(chosen.cbegin(), chosen.cend(), [rows](int row) {
        return rows->actionAt(row).kind == SyncAction::Kind::conflict;
    });
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("syncRowMenu"));
    menu->setAccessibleName(QStringLiteral("Acciones de la fila"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // By the rules of setData(), Incluir does nothing to a conflict and Dejar fuera takes back the
    // side chosen for it.
    const auto setBoxes = [rows, chosen](bool include) {
        for (int row : chosen)
            rows->setData(rows->index(row, SyncPreviewModel::ActionColumn),
                          include ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
    };
    QAction *include = menu->addAction(QStringLiteral("Incluir"));
    include->setObjectName(QStringLiteral("syncIncludeAction"));
    connect(include, &QAction::triggered, this, [setBoxes] { setBoxes(true); });
    QAction *leaveOut = menu->addAction(QStringLiteral("Dejar fuera"));
    leaveOut->setObjectName(QStringLiteral("syncLeaveOutAction"));
    connect(leaveOut, &QAction::triggered, this, [setBoxes] { setBoxes(false); });
    // One conflict in the selection is enough to offer these; settle() passes over the other rows.
    if (conflicts) {
        menu->addSeparator();
        for (const auto choice : {SyncPreviewModel::uploadChoice, SyncPreviewModel::downloadChoice,
                                  SyncPreviewModel::skipChoice}) {
            QAction *settle = menu->addAction(
                QStringLiteral("Conflictos: %1").arg(SyncPreviewModel::choiceText(choice)));
            settle->setObjectName(QStringLiteral("syncSettle%1Action").arg(int(choice)));
            connect(settle, &QAction::triggered, this,
                    [rows, chosen, choice] { rows->settle(chosen, choice); });
        }
    }
    // popup() does not wait for an answer, which is why the menu deletes itself on closing. The
    // position comes in viewport coordinates, as for any scroll area, so the viewport maps it.
    menu->popup(table->viewport()->mapToGlobal(at));
}

// Space matches with any modifier, and returning true keeps the key from the table, which would
// otherwise act on the current cell by itself.
bool SyncPreviewDialog::eventFilter(QObject *watched, QEvent *event)
{
    auto *table = qobject_cast<QTableView *>(watched);
    if (table && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Space) {
        toggleSelected(table);
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// The wording depends on where the deletions fall: 2 on the server and 1 here give a total of 3
// followed by its split. An empty string tells synchronize() that no question is needed.
QString SyncPreviewDialog::deletionQuestion(const SyncPlan &plan)
{
    const auto [remote, local] = deletions(plan);
    const auto count = [](qsizetype n) {
        return Counts::of(quint64(n), QStringLiteral("elemento"), QStringLiteral("elementos"));
    };
    // Singular only for a total of 1. With deletions on both sides the total is at least 2, so
    // that sentence has the plural written in.
    const QString verb =
        remote + local == 1 ? QStringLiteral("Se borrará") : QStringLiteral("Se borrarán");
    if (remote > 0 && local > 0)
        return QStringLiteral("Se borrarán %1: %2 en el servidor y %3 aquí.")
            .arg(count(remote + local), Counts::grouped(quint64(remote)),
                 Counts::grouped(quint64(local)));
    if (remote > 0)
        return QStringLiteral("%1 %2 en el servidor.").arg(verb, count(remote));
    if (local > 0)
        return QStringLiteral("%1 %2 aquí.").arg(verb, count(local));
    return {};
}

// The gate before apply(): without a plan nothing happens, without effective deletions the plan is
// applied at once, and otherwise only the confirming button leads on.
void SyncPreviewDialog::synchronize()
{
    if (!m_plan)
        return;
    const QString question = deletionQuestion(*m_plan);
    if (question.isEmpty())
        return apply();
    // m_question turns null when the box deletes itself. Until then, asking again raises the open
    // box instead of adding a second.
    if (m_question && m_question->isVisible())
        return m_question->raise();
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Sincronizar"), question,
                                QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("syncDeleteQuestion"));
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(QStringLiteral("Esta operación no se puede deshacer."));
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *remove =
        box->addButton(QStringLiteral("Borrar y sincronizar"), QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("confirmSyncDeleteButton"));
    QPushButton *cancel = box->addButton(QStringLiteral("Cancelar"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelSyncDeleteButton"));
    // Enter and Escape both mean Cancelar at first, so deleting takes a deliberate move to the
    // other button.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // Queued, so that the box is done with its click before apply() accepts the dialog that is its
    // parent.
    connect(remove, &QPushButton::clicked, this, &SyncPreviewDialog::apply, Qt::QueuedConnection);
    m_question = box;
    box->open();
}

// Reads m_plan unchecked: both ways here start in synchronize(), which has tested it.
void SyncPreviewDialog::apply()
{
    const SyncPlan plan = *m_plan;
    m_model.applySync(plan);
    emit synchronized(plan);
    // Last, because with WA_DeleteOnClose accepting ends the dialog's life.
    accept();
}

// Runs for the two buttons, for Escape and for closing the window, since QDialog turns a close
// into a rejection. That is how SyncFlow stops a running comparison when it replaces the preview.
void SyncPreviewDialog::reject()
{
    if (m_comparing)
        m_cancel->cancel();
    QDialog::reject();
}
