/*
 * Presents the jobs of a TransferQueue as table rows without keeping a copy: the row count and the
 * cells are read from the queue at each call. The queue's signals are passed on as the model's
 * insert, change and reset notices, so attached views follow it. data() works out the job's
 * percentage first, then answers by role with a number, an icon, a tooltip or text. The queue is
 * held by reference and must outlive the model's use of it.
 */
#include "TransferListModel.h"

#include "Icons.h"
#include "Models/RemoteName.h"
#include "PlainTip.h"
#include "Transfers/TransferQueue.h"

#include <QLocale>

TransferListModel::TransferListModel(TransferQueue &queue, QObject *parent)
    : QAbstractTableModel(parent), m_queue(queue)
{
    // The row count comes live from the queue, so aboutToAdd must arrive before the queue grows
    // and added after it: views expect the old count until beginInsertRows() has run. The reset
    // pair below brackets its change in the same way.
    connect(&queue, &TransferQueue::aboutToAdd, this,
            [this](qsizetype index) { beginInsertRows({}, int(index), int(index)); });
    connect(&queue, &TransferQueue::added, this, [this] { endInsertRows(); });
    connect(&queue, &TransferQueue::changed, this, [this](qsizetype index) {
        // The whole row is announced, since state, progress, speed and time left can change
        // together.
        emit dataChanged(this->index(int(index), 0), this->index(int(index), columnCount_ - 1));
    });
    connect(&queue, &TransferQueue::aboutToReset, this, [this] { beginResetModel(); });
    connect(&queue, &TransferQueue::reset, this, [this] { endResetModel(); });
}

int TransferListModel::rowCount(const QModelIndex &parent) const
{
    // Rows have no children, so a valid parent gets zero, as Qt expects of a table model.
    return parent.isValid() ? 0 : int(m_queue.rows().size());
}

int TransferListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : columnCount_;
}

QString TransferListModel::speedText(double bytesPerSecond)
{
    // The fraction of a byte is dropped and units step by 1000: 3200000.7 becomes 3200000, then
    // 3.2 MB with the locale's decimal mark.
    return QLocale().formattedDataSize(qint64(bytesPerSecond), 1, QLocale::DataSizeSIFormat) +
           QStringLiteral("/s");
}

// Hours appear only above zero, and minutes are padded only behind them. 42 gives "0:42"; 3900
// gives 1 hour, 65 % 60 = 5 minutes and 0 seconds, so "1:05:00".
QString TransferListModel::durationText(qint64 seconds)
{
    const qint64 hours = seconds / 3600;
    const qint64 minutes = seconds / 60 % 60;
    const QString rest = QStringLiteral("%1").arg(seconds % 60, 2, 10, QLatin1Char('0'));
    if (hours > 0)
        return QStringLiteral("%1:%2:%3")
            .arg(hours)
            .arg(minutes, 2, 10, QLatin1Char('0'))
            .arg(rest);
    return QStringLiteral("%1:%2").arg(minutes).arg(rest);
}

QVariant TransferListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_queue.rows().size())
        return {};
    const QueuedTransfer &row = m_queue.rows().at(index.row());
    const bool upload = row.request.direction == Direction::upload;
    // -1 while unknown.
    int percent = -1;
    // Division rounds down and the result stops at 100: 999 of 1000 bytes give 99, 1500 of 1000
    // give 100. With no total, or a total of zero, only a completed job has a percentage.
    if (row.totalBytes && *row.totalBytes > 0)
        percent = int(std::min<quint64>(100, row.completedBytes * 100 / *row.totalBytes));
    else if (row.state == QueuedTransfer::State::completed)
        percent = 100;
    // An unknown percentage is an invalid variant, not -1, so the reader of this role can tell it
    // from 0.
    if (role == Qt::UserRole && index.column() == progress)
        return percent >= 0 ? QVariant(percent) : QVariant();
    if (role == Qt::DecorationRole && index.column() == name)
        return upload ? Icons::uploading() : Icons::downloading();
    // Cut short in the cell, whole in the tooltip.
    if (role == Qt::ToolTipRole &&
        (index.column() == name || index.column() == place || index.column() == state))
        return plainTip(data(index, Qt::DisplayRole).toString());
    // Assistive tools get the same words as the cell; the roles not handled above end here.
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)
        return {};
    switch (Column(index.column())) {
    case name:
        return RemoteName::displayed(row.name);
    case direction:
        // Order matters: a synchronization or a copy is named as such before its upload or
        // download direction is considered.
        if (row.request.sync)
            return QStringLiteral("Sincronización");
        if (row.request.copy)
            return row.request.deleteSources ? QStringLiteral("Movimiento")
                                             : QStringLiteral("Copia");
        return upload ? QStringLiteral("Subida") : QStringLiteral("Descarga");
    case place:
        // A synchronization names both of its folders.
        if (row.request.sync)
            return QStringLiteral("%1 ⇄ %2:%3")
                .arg(row.request.local, row.server,
                     RemoteName::displayed(row.request.remoteFolder));
        // A copy between servers names where it reads and where it writes.
        if (row.request.copy && !row.request.sourceServer.isEmpty())
            return QStringLiteral("%1 → %2 · %3")
                .arg(row.request.sourceServer, row.server,
                     RemoteName::displayed(row.remoteFolder()));
        return QStringLiteral("%1 · %2").arg(row.server, RemoteName::displayed(row.remoteFolder()));
    case state:
        return row.note.isEmpty() ? row.stateText()
                                  : QStringLiteral("%1 · %2").arg(row.stateText(), row.note);
    case progress:
        // A running job with file counts shows them even while its percentage is unknown, which
        // then reads as 0: "0 % (0/12)".
        if (row.filesTotal && row.filesDone && row.isRunning())
            return QStringLiteral("%1 % (%2/%3)")
                .arg(std::max(percent, 0))
                .arg(*row.filesDone)
                .arg(*row.filesTotal);
        return percent >= 0 ? QStringLiteral("%1 %").arg(percent) : QString();
    case speed:
        return row.isRunning() && row.bytesPerSecond > 0 ? speedText(row.bytesPerSecond)
                                                         : QString();
    case timeLeft:
        if (const std::optional<qint64> left = row.secondsLeft())
            return durationText(*left);
        return QString();
    case columnCount_:
        break;
    }
    return {};
}

QVariant TransferListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const char *const titles[] = {"Nombre",   "Dirección", "Servidor y carpeta", "Estado",
                                         "Progreso", "Velocidad", "Tiempo restante"};
    // The titles stand in the order of Column, and the range check keeps the lookup inside the
    // array. A new column needs its title at the same position.
    return section >= 0 && section < columnCount_ ? QString::fromUtf8(titles[section]) : QVariant();
}
