#pragma once

#include "FilesJob.h"
#include "TreePlan.h"

// Carries out a transfer plan as FilesJob does: creates its folders on the first lane (local
// ones for a download), then copies its files over all the lanes, each as a single transfer
// copies it (the hidden temporary file, the safe replace), and with the plan's `keepTimes` the
// folders' times last.
class TreeJob final : public FilesJob
{
public:
    // `lanes` holds one at least; the first makes the folders.
    static QFuture<Outcome<void>> start(std::vector<Lane> lanes, TreePlan plan,
                                        TreeProgress progress,
                                        std::shared_ptr<const TransferCancel> cancel,
                                        std::shared_ptr<PartialFolder> partials = {});

    TreeJob(std::vector<Lane> lanes, TreePlan plan, TreeProgress progress,
            std::shared_ptr<const TransferCancel> cancel, std::shared_ptr<PartialFolder> partials);

private:
    void firstStep(SshClient *client) override;
    Outcome<void> makeRemoteFolder(SshClient &client, const QString &path);
    std::optional<quint64> sizeOf(qsizetype index) const override;
    QString targetOf(qsizetype index) const override;
    bool wasCopied(qsizetype index) const override;
    QFuture<Outcome<void>> startFile(qsizetype index, qsizetype lane, TransferProgress progress,
                                     std::shared_ptr<PartialFile> partial) override;
    void firstReport(qsizetype index, const PartialFile &running) override;
    bool hasLastStep() const override;
    // The folders' times, deepest first, once every file is in; then the job's end.
    void lastStep(SshClient *client) override;

    const TreePlan m_plan;
};
