#include "EditorApplication.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>

namespace EditorApplication {

namespace {

// The "Name" of the [Desktop Entry] group, as the freedesktop desktop entry format defines it:
// in the user's language ("Name[es_ES]", "Name[es]"), else in Spanish like the rest of the
// window, else the untranslated one.
QString desktopEntryName(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString locale = QLocale().name(); // e.g. es_ES
    const QStringList preferred{QStringLiteral("Name[%1]").arg(locale),
                                QStringLiteral("Name[%1]").arg(locale.section(u'_', 0, 0)),
                                QStringLiteral("Name[es]"), QStringLiteral("Name")};
    QString found[4];
    bool inEntry = false;
    // A desktop entry is small; a huge file is not one.
    for (int lines = 0; !file.atEnd() && lines < 10000; ++lines) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(u'[')) {
            inEntry = line == u"[Desktop Entry]";
            continue;
        }
        if (!inEntry || line.startsWith(u'#'))
            continue;
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0)
            continue;
        const QString key = line.left(equals).trimmed();
        for (int i = 0; i < 4; ++i)
            if (key == preferred[i] && found[i].isEmpty())
                found[i] = line.mid(equals + 1).trimmed();
    }
    for (const QString &name : found)
        if (!name.isEmpty())
            return name;
    return {};
}

} // namespace

bool isDesktopEntry(const QString &path)
{
    return path.endsWith(QStringLiteral(".desktop"));
}

QString displayName(const QString &path)
{
    if (path.isEmpty())
        return {};
    if (isDesktopEntry(path)) {
        const QString name = desktopEntryName(path);
        if (!name.isEmpty())
            return name;
    }
    const QString fileName = QFileInfo(path).fileName();
    const qsizetype dot = fileName.lastIndexOf(u'.');
    return dot > 0 ? fileName.left(dot) : fileName;
}

} // namespace EditorApplication
