#pragma once

#include "Workspace.h"

// The freedesktop file manager interface over D-Bus, falling back to opening the folder.
class DesktopWorkspace final : public Workspace
{
public:
    void showInFileBrowser(const QString &path) override;
};
