#pragma once

#include "Platform/Workspace.h"

#include <QStringList>
#include <thread>

// Records what Quorvel asked of the desktop. An editor launch fails, later and on another
// thread as a real one would, when `launchError` is set.
class RecordingWorkspace final : public Workspace
{
public:
    QStringList shown;
    QList<QPair<QString, QString>> opened; // file, editor
    QString launchError;

    void showInFileBrowser(const QString &path) override { shown << path; }
    void openWithEditor(const QString &file, const QString &editor,
                        std::function<void(const QString &error)> failed) override
    {
        opened.append({file, editor});
        if (!launchError.isEmpty())
            std::thread([failed, error = launchError] { failed(error); }).detach();
    }
    QList<QStringList> terminals;
    void openTerminal(const QStringList &command,
                      std::function<void(const QString &error)> failed) override
    {
        terminals << command;
        if (!launchError.isEmpty())
            std::thread([failed, error = launchError] { failed(error); }).detach();
    }
};
