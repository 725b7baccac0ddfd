/*
 * Keeps one set of remote entries until a paste asks for them, and tells listeners when it
 * changes. hold and clear set all the fields before emitting changed, so a slot reads one
 * consistent state. The source tab is only pointed to, not owned, and the entries stay after it
 * has gone.
 */
#include "RemoteClipboard.h"

#include "Models/Counts.h"
#include "Models/RemoteName.h"
#include "TabModel.h"

RemoteClipboard::RemoteClipboard(QObject *parent) : QObject(parent) {}

void RemoteClipboard::hold(TabModel &source, const QString &server, const QUuid &profileID,
                           const QList<RemoteItem> &entries, bool cut)
{
    m_source = &source;
    m_server = server;
    m_profileID = profileID;
    m_entries = entries;
    m_cut = cut;
    emit changed();
}

void RemoteClipboard::clear()
{
    m_source.clear();
    m_server.clear();
    m_profileID = {};
    m_entries.clear();
    m_cut = false;
    emit changed();
}

QString RemoteClipboard::description() const
{
    if (m_entries.isEmpty())
        return {};
    if (m_entries.size() == 1)
        return (m_cut ? QStringLiteral("Cortado: %1") : QStringLiteral("Copiado: %1"))
            .arg(RemoteName::displayed(m_entries.first().name));
    return (m_cut ? QStringLiteral("Cortados: %1") : QStringLiteral("Copiados: %1"))
        .arg(Counts::of(quint64(m_entries.size()), QStringLiteral("elemento"),
                        QStringLiteral("elementos")));
}

TabModel *RemoteClipboard::source() const
{
    // The QPointer turns null when the tab is destroyed, so check the result before use.
    return m_source.data();
}
