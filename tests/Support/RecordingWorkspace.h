#pragma once

#include "Platform/Workspace.h"

#include <QStringList>

class RecordingWorkspace final : public Workspace
{
public:
    QStringList shown;
    void showInFileBrowser(const QString &path) override { shown << path; }
};
