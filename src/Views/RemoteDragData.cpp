#include "RemoteDragData.h"

#include "Stores/TabModel.h"

QString RemoteDragData::entriesFormat()
{
    return QStringLiteral("application/x-quorvel-remote-entries");
}

RemoteDragData::RemoteDragData(TabModel &source, const QList<RemoteItem> &entries)
    : m_source(&source), m_entries(entries)
{
    QStringList paths;
    for (const RemoteItem &entry : entries)
        paths << entry.path();
    setData(entriesFormat(), paths.join(u'\n').toUtf8());
}

const RemoteDragData *RemoteDragData::from(const QMimeData *data)
{
    return qobject_cast<const RemoteDragData *>(data);
}

TabModel *RemoteDragData::source() const
{
    return m_source.data();
}
