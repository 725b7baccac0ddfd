#pragma once

#include <QString>
#include <QStringList>
#include <functional>

// The desktop around Quorvel: the system file browser.
class Workspace
{
public:
    virtual ~Workspace() = default;

    // Brings the file browser to the front with the file selected. Failures are not reported.
    virtual void showInFileBrowser(const QString &path) = 0;
    // Opens `file` in the editor `editor` (a desktop entry or an executable) and returns at
    // once. A launch that fails calls `failed` later, on any thread, with a description the
    // user can read.
    virtual void openWithEditor(const QString &file, const QString &editor,
                                std::function<void(const QString &error)> failed) = 0;
    // Runs `command` (a program and its arguments) in the desktop's terminal and returns at
    // once; a launch that fails calls `failed` as above.
    virtual void openTerminal(const QStringList &command,
                              std::function<void(const QString &error)> failed) = 0;
};
