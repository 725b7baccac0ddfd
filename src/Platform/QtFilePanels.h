/*
 * Puts the program's questions about files, folders and confirmations to the user through dialogs.
 * Callers can hold the FilePanels interface alone, and setParentWindow supplies the one window
 * that the dialogs share.
 */
#pragma once

#include "FilePanels.h"

#include <QPointer>
#include <QWidget>

// FilePanels over QFileDialog and QMessageBox, modal to the main window.
class QtFilePanels final : public FilePanels
{
public:
    void setParentWindow(QWidget *window) { m_window = window; }

    std::optional<QList<QUrl>> chooseFilesToUpload() override;
    std::optional<QString> chooseFolderToUpload() override;
    std::optional<QString> chooseDownloadLocation(const QString &proposedName) override;
    std::optional<QString> chooseDownloadFolder() override;
    std::optional<QString> chooseSyncFolder(const QString &start) override;
    bool confirmReplace(qsizetype count, Direction direction) override;
    bool confirmCancelInPlace(const QString &name) override;
    bool confirmLeaveTransfers(const QStringList &work, bool anotherServer) override;
    void confirmDuplicateServer(const QString &savedName, const QString &address,
                                std::function<void(bool)> answered) override;
    NamesakeAnswer askNamesake(const NamesakeQuestion &question) override;
    bool confirmMoveBetweenServers(qsizetype count, const QString &from,
                                   const QString &to) override;
    std::optional<QString> chooseEditor() override;

private:
    // Not owned. QPointer becomes null by itself when the window is destroyed, so no dangling
    // pointer is left behind; it is null as well until setParentWindow is called.
    QPointer<QWidget> m_window;
};
