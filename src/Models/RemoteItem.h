#pragma once

#include <QDateTime>
#include <QSharedData>
#include <QString>
#include <optional>

// One entry of a remote folder listing.
//
// A listing holds one of these per entry, and a folder may have a hundred thousand: the
// entries of one listing share their folder's text instead of each holding its whole path,
// and what most entries lack (a link's target) or keep in a few bytes (size, date) is packed.
class RemoteItem final
{
    struct Text : QSharedData
    {
        explicit Text(QString value) : text(std::move(value)) {}
        QString text;
    };

public:
    // The path of a listed folder (absolute, normalised), made once for its whole listing.
    class Folder final
    {
    public:
        explicit Folder(const QString &path);

    private:
        friend class RemoteItem;
        QExplicitlySharedDataPointer<const Text> m_path; // empty for the root
    };

    RemoteItem() = default;
    // The entry called `name` at `path`; the name need not be the path's last part (a root
    // shown by another name).
    RemoteItem(QString name, QString path, bool isDirectory = false,
               std::optional<quint64> size = {}, std::optional<QDateTime> modificationDate = {});
    // An entry of a listing of `folder`: its path is the folder's and its name.
    static RemoteItem inFolder(const Folder &folder, QString name);

    QString name;
    bool isDirectory = false;
    // A symbolic link: `isDirectory` then says what it points to, and `linkTarget` is the
    // target as the link holds it (empty when the server would not read it).
    bool isLink = false;

    QString path() const;
    void setPath(const QString &path);
    // Whether `path()` is this, without making it.
    bool hasPath(QStringView path) const;

    std::optional<quint64> size() const;
    void setSize(std::optional<quint64> size);
    // Whole milliseconds, in UTC.
    std::optional<QDateTime> modificationDate() const;
    void setModificationDate(const std::optional<QDateTime> &date);
    QString linkTarget() const;
    void setLinkTarget(const QString &target);

    friend bool operator==(const RemoteItem &left, const RemoteItem &right);

private:
    const QString &location() const;

    // Beside the public flags, in what would be padding.
    bool m_inFolder = false;
    bool m_hasSize = false;
    bool m_hasModified = false;
    // The folder when `m_inFolder`, else the whole path; none for an item made empty.
    QExplicitlySharedDataPointer<const Text> m_location;
    QExplicitlySharedDataPointer<const Text> m_linkTarget;
    quint64 m_size = 0;
    qint64 m_modified = 0; // milliseconds since 1970-01-01 00:00 UTC
};

// Moved by its bytes when a list of them grows (see DirEntry).
Q_DECLARE_TYPEINFO(RemoteItem, Q_RELOCATABLE_TYPE);

size_t qHash(const RemoteItem &item, size_t seed = 0);
