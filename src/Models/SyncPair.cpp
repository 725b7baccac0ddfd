/*
 * Reads and writes the stored form of a synchronized folder pair, and makes the title it is shown
 * by. Small readers each turn one JSON member into an optional value, empty when the member does
 * not fit. `fromJson` first demands the two identifiers and the two folders, then lets the
 * remaining members replace the defaults, and gives up the whole pair at the first one it cannot
 * read.
 */
#include "SyncPair.h"

#include "Identifier.h"

#include <QJsonArray>
#include <QJsonValue>

namespace {

// These texts are what the file holds, and `directionNamed` compares against them, so changing one
// makes pairs saved with the old text unreadable.
QString directionName(SyncDirection direction)
{
    switch (direction) {
    case SyncDirection::upload:
        return QStringLiteral("upload");
    case SyncDirection::download:
        return QStringLiteral("download");
    case SyncDirection::both:
        return QStringLiteral("both");
    }
    return {};
}

// Looks the name up through `directionName`, so the texts are written in one place. A new
// direction must also join the list in this loop, or it would be written but refused when read.
// Case counts.
std::optional<SyncDirection> directionNamed(const QString &name)
{
    for (SyncDirection direction :
         {SyncDirection::upload, SyncDirection::download, SyncDirection::both})
        if (name == directionName(direction))
            return direction;
    return std::nullopt;
}

QString comparisonName(SyncComparison comparison)
{
    return comparison == SyncComparison::contents ? QStringLiteral("contents")
                                                  : QStringLiteral("dateAndSize");
}

// Works like `directionNamed`: the list here must hold each comparison that can be saved.
std::optional<SyncComparison> comparisonNamed(const QString &name)
{
    for (SyncComparison comparison : {SyncComparison::dateAndSize, SyncComparison::contents})
        if (name == comparisonName(comparison))
            return comparison;
    return std::nullopt;
}

// Empty for a missing key, a value that is no string, or text that `Identifier::fromText` does not
// accept.
std::optional<QUuid> identifier(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? Identifier::fromText(value.toString()) : std::nullopt;
}

// Both folders are absolute: a relative one would be read against whatever folder the program
// happens to start in.
std::optional<QString> folder(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString() || !value.toString().startsWith(u'/'))
        return std::nullopt;
    return value.toString();
}

// An optional member: absent gives the default, present must have the right type.
template <typename T, typename Read>
bool optionalMember(const QJsonObject &object, const QString &key, T &into, Read read)
{
    // A key holding JSON null is present, so it goes to `read` instead of giving the default. When
    // `read` fails, `into` keeps the value it had.
    if (!object.contains(key))
        return true;
    const std::optional<T> value = read(object.value(key));
    if (!value)
        return false;
    into = *value;
    return true;
}

std::optional<bool> boolean(const QJsonValue &value)
{
    return value.isBool() ? std::optional<bool>(value.toBool()) : std::nullopt;
}

} // namespace

QString SyncPair::title() const
{
    QString name = localFolder;
    // The slashes at the end go first, or the name after the last "/" would be empty:
    // "/srv/sitio/" becomes "/srv/sitio" and then "sitio". The size test keeps the root's only "/"
    // from being cut.
    while (name.size() > 1 && name.endsWith(u'/'))
        name.chop(1);
    name = name.mid(name.lastIndexOf(u'/') + 1);
    // The root has nothing after its slash, so it is shown as the slash itself.
    if (name.isEmpty())
        name = QStringLiteral("/");
    QString arrow;
    switch (direction) {
    case SyncDirection::upload:
        arrow = QStringLiteral(" → ");
        break;
    case SyncDirection::download:
        arrow = QStringLiteral(" ← ");
        break;
    case SyncDirection::both:
        arrow = QStringLiteral(" ⇄ ");
        break;
    }
    return name + arrow + remoteFolder;
}

