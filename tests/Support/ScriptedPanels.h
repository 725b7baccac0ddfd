#pragma once

#include "Platform/FilePanels.h"

#include <QQueue>
#include <QStringList>
#include <functional>

// Answers the file dialogs with prepared answers and records what was asked.
class ScriptedPanels final : public FilePanels
{
public:
    QQueue<std::optional<QList<QUrl>>> uploadAnswers;
    QQueue<std::optional<QString>> downloadAnswers;
    QQueue<std::optional<QString>> editorAnswers;
    QQueue<std::optional<QString>> folderUploadAnswers;
    QQueue<std::optional<QString>> downloadFolderAnswers;
    // Answers the question before files are replaced; records the counts asked about.
    bool replaceAnswer = true;
    QList<qsizetype> replaceQuestions;
    int editorDialogs = 0;
    QStringList proposedNames;
    int uploadDialogs = 0;
    // Runs while the download dialog is "open", as a nested event loop would.
    std::function<void()> whileDownloadDialogOpen;
    // Runs while any of the file dialogs is "open".
    std::function<void()> whileDialogOpen;
    void opened()
    {
        if (whileDialogOpen)
            whileDialogOpen();
    }

    std::optional<QList<QUrl>> chooseFilesToUpload() override
    {
        ++uploadDialogs;
        opened();
        return uploadAnswers.isEmpty() ? std::nullopt : uploadAnswers.dequeue();
    }
    std::optional<QString> chooseDownloadLocation(const QString &proposedName) override
    {
        proposedNames << proposedName;
        if (whileDownloadDialogOpen)
            whileDownloadDialogOpen();
        opened();
        return downloadAnswers.isEmpty() ? std::nullopt : downloadAnswers.dequeue();
    }
    int folderUploadDialogs = 0;
    std::optional<QString> chooseFolderToUpload() override
    {
        ++folderUploadDialogs;
        opened();
        return folderUploadAnswers.isEmpty() ? std::nullopt : folderUploadAnswers.dequeue();
    }
    std::optional<QString> chooseDownloadFolder() override
    {
        opened();
        return downloadFolderAnswers.isEmpty() ? std::nullopt : downloadFolderAnswers.dequeue();
    }
    QQueue<std::optional<QString>> syncFolderAnswers;
    QStringList syncFolderStarts;
    std::optional<QString> chooseSyncFolder(const QString &start) override
    {
        syncFolderStarts << start;
        opened();
        return syncFolderAnswers.isEmpty() ? std::nullopt : syncFolderAnswers.dequeue();
    }
    QList<Direction> replaceDirections;
    // Answers to the namesake questions, in order; Cancelar once they run out.
    QQueue<NamesakeAnswer> namesakeAnswers;
    QList<NamesakeQuestion> namesakeQuestions;
    NamesakeAnswer askNamesake(const NamesakeQuestion &question) override
    {
        namesakeQuestions << question;
        return namesakeAnswers.isEmpty() ? NamesakeAnswer{} : namesakeAnswers.dequeue();
    }
    bool moveBetweenServersAnswer = true;
    QStringList moveBetweenServersQuestions;
    bool confirmMoveBetweenServers(qsizetype, const QString &from, const QString &to) override
    {
        moveBetweenServersQuestions << from + QStringLiteral(" → ") + to;
        return moveBetweenServersAnswer;
    }
    bool confirmReplace(qsizetype count, Direction direction) override
    {
        replaceQuestions << count;
        replaceDirections << direction;
        return replaceAnswer;
    }
    // Answers the question before an upload written in place is cancelled.
    bool cancelInPlaceAnswer = true;
    QStringList cancelInPlaceQuestions;
    bool confirmCancelInPlace(const QString &name) override
    {
        cancelInPlaceQuestions << name;
        return cancelInPlaceAnswer;
    }
    // Answers the question before leaving transfers behind.
    bool leaveTransfersAnswer = true;
    QList<QStringList> leaveTransfersQuestions;
    bool confirmLeaveTransfers(const QStringList &work, bool) override
    {
        leaveTransfersQuestions << work;
        return leaveTransfersAnswer;
    }
    // Answers the question before a second server like a saved one is saved; records the
    // saved one as "name · user@host:port".
    bool duplicateServerAnswer = false;
    QStringList duplicateServerQuestions;
    void confirmDuplicateServer(const QString &savedName, const QString &address,
                                std::function<void(bool)> answered) override
    {
        duplicateServerQuestions << savedName + QStringLiteral(" · ") + address;
        answered(duplicateServerAnswer);
    }
    std::optional<QString> chooseEditor() override
    {
        ++editorDialogs;
        return editorAnswers.isEmpty() ? std::nullopt : editorAnswers.dequeue();
    }
};
