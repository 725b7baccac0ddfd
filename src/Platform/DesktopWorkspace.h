#pragma once

#include "Workspace.h"

// The freedesktop file manager interface over D-Bus, falling back to opening the folder; the
// editor through its desktop entry, or started as a program (in a terminal when it needs one)
// and reported when it ends at once with a failure.
class DesktopWorkspace final : public Workspace
{
public:
    void showInFileBrowser(const QString &path) override;
    void openWithEditor(const QString &file, const QString &editor,
                        std::function<void(const QString &error)> failed) override;
    void openTerminal(const QStringList &command,
                      std::function<void(const QString &error)> failed) override;

private:
    static void launchDesktopEntry(const QString &file, const QString &editor, const QString &name,
                                   const std::function<void(const QString &)> &failed);
};
