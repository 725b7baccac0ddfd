#include "TransferPanel.h"

#include "Stores/AppModel.h"
#include "TransferListModel.h"
#include "TransferProgressDelegate.h"
#include "Transfers/TransferQueue.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QPushButton *button(QWidget *parent, const char *objectName, const QString &text,
                    const QString &accessibleName)
{
    auto *made = new QPushButton(text, parent);
    made->setObjectName(QString::fromLatin1(objectName));
    made->setAccessibleName(accessibleName);
    made->setAutoDefault(false);
    return made;
}

} // namespace

TransferPanel::TransferPanel(AppModel &model, QWidget *parent)
    : QWidget(parent), m_model(model), m_rows(new TransferListModel(model.transfers(), this)),
      m_table(new QTableView(this)),
      m_cancel(button(this, "cancelQueuedButton", QStringLiteral("Cancelar"),
                      QStringLiteral("Cancelar la transferencia seleccionada"))),
      m_retry(button(this, "retryTransferButton", QStringLiteral("Reintentar"),
                     QStringLiteral("Reintentar la transferencia seleccionada"))),
      m_show(button(this, "showTransferredButton",
                    QStringLiteral("Mostrar en el gestor de archivos"),
                    QStringLiteral("Mostrar la descarga en el gestor de archivos"))),
      m_clear(button(this, "clearFinishedButton", QStringLiteral("Limpiar terminadas"),
                     QStringLiteral("Limpiar las transferencias terminadas")))
{
    setObjectName(QStringLiteral("transferPanel"));
    setAccessibleName(QStringLiteral("Transferencias"));

    auto *title = new QLabel(QStringLiteral("Transferencias"), this);
    title->setObjectName(QStringLiteral("transferPanelTitle"));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    auto *hide = new QToolButton(this);
    hide->setObjectName(QStringLiteral("hideTransferPanelButton"));
    hide->setText(QStringLiteral("×"));
    hide->setAccessibleName(QStringLiteral("Ocultar las transferencias"));
    hide->setToolTip(QStringLiteral("Ocultar (Ctrl+Mayús+T)"));
    hide->setAutoRaise(true);
    connect(hide, &QToolButton::clicked, this, &TransferPanel::hideRequested);

    m_table->setObjectName(QStringLiteral("transferTable"));
    m_table->setAccessibleName(QStringLiteral("Lista de transferencias"));
    m_table->setModel(m_rows);
    m_table->setItemDelegateForColumn(TransferListModel::progress,
                                      new TransferProgressDelegate(m_table));
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setShowGrid(false);
    m_table->setAlternatingRowColors(true);
    m_table->setWordWrap(false);
    // Cut in the middle: a name keeps its extension, a place its user and its last folder.
    m_table->setTextElideMode(Qt::ElideMiddle);
    m_table->verticalHeader()->hide();
    // Ten thousand rows stay cheap: every row has the same height, nothing is measured.
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 10);
    // At its smallest the pane still shows one row under the headers; the splitter gives it
    // more wherever the screen above leaves room.
    m_table->setMinimumHeight(m_table->horizontalHeader()->sizeHint().height() +
                              m_table->verticalHeader()->defaultSectionSize() +
                              2 * m_table->frameWidth());
    QHeaderView *header = m_table->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(false);
    // The name and the server with its folder share what the short columns leave: fixed
    // widths for all but one left "Servidor y carpeta" a few letters at 920 pixels. The short
    // ones are as wide as their header or their longest usual text, whichever is wider.
    header->setSectionResizeMode(TransferListModel::name, QHeaderView::Stretch);
    header->setSectionResizeMode(TransferListModel::place, QHeaderView::Stretch);
    const QList<QPair<TransferListModel::Column, QString>> samples{
        {TransferListModel::direction, QStringLiteral("Descarga")},
        {TransferListModel::state, QStringLiteral("Transfiriendo")},
        {TransferListModel::progress, QStringLiteral("100 % (999/999)")},
        {TransferListModel::speed, QStringLiteral("999,9 MB/s")},
        {TransferListModel::timeLeft, QStringLiteral("10:00:00")}};
    for (const auto &[column, sample] : samples)
        m_table->setColumnWidth(column, std::max(header->sectionSizeHint(column),
                                                 fontMetrics().horizontalAdvance(sample) + 16));
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_table, &QTableView::customContextMenuRequested, this, &TransferPanel::showMenu);
    // Supr cancels the current job, as the button does.
    auto *cancelKey =
        new QShortcut(QKeySequence::Delete, m_table, nullptr, nullptr, Qt::WidgetShortcut);
    connect(cancelKey, &QShortcut::activated, m_cancel, &QPushButton::click);

    connect(m_cancel, &QPushButton::clicked, this, [this] { m_model.cancelQueued(currentID()); });
    connect(m_retry, &QPushButton::clicked, this, [this] { m_model.retryTransfer(currentID()); });
    connect(m_show, &QPushButton::clicked, this, [this] { m_model.showTransferred(currentID()); });
    connect(m_clear, &QPushButton::clicked, &m_model, &AppModel::clearFinishedTransfers);

    // The title and the commands share one line above the rows: at the window's smallest
    // height the pane leaves the connections form its whole height.
    auto *top = new QHBoxLayout;
    top->addWidget(title);
    top->addSpacing(12);
    top->addWidget(m_cancel);
    top->addWidget(m_retry);
    top->addWidget(m_show);
    top->addStretch(1);
    top->addWidget(m_clear);
    top->addWidget(hide);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 6, 12, 8);
    layout->setSpacing(6);
    layout->addLayout(top);
    layout->addWidget(m_table, 1);
    setTabOrder(m_table, m_cancel);
    setTabOrder(m_cancel, m_retry);
    setTabOrder(m_retry, m_show);
    setTabOrder(m_show, m_clear);
    setTabOrder(m_clear, hide);

    connect(m_table->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &TransferPanel::updateButtons);
    connect(m_rows, &QAbstractItemModel::dataChanged, this, &TransferPanel::updateButtons);
    connect(m_rows, &QAbstractItemModel::modelReset, this, &TransferPanel::updateButtons);
    connect(m_rows, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex &, int first) {
                // The newest job becomes the current row when there was none.
                if (!m_table->currentIndex().isValid())
                    m_table->setCurrentIndex(m_rows->index(first, 0));
                updateButtons();
            });
    updateButtons();
}

