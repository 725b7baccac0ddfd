#pragma once

#include <QString>

// The desktop around Quorvel: the system file browser.
class Workspace
{
public:
    virtual ~Workspace() = default;

    // Brings the file browser to the front with the file selected. Failures are not reported.
    virtual void showInFileBrowser(const QString &path) = 0;
};
