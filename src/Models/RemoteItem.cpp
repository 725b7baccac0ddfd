/*
 * Holds one remote entry in a compact form: its location is either a whole path or a folder text
 * shared with its siblings, to which the name is joined on demand. Sizes and dates are stored as
 * plain numbers with a flag for presence. Comparison and hashing treat both forms of location
 * alike, so an entry equals another with the same path however each was made.
 */
#include "RemoteItem.h"

#include <QHashFunctions>

RemoteItem::RemoteItem(QString itemName, QString itemPath, bool folder,
                       std::optional<quint64> bytes, std::optional<QDateTime> modified)
    : name(std::move(itemName)), isDirectory(folder), m_location(new Text(std::move(itemPath)))
{
    setSize(bytes);
    setModificationDate(modified);
}

// The root is kept empty, so that joining never doubles its slash.
RemoteItem::Folder::Folder(const QString &path) : m_path(path == u"/" ? nullptr : new Text(path)) {}

// Takes the folder's own pointer instead of copying its text, so a long listing holds the folder's
// path once. For the root that pointer is null, and "etc" becomes "/etc".
RemoteItem RemoteItem::inFolder(const Folder &folder, QString name)
{
    RemoteItem item;
    item.name = std::move(name);
    item.m_location = folder.m_path;
    item.m_inFolder = true;
    return item;
}

const QString &RemoteItem::location() const
{
    static const QString none;
    return m_location ? m_location->text : none;
}

QString RemoteItem::path() const
{
    const QString &location = this->location();
    if (!m_inFolder)
        return location;
    QString path;
    path.reserve(location.size() + 1 + name.size());
    path.append(location).append(u'/').append(name);
    return path;
}

bool RemoteItem::hasPath(QStringView path) const
{
    const QString &location = this->location();
    if (!m_inFolder)
        return path == location;
    const qsizetype slash = location.size();
    // Compares without building the joined path. The length is tested first, which keeps at(slash)
    // in range: for "/srv" and "a.txt" the path must have 4 + 1 + 5 = 10 characters, with a slash
    // at index 4.
    return path.size() == slash + 1 + name.size() && path.at(slash) == u'/' &&
           path.startsWith(location) && path.endsWith(name);
}

void RemoteItem::setPath(const QString &path)
{
    m_location = new Text(path);
    // From here on the path no longer follows the name: path() returns the text as given.
    m_inFolder = false;
}

std::optional<quint64> RemoteItem::size() const
{
    return m_hasSize ? std::optional(m_size) : std::nullopt;
}

void RemoteItem::setSize(std::optional<quint64> size)
{
    m_hasSize = size.has_value();
    // An absent size is stored as 0, so operator== can compare the numbers without looking at the
    // flag first.
    m_size = size.value_or(0);
}

std::optional<QDateTime> RemoteItem::modificationDate() const
{
    if (!m_hasModified)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(m_modified, Qt::UTC);
}

void RemoteItem::setModificationDate(const std::optional<QDateTime> &date)
{
    // An invalid date counts as no date.
    m_hasModified = date && date->isValid();
    m_modified = m_hasModified ? date->toMSecsSinceEpoch() : 0;
}

QString RemoteItem::linkTarget() const
{
    return m_linkTarget ? m_linkTarget->text : QString();
}

void RemoteItem::setLinkTarget(const QString &target)
{
    m_linkTarget = target.isEmpty() ? nullptr : new Text(target);
}

bool operator==(const RemoteItem &left, const RemoteItem &right)
{
    // Field by field, without making paths or dates: a listing read again is compared whole
    // with the one shown.
    if (left.name != right.name || left.isDirectory != right.isDirectory ||
        left.isLink != right.isLink || left.m_hasSize != right.m_hasSize ||
        left.m_size != right.m_size || left.m_hasModified != right.m_hasModified ||
        left.m_modified != right.m_modified)
        return false;
    // The same pointer means the same text, so the strings are compared only when the pointers
    // differ.
    if (left.m_linkTarget != right.m_linkTarget && left.linkTarget() != right.linkTarget())
        return false;
    if (left.m_inFolder == right.m_inFolder)
        return left.m_location == right.m_location || left.location() == right.location();
    // One side holds a folder and the other a whole path, so the whole path is checked against the
    // folder and name.
    return left.m_inFolder ? right.hasPath(left.path()) : left.hasPath(right.path());
}

size_t qHash(const RemoteItem &item, size_t seed)
{
    const std::optional<QDateTime> date = item.modificationDate();
    // Hashes the joined path, not the stored location: "a.txt" in "/srv" and an entry holding
    // "/srv/a.txt" can be equal, and equal entries must hash alike.
    return qHashMulti(seed, item.name, item.path(), item.isDirectory, item.size().has_value(),
                      item.size().value_or(0), date.has_value(),
                      date ? date->toMSecsSinceEpoch() : 0, item.isLink, item.linkTarget());
}