QJsonObject SyncPair::toJson() const
{
    QJsonObject object{
        {QStringLiteral("id"), Identifier::toText(id)},
        {QStringLiteral("profileID"), Identifier::toText(profileID)},
        {QStringLiteral("localFolder"), localFolder},
        {QStringLiteral("remoteFolder"), remoteFolder},
        {QStringLiteral("direction"), directionName(direction)},
        {QStringLiteral("comparison"), comparisonName(comparison)},
        {QStringLiteral("exclusions"), QJsonArray::fromStringList(exclusions)},
        {QStringLiteral("deleteExtra"), deleteExtra},
        {QStringLiteral("keepUpdated"), keepUpdated},
    };
    // An invalid date would be written as empty text, and `fromJson` would then refuse the whole
    // pair because of it. Without the key, the pair reads back as never run.
    if (lastRun && lastRun->isValid())
        object.insert(QStringLiteral("lastRun"), lastRun->toUTC().toString(Qt::ISODateWithMs));
    return object;
}

std::optional<SyncPair> SyncPair::fromJson(const QJsonObject &object)
{
    const auto id = identifier(object, QStringLiteral("id"));
    const auto profileID = identifier(object, QStringLiteral("profileID"));
    const auto localFolder = folder(object, QStringLiteral("localFolder"));
    const auto remoteFolder = folder(object, QStringLiteral("remoteFolder"));
    if (!id || !profileID || !localFolder || !remoteFolder)
        return std::nullopt;
    SyncPair pair;
    pair.id = *id;
    pair.profileID = *profileID;
    pair.localFolder = *localFolder;
    pair.remoteFolder = *remoteFolder;
    const auto text = [](const QJsonValue &value) {
        return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
    };
    // The `&&` chain stops at the first member that fails. `pair` may be partly filled by then,
    // which does no harm, since it is a local value that is dropped on failure.
    const bool read =
        optionalMember(object, QStringLiteral("direction"), pair.direction,
                       [&](const QJsonValue &value) -> std::optional<SyncDirection> {
                           const auto name = text(value);
                           // A name that is no known direction is refused like a wrong type.
                           // Falling back to the default would turn the pair into an upload.
                           return name ? directionNamed(*name) : std::nullopt;
                       }) &&
        optionalMember(object, QStringLiteral("comparison"), pair.comparison,
                       [&](const QJsonValue &value) -> std::optional<SyncComparison> {
                           const auto name = text(value);
                           return name ? comparisonNamed(*name) : std::nullopt;
                       }) &&
        optionalMember(object, QStringLiteral("exclusions"), pair.exclusions,
                       [](const QJsonValue &value) -> std::optional<QStringList> {
                           if (!value.isArray())
                               return std::nullopt;
                           QStringList patterns;
                           for (const QJsonValue pattern : value.toArray()) {
                               // One pattern that is no string refuses the pair. Skipping it would
                               // bring entries into the synchronization that the user had left
                               // out.
                               if (!pattern.isString())
                                   return std::nullopt;
                               patterns << pattern.toString();
                           }
                           return patterns;
                       }) &&
        optionalMember(object, QStringLiteral("deleteExtra"), pair.deleteExtra, boolean) &&
        optionalMember(object, QStringLiteral("keepUpdated"), pair.keepUpdated, boolean) &&
        optionalMember(object, QStringLiteral("lastRun"), pair.lastRun,
                       [&](const QJsonValue &value) -> std::optional<std::optional<QDateTime>> {
                           // `lastRun` is itself optional, hence the two layers: the outer one
                           // says whether the member could be read, the inner one is the value
                           // stored in the pair.
                           const auto stamp = text(value);
                           if (!stamp)
                               return std::nullopt;
                           const QDateTime when = QDateTime::fromString(*stamp, Qt::ISODateWithMs);
                           if (!when.isValid())
                               return std::nullopt;
                           // Wrapped by hand so that the outer optional is filled with a filled
                           // inner one.
                           return std::optional<QDateTime>(when);
                       });
    if (!read)
        return std::nullopt;
    return pair;
}
