#include "RemotePath.h"

#include <QStringList>

namespace RemotePath {

QString normalise(const QString &path)
{
    const bool absolute = path.startsWith(u'/');
    QStringList kept;
    for (const QString &component : path.split(u'/', Qt::SkipEmptyParts)) {
        if (component == u".")
            continue;
        // "/a/../../b" gives "/b": the first ".." removes "a", the second finds nothing left to
        // remove.
        if (component == u".." && absolute) {
            if (!kept.isEmpty())
                kept.removeLast();
            continue;
        }
        // In a relative path ".." has nothing to resolve against and stays.
        kept.append(component);
    }
    const QString joined = kept.join(u'/');
    return absolute ? u'/' + joined : joined;
}

namespace {

// Made absolute before it is normalised: a relative path keeps its "..", which would then sit
// below the root ("/../x") and name no folder the server has.
QString absolute(const QString &path)
{
    return normalise(path.startsWith(u'/') ? path : u'/' + path);
}

} // namespace

QString join(const QString &folder, const QString &name)
{
    const QString base = folder == u"/" ? QString() : folder;
    return absolute(base + u'/' + name);
}

QString startFolder(const QString &initialPath)
{
    const QString trimmed = initialPath.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("/");
    return absolute(trimmed);
}

QString parentOf(const QString &path)
{
    // Expects no trailing "/": "/a/b" gives "/a", but "/a/" would give "/a" too. For "/a" the part
    // before the slash is empty, hence the root.
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0)
        return QStringLiteral("/");
    const QString parent = path.left(slash);
    return parent.isEmpty() ? QStringLiteral("/") : parent;
}

bool isEntryName(const QString &name)
{
    return name != u"." && name != u".." && !name.contains(u'/') && !name.contains(QChar(0));
}

} // namespace RemotePath