// Uses the table's row number as an index into the queue's list, which holds only while
// TransferListModel shows the jobs in that same order. With no current row, or with a row past the
// end of the list, it returns a null id.
QUuid TransferPanel::currentID() const
{
    const QModelIndex current = m_table->currentIndex();
    const QList<QueuedTransfer> &rows = m_model.transfers().rows();
    if (!current.isValid() || current.row() >= rows.size())
        return {};
    return rows.at(current.row()).id;
}

// row is null when the queue finds no such job, and then the first three buttons are off. Waiting
// or running allows cancel; failed or cancelled allows retry. A completed upload leaves m_show
// off, since its direction is not download. m_clear depends on the whole queue, not on the row.
void TransferPanel::updateButtons()
{
    const QueuedTransfer *row = m_model.transfers().find(currentID());
    m_cancel->setEnabled(row && (row->isWaiting() || row->isRunning()));
    m_retry->setEnabled(row && (row->state == QueuedTransfer::State::failed ||
                                row->state == QueuedTransfer::State::cancelled));
    m_show->setEnabled(row && row->state == QueuedTransfer::State::completed &&
                       row->request.direction == Direction::download);
    m_clear->setEnabled(m_model.transfers().hasFinished());
}

// The point is in viewport coordinates, as indexAt() expects, so popup() needs it mapped through
// the viewport and not the table. A click below the last row keeps the current job, and the menu
// then acts on that one.
void TransferPanel::showMenu(const QPoint &at)
{
    const QModelIndex index = m_table->indexAt(at);
    if (index.isValid())
        m_table->setCurrentIndex(index);
    // The actions copy the buttons' enabled state below, so it is refreshed first even if the
    // current row did not change.
    updateButtons();
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("transferRowMenu"));
    // Each request makes a new menu; without this they would pile up as children of the pane.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (QPushButton *command : {m_cancel, m_retry, m_show, m_clear}) {
        // The action goes through the button, so if the button is disabled while the menu is open,
        // choosing the action does nothing.
        QAction *action = menu->addAction(command->text(), command, &QPushButton::click);
        // cancelQueuedButton, for example, gives cancelQueuedMenuAction.
        action->setObjectName(
            command->objectName().replace(QStringLiteral("Button"), QStringLiteral("MenuAction")));
        action->setEnabled(command->isEnabled());
    }
    // Never exec(): the model may change the screen while the menu is open.
    menu->popup(m_table->viewport()->mapToGlobal(at));
}
