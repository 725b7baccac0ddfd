// TabModel: moving through the remote folders.
#include "Services/RemotePath.h"
#include "TabModel.h"

void TabModel::refresh()
{
    load(m_currentPath, false);
}

void TabModel::goBack()
{
    if (m_history.isEmpty())
        return;
    // Taken off before listing: a listing that fails loses it.
    QStringList history = m_history;
    const QString previous = history.takeLast();
    setHistory(history);
    load(previous, false);
}

void TabModel::goTo(const QString &typed)
{
    if (typed.isEmpty())
        return;
    load(typed.startsWith(u'/') ? RemotePath::normalise(typed)
                                : RemotePath::join(m_currentPath, typed),
         true);
}

void TabModel::goUp()
{
    if (m_currentPath == u"/")
        return;
    QString path = m_currentPath;
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    load(RemotePath::parentOf(path), true);
}
