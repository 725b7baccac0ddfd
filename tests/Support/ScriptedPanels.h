#pragma once

#include "Platform/FilePanels.h"

#include <QQueue>
#include <QStringList>

// Answers the file dialogs with prepared answers and records what was asked.
class ScriptedPanels final : public FilePanels
{
public:
    QQueue<std::optional<QList<QUrl>>> uploadAnswers;
    QQueue<std::optional<QString>> downloadAnswers;
    QQueue<std::optional<QString>> editorAnswers;
    int editorDialogs = 0;
    QStringList proposedNames;
    int uploadDialogs = 0;
    // Runs while the download dialog is "open", as a nested event loop would.
    std::function<void()> whileDownloadDialogOpen;

    std::optional<QList<QUrl>> chooseFilesToUpload() override
    {
        ++uploadDialogs;
        return uploadAnswers.isEmpty() ? std::nullopt : uploadAnswers.dequeue();
    }
    std::optional<QString> chooseDownloadLocation(const QString &proposedName) override
    {
        proposedNames << proposedName;
        if (whileDownloadDialogOpen)
            whileDownloadDialogOpen();
        return downloadAnswers.isEmpty() ? std::nullopt : downloadAnswers.dequeue();
    }
    std::optional<QString> chooseEditor() override
    {
        ++editorDialogs;
        return editorAnswers.isEmpty() ? std::nullopt : editorAnswers.dequeue();
    }
};
