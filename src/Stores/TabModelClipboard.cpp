// TabModel: cut, copy and paste of remote entries, moves and copies on the server and between
// servers.
#include "AppModel.h"
#include "Remote/SFTPService.h"
#include "RemoteClipboard.h"
#include "TabModel.h"

void TabModel::cutSelected() {}

void TabModel::copySelected() {}

void TabModel::paste(const QString &folder)
{
    (void)folder;
}

bool TabModel::canPaste() const
{
    return false;
}

void TabModel::moveEntries(const QList<RemoteItem> &entries, const QString &folder)
{
    (void)entries;
    (void)folder;
}

void TabModel::copyEntries(const QList<RemoteItem> &entries, const QString &folder)
{
    (void)entries;
    (void)folder;
}

void TabModel::duplicateSelected() {}

void TabModel::dropEntries(TabModel &source, const QList<RemoteItem> &entries,
                           const QString &folder, bool move)
{
    (void)source;
    (void)entries;
    (void)folder;
    (void)move;
}

QFuture<Outcome<QList<RemoteItem>>> TabModel::listFolder(const QString &path)
{
    return m_deps.service.list(path);
}
