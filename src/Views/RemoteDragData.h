#pragma once

#include "Models/RemoteItem.h"

#include <QList>
#include <QMimeData>
#include <QPointer>

class TabModel;

// What a drag of rows of the file table carries: the entries and the tab whose connection
// reaches them, for a drop on a folder of this window (a move or a copy), and what a desktop's
// file manager asks for when the rows are dropped there.
class RemoteDragData final : public QMimeData
{
    Q_OBJECT

public:
    // The format a drop inside the window recognises; its bytes are the entries' paths.
    static QString entriesFormat();

    RemoteDragData(TabModel &source, const QList<RemoteItem> &entries);
    Q_DISABLE_COPY_MOVE(RemoteDragData)

    // The drag's data when it is rows of this process, else null.
    static const RemoteDragData *from(const QMimeData *data);

    // Null once the tab is gone.
    TabModel *source() const;
    const QList<RemoteItem> &entries() const { return m_entries; }

private:
    QPointer<TabModel> m_source;
    QList<RemoteItem> m_entries;
};
