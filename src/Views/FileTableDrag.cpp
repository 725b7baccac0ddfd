// FileTable: rows dragged out of it, and what is dropped on it (local files, rows of a tab).
#include "EntryDrop.h"
#include "FileTable.h"
#include "FileTableModel.h"
#include "Icons.h"
#include "Models/Counts.h"
#include "Models/RemoteName.h"
#include "RemoteDragData.h"
#include "Stores/TabModel.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QPainter>
#include <QPointer>

namespace {

// The accent colour at `share` over the usual background.
QColor tinted(qreal share)
{
    const QColor base = QPalette().color(QPalette::Base);
    const QColor accent = QPalette().color(QPalette::Highlight);
    return QColor::fromRgbF(float(base.redF() * (1 - share) + accent.redF() * share),
                            float(base.greenF() * (1 - share) + accent.greenF() * share),
                            float(base.blueF() * (1 - share) + accent.blueF() * share));
}

// Only files of this computer can be uploaded: web links and the like are no drop here.
QList<QUrl> localFiles(const QMimeData *data)
{
    QList<QUrl> files;
    if (data->hasUrls())
        for (const QUrl &url : data->urls())
            if (url.isLocalFile())
                files << url;
    return files;
}

// What follows the pointer: the icon and the name of the entry, or how many there are.
QPixmap dragPicture(const QList<RemoteItem> &entries, const QFont &font, const QPalette &palette)
{
    const QString text = entries.size() == 1
                             ? RemoteName::displayed(entries.first().name)
                             : Counts::of(quint64(entries.size()), QStringLiteral("elemento"),
                                          QStringLiteral("elementos"));
    const QFontMetrics metrics(font);
    const QString shown = metrics.elidedText(text, Qt::ElideMiddle, 320);
    const int height = metrics.height() + 12;
    const QSize size(metrics.horizontalAdvance(shown) + 24 + 18, height);
    QPixmap picture(size);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(palette.color(QPalette::Highlight));
    QColor fill = palette.color(QPalette::Base);
    fill.setAlphaF(0.92f);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(0.5, 0.5, size.width() - 1, size.height() - 1), 5, 5);
    const bool folder = entries.size() == 1 && entries.first().isDirectory;
    (folder                ? Icons::folder()
     : entries.size() == 1 ? Icons::file()
                           : Icons::folder())
        .paint(&painter, QRect(6, (height - 16) / 2, 16, 16));
    painter.setPen(palette.color(QPalette::Text));
    painter.setFont(font);
    painter.drawText(QRect(28, 0, size.width() - 34, height), Qt::AlignVCenter, shown);
    return picture;
}

} // namespace

void FileTable::startDrag(Qt::DropActions)
{
    QList<RemoteItem> entries = m_model.selectedItems();
    if (entries.isEmpty())
        if (const std::optional<RemoteItem> selected = m_model.selectedItem())
            entries.append(*selected);
    if (entries.isEmpty())
        return;
    auto *drag = new QDrag(this);
    drag->setMimeData(new RemoteDragData(m_model, entries));
    drag->setPixmap(dragPicture(entries, font(), palette()));
    drag->setHotSpot(QPoint(-12, -12));
    // The answer is not acted on: a drop in this window has done its work through the model
    // already, and a drop elsewhere (a file manager that "moves" a downloaded file) must never
    // delete anything on the server. QAbstractItemView's own startDrag would remove the rows
    // of a move here.
    (void)drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
}

void FileTable::setDropTarget(bool target)
{
    m_dropTarget = target;
    QPalette palette = viewport()->palette();
    const QColor base = target ? tinted(0.12) : QPalette().color(QPalette::Base);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase,
                     target ? base : QPalette().color(QPalette::AlternateBase));
    viewport()->setPalette(palette);
    setPalette(palette);
}

void FileTable::setDropRow(int row)
{
    if (row == m_dropRow)
        return;
    const int previous = m_dropRow;
    m_dropRow = row;
    for (const int changed : {previous, row})
        if (changed >= 0)
            viewport()->update(
                visualRect(m_rows->index(changed, 0))
                    .united(visualRect(m_rows->index(changed, m_rows->columnCount() - 1)))
                    .adjusted(-2, -2, 2, 2));
}

void FileTable::paintEvent(QPaintEvent *event)
{
    QTableView::paintEvent(event);
    if (m_dropRow < 0 || m_dropRow >= m_rows->rowCount())
        return;
    // Over the row as drawn, selected or not: the folder the rows would go into.
    const QRect row = visualRect(m_rows->index(m_dropRow, 0))
                          .united(visualRect(m_rows->index(m_dropRow, m_rows->columnCount() - 1)))
                          .adjusted(1, 0, -1, -1);
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = palette().color(QPalette::Highlight);
    QColor fill = accent;
    fill.setAlphaF(0.22f);
    painter.setBrush(fill);
    // A selected row is drawn in the accent colour already: its frame takes the colour of
    // the text on it instead.
    const bool selected = selectionModel()->isRowSelected(m_dropRow, {});
    painter.setPen(QPen(selected ? palette().color(QPalette::HighlightedText) : accent, 2));
    painter.drawRoundedRect(QRectF(row).adjusted(2, 2, -2, -2), 4, 4);
}

QString FileTable::dropFolderAt(QPoint position, int *row) const
{
    const QModelIndex under = indexAt(position);
    if (under.isValid() && m_rows->itemAt(under.row()).isDirectory) {
        *row = under.row();
        return m_rows->itemAt(under.row()).path();
    }
    *row = -1;
    return m_model.currentPath();
}

bool FileTable::offerEntries(QDropEvent *event)
{
    int row = -1;
    const QString folder = dropFolderAt(event->position().toPoint(), &row);
    const bool offered = EntryDrop::offer(event, m_model, folder);
    setDropRow(offered ? row : -1);
    setDropTarget(offered && row < 0);
    return offered;
}

void FileTable::dragEnterEvent(QDragEnterEvent *event)
{
    // Rows of a tab are taken wherever they could go: a refused spot now (their own place)
    // may be followed by a folder further on.
    if (EntryDrop::carriesEntries(event->mimeData())) {
        offerEntries(event);
        event->accept();
        return;
    }
    if (localFiles(event->mimeData()).isEmpty())
        return event->ignore();
    event->acceptProposedAction();
    setDropTarget(true);
}

void FileTable::dragMoveEvent(QDragMoveEvent *event)
{
    if (EntryDrop::carriesEntries(event->mimeData()))
        offerEntries(event);
    else if (localFiles(event->mimeData()).isEmpty())
        event->ignore();
    else
        event->acceptProposedAction();
}

void FileTable::dragLeaveEvent(QDragLeaveEvent *event)
{
    setDropTarget(false);
    setDropRow(-1);
    event->accept();
}

void FileTable::dropEvent(QDropEvent *event)
{
    setDropTarget(false);
    setDropRow(-1);
    if (EntryDrop::carriesEntries(event->mimeData())) {
        int row = -1;
        EntryDrop::deliver(event, m_model, dropFolderAt(event->position().toPoint(), &row));
        return;
    }
    const QList<QUrl> urls = localFiles(event->mimeData());
    if (urls.isEmpty())
        return event->ignore();
    // While a transfer runs, the drop waits in the queue for its turn.
    event->acceptProposedAction();
    // Every file of one drop in one call, in the order of the drop.
    m_model.upload(urls);
}
