#include "EditorApplication.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QStandardPaths>

namespace EditorApplication {

namespace {

// The keys of the [Desktop Entry] group of a desktop entry file, as written.
QHash<QString, QString> desktopEntry(const QString &path)
{
    QHash<QString, QString> keys;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return keys;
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
        if (!keys.contains(key))
            keys.insert(key, line.mid(equals + 1).trimmed());
    }
    return keys;
}

// The "Name", as the freedesktop desktop entry format defines it: in the user's language
// ("Name[es_ES]", "Name[es]"), else in Spanish like the rest of the window, else the
// untranslated one.
QString desktopEntryName(const QString &path)
{
    const QHash<QString, QString> keys = desktopEntry(path);
    const QString locale = QLocale().name(); // e.g. es_ES
    for (const QString &key : {QStringLiteral("Name[%1]").arg(locale),
                               QStringLiteral("Name[%1]").arg(locale.section(u'_', 0, 0)),
                               QStringLiteral("Name[es]"), QStringLiteral("Name")})
        if (!keys.value(key).isEmpty())
            return keys.value(key);
    return {};
}

// The first word of an Exec line: the program it starts.
QString execProgram(const QString &exec)
{
    if (exec.startsWith(u'"')) {
        const qsizetype end = exec.indexOf(u'"', 1);
        return end > 0 ? exec.mid(1, end - 1) : QString();
    }
    return exec.section(u' ', 0, 0, QString::SectionSkipEmpty);
}

// The names an executable goes by: its own and, through links such as Debian's alternatives,
// the one of the file it ends at.
QStringList programNames(const QString &path)
{
    QStringList names{QFileInfo(path).fileName()};
    const QString target = QFileInfo(path).canonicalFilePath();
    if (!target.isEmpty() && !names.contains(QFileInfo(target).fileName()))
        names << QFileInfo(target).fileName();
    return names;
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

QString desktopEntryProgram(const QString &path)
{
    return execProgram(desktopEntry(path).value(QStringLiteral("Exec")));
}

bool needsTerminal(const QString &path)
{
    if (isDesktopEntry(path))
        return desktopEntry(path).value(QStringLiteral("Terminal")) == u"true";
    const QStringList names = programNames(path);
    // Editors of the console that often come without a desktop entry of their own.
    static const QStringList console{
        QStringLiteral("vi"),       QStringLiteral("vim"),     QStringLiteral("vim.basic"),
        QStringLiteral("vim.tiny"), QStringLiteral("vim.nox"), QStringLiteral("nvim"),
        QStringLiteral("nvi"),      QStringLiteral("nano"),    QStringLiteral("pico"),
        QStringLiteral("micro"),    QStringLiteral("joe"),     QStringLiteral("jed"),
        QStringLiteral("ne"),       QStringLiteral("mcedit"),  QStringLiteral("hx"),
        QStringLiteral("helix"),    QStringLiteral("kak"),     QStringLiteral("emacs-nox"),
        QStringLiteral("mg"),       QStringLiteral("ed"),      QStringLiteral("zile")};
    for (const QString &name : names)
        if (console.contains(name))
            return true;
    // Else a desktop entry that starts this program in a terminal says so.
    for (const QString &folder :
         QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation)) {
        const QFileInfoList entries =
            QDir(folder).entryInfoList({QStringLiteral("*.desktop")}, QDir::Files);
        for (const QFileInfo &entry : entries) {
            const QHash<QString, QString> keys = desktopEntry(entry.absoluteFilePath());
            if (keys.value(QStringLiteral("Terminal")) != u"true")
                continue;
            const QString program = execProgram(keys.value(QStringLiteral("Exec")));
            if (!program.isEmpty() && names.contains(QFileInfo(program).fileName()))
                return true;
        }
    }
    return false;
}

} // namespace EditorApplication
