#pragma once

#include "Models/RemoteItem.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

class TabModel;

// Remote entries cut or copied in one tab, waiting to be pasted in this tab or another: what
// they are, on which server, and whether the paste moves or copies them. Held once by the
// application; nothing on the server changes until a paste. Confined to the GUI thread.
class RemoteClipboard final : public QObject
{
    Q_OBJECT

public:
    explicit RemoteClipboard(QObject *parent = nullptr);
    Q_DISABLE_COPY_MOVE(RemoteClipboard)

    // Replaces what was held. `source` is the tab whose connection reaches the entries;
    // `server` is its "user@host:port", which a paste elsewhere compares with its own.
    void hold(TabModel &source, const QString &server, const QUuid &profileID,
              const QList<RemoteItem> &entries, bool cut);
    void clear();

    bool isEmpty() const { return m_entries.isEmpty(); }
    bool isCut() const { return m_cut; }
    const QList<RemoteItem> &entries() const { return m_entries; }
    // Null once that tab is gone.
    TabModel *source() const;
    const QString &server() const { return m_server; }
    const QUuid &profileID() const { return m_profileID; }
    // What the status line and screen readers say: "Cortado: a.txt", "Copiados: 3 elementos".
    QString description() const;

signals:
    void changed();

private:
    QPointer<TabModel> m_source;
    QString m_server;
    QUuid m_profileID;
    QList<RemoteItem> m_entries;
    bool m_cut = false;
};
