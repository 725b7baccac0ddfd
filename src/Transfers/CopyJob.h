#pragma once

#include "CopyPlan.h"
#include "FilesJob.h"

// Carries out a copy plan as FilesJob does: creates its folders on the first target lane (a
// folder that is there takes the files as it is), then copies its files over the target lanes,
// each as ServerSideCopy does where the server copies by itself, else as StreamedCopy does,
// reading on the source lane paired with its target lane. Last, the folders take their sources'
// times and those it created their modes, deepest first: a file written into a folder changes
// the folder's time, and a folder without write permission would take no more files.
class CopyJob final : public FilesJob
{
public:
    // `targets` holds one lane at least. With `sameServer` the sources are read on the target
    // lanes themselves, by the server where it offers copy-data, and `sources` is not used.
    static QFuture<Outcome<void>> start(std::vector<Lane> sources, std::vector<Lane> targets,
                                        bool sameServer, CopyPlan plan, TreeProgress progress,
                                        std::shared_ptr<const TransferCancel> cancel,
                                        std::shared_ptr<PartialFolder> partials = {});

    CopyJob(std::vector<Lane> sources, std::vector<Lane> targets, bool sameServer, CopyPlan plan,
            TreeProgress progress, std::shared_ptr<const TransferCancel> cancel,
            std::shared_ptr<PartialFolder> partials);

private:
    void firstStep(SshClient *client) override;
    std::optional<quint64> sizeOf(qsizetype index) const override;
    QString targetOf(qsizetype index) const override;
    bool wasCopied(qsizetype index) const override;
    QFuture<Outcome<void>> startFile(qsizetype index, qsizetype lane, TransferProgress progress,
                                     std::shared_ptr<PartialFile> partial) override;
    bool hasLastStep() const override;
    void lastStep(SshClient *client) override;

    const std::vector<Lane> m_sources;
    const bool m_sameServer;
    bool m_serverCopies = false; // seen on the first lane: the server offers copy-data
    const CopyPlan m_plan;
    std::vector<bool> m_created; // by folder: made by this run
};
