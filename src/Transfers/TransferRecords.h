#pragma once

#include "Models/QueuedTransfer.h"

#include <QList>
#include <QString>

// The jobs of the queue that have not finished, in a small JSON file beside Quorvel's other
// data, written whenever a job changes state: after a quit, a crash or a power cut, the next
// start lists them and can run them again from what their partial files hold.
class TransferRecords final
{
public:
    explicit TransferRecords(QString file);

    static QString defaultFile(); // ~/.local/share/Quorvel/transfers.json

    // Absent or unreadable: none.
    QList<QueuedTransfer> load() const;
    // Replaces what the file holds; written whole or not at all.
    bool save(const QList<QueuedTransfer> &jobs) const;

private:
    const QString m_file;
};
