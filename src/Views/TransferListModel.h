#pragma once

#include <QAbstractTableModel>

class TransferQueue;

// The transfer queue as the panel's table shows it: one row per job. The progress column
// gives the percentage (0–100, absent when unknown) under Qt::UserRole for its bar.
class TransferListModel final : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { name, direction, place, state, progress, speed, timeLeft, columnCount_ };

    explicit TransferListModel(TransferQueue &queue, QObject *parent = nullptr);
    Q_DISABLE_COPY_MOVE(TransferListModel)

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // "3,2 MB/s"; "0:42", "1:05:00".
    static QString speedText(double bytesPerSecond);
    static QString durationText(qint64 seconds);

private:
    TransferQueue &m_queue;
};
