#pragma once

#include <QString>

// The external editor as the user chose it: a desktop entry (".desktop") or an executable.
namespace EditorApplication {

// What the settings show for it: a desktop entry's name in the user's language, else the
// file name without its extension. Empty for an empty path.
QString displayName(const QString &path);

bool isDesktopEntry(const QString &path);

// Whether the editor runs in a terminal: a desktop entry that says "Terminal=true", an
// executable that such an entry starts, or a well-known editor of the console.
bool needsTerminal(const QString &path);

// The program a desktop entry starts: the first word of its Exec line.
QString desktopEntryProgram(const QString &path);

} // namespace EditorApplication
