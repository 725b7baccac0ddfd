#pragma once

#include "Workspace.h"

// The freedesktop file manager interface over D-Bus, falling back to opening the folder.
class DesktopWorkspace final : public Workspace
{
public:
    void showInFileBrowser(const QString &path) override;
    void openWithEditor(const QString &file, const QString &editor,
                        std::function<void(const QString &error)> failed) override;
};
