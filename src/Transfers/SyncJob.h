#pragma once

#include "FilesJob.h"
#include "Lane.h"
#include "Models/Outcome.h"
#include "Models/SyncWork.h"

#include <QFuture>
#include <memory>
#include <vector>

class PartialFolder;
class TransferCancel;

// Carries out a run of a pair as one job, as FilesJob does: the folders each side lacks (the
// remote ones on the first lane), then the files up and down over all the lanes, several at a
// time, each as a single transfer copies it (the hidden file, the safe replace, the source's
// times); then the deletions, deepest first; last, what the server reports of every file it
// wrote, for the snapshot. Every target is looked at just before it is written or deleted:
// one that no longer looks as the comparison saw it is left alone and told as a conflict.
class SyncJob final : public FilesJob
{
public:
    static QFuture<Outcome<SyncResult>> start(std::vector<Lane> lanes, SyncWork work,
                                              TreeProgress progress,
                                              std::shared_ptr<const TransferCancel> cancel,
                                              std::shared_ptr<PartialFolder> partials = {});

    // `files` are the indexes of the work's file rows that copy, in order.
    SyncJob(std::vector<Lane> lanes, SyncWork work, std::vector<qsizetype> files,
            quint64 totalBytes, TreeProgress progress, std::shared_ptr<const TransferCancel> cancel,
            std::shared_ptr<PartialFolder> partials);

private:
    // How a file's run went, as far as the snapshot is concerned.
    enum class FileEnd { none, settled, leftAlone, changed };

    const SyncAction &actionOf(qsizetype file) const;
    QString localPath(const SyncAction &action) const;
    QString remotePath(const SyncAction &action) const;
    // Below a folder that could not be made: nothing there is written.
    bool blocked(const QString &path) const;

    void firstStep(SshClient *client) override;
    // False when the folder is left alone (something else holds its name).
    Outcome<bool> makeFolder(SshClient &client, const SyncAction &action);
    std::optional<quint64> sizeOf(qsizetype index) const override;
    QString targetOf(qsizetype index) const override;
    bool wasCopied(qsizetype index) const override;
    bool wasLeftAlone(qsizetype index) const override;
    QFuture<Outcome<void>> startFile(qsizetype index, qsizetype lane, TransferProgress progress,
                                     std::shared_ptr<PartialFile> partial) override;
    QFuture<Outcome<void>> upload(qsizetype index, qsizetype lane, TransferProgress progress,
                                  std::shared_ptr<PartialFile> partial);
    QFuture<Outcome<void>> download(qsizetype index, qsizetype lane, TransferProgress progress,
                                    std::shared_ptr<PartialFile> partial);
    // The target was found changed: nothing is written, what a cut run kept stays.
    QFuture<Outcome<void>> leaveAlone(qsizetype index, const std::shared_ptr<PartialFile> &partial);
    // Whether a target that differs from the comparison is what a cut run of this job wrote.
    bool writtenBefore(qsizetype index, const SyncEntry &target) const;
    // The source was not the same before and after it went: the next run sends it again.
    void changedMeanwhile(qsizetype index);
    // The file is across: both sides as they are now go into the result.
    void settleFile(qsizetype index, const SyncEntry &local, const SyncEntry &remote);
    void firstReport(qsizetype index, const PartialFile &running) override;
    bool hasLastStep() const override { return true; }
    void lastStep(SshClient *client) override;
    // Each step of the last one; false when the connection went.
    bool deleteRemote(SshClient &client, const std::vector<qsizetype> &rows);
    void deleteLocal(const std::vector<qsizetype> &rows);
    bool settleKept(SshClient &client);
    bool settleFolders(SshClient &client);

    const SyncWork m_work;
    const std::vector<qsizetype> m_files;
    std::vector<FileEnd> m_ends;
    QStringList m_blocked;
    std::vector<qsizetype> m_madeFolders; // rows whose folder this run made or found made
    SyncResult m_result;
};
