#include "CopyJob.h"

#include "ServerSideCopy.h"
#include "Services/RemoteTree.h"
#include "Services/ServiceError.h"
#include "StreamedCopy.h"

QFuture<Outcome<void>> CopyJob::start(std::vector<Lane> sources, std::vector<Lane> targets,
                                      bool sameServer, CopyPlan plan, TreeProgress progress,
                                      std::shared_ptr<const TransferCancel> cancel,
                                      std::shared_ptr<PartialFolder> partials)
{
    auto job = std::make_shared<CopyJob>(std::move(sources), std::move(targets), sameServer,
                                         std::move(plan), std::move(progress), std::move(cancel),
                                         std::move(partials));
    return job->begin();
}

CopyJob::CopyJob(std::vector<Lane> sources, std::vector<Lane> targets, bool sameServer,
                 CopyPlan plan, TreeProgress progress, std::shared_ptr<const TransferCancel> cancel,
                 std::shared_ptr<PartialFolder> partials)
    : FilesJob(std::move(targets), plan.files.size(), plan.totalBytes, std::move(progress),
               std::move(cancel), std::move(partials)),
      m_sources(std::move(sources)), m_sameServer(sameServer), m_plan(std::move(plan)),
      m_created(std::size_t(m_plan.folders.size()), false)
{}

void CopyJob::firstStep(SshClient *client)
{
    if (!client || !client->isSftpOpen())
        return stop(ServiceError::notConnected());
    m_serverCopies = m_sameServer && client->offersCopyData();
    for (qsizetype i = 0; i < m_plan.folders.size(); ++i) {
        if (m_stop->isCancelled())
            return stop(ServiceError::cancelled());
        const QString &path = m_plan.folders.at(i).targetPath;
        if (const Outcome<void> made = client->makeDirectory(path); made) {
            m_created[std::size_t(i)] = true;
        } else {
            // A folder that is there already takes the files as it is.
            const Outcome<DirEntry> existing = client->linkStat(path);
            if (!existing || RemoteTree::kindOf(existing.value()) != RemoteTree::Kind::folder)
                return stop(made.error());
        }
    }
    report();
    startFiles();
}

std::optional<quint64> CopyJob::sizeOf(qsizetype index) const
{
    return m_plan.files.at(index).size;
}

QString CopyJob::targetOf(qsizetype index) const
{
    return m_plan.files.at(index).targetPath;
}

bool CopyJob::wasCopied(qsizetype index) const
{
    const CopyPlan::File &file = m_plan.files.at(index);
    return file.size && file.modificationTime &&
           m_partials->wasCopied(file.targetPath, *file.size, *file.modificationTime);
}

QFuture<Outcome<void>> CopyJob::startFile(qsizetype index, qsizetype lane,
                                          TransferProgress progress,
                                          std::shared_ptr<PartialFile> partial)
{
    const CopyPlan::File &file = m_plan.files.at(index);
    const Lane &target = this->lane(lane);
    if (m_serverCopies)
        return ServerSideCopy::start(target, file, m_plan.keepTimes, std::move(progress), m_stop,
                                     std::move(partial));
    const Lane &source = m_sameServer ? target : m_sources.at(std::size_t(lane) % m_sources.size());
    return StreamedCopy::start(source, target, file, m_plan.keepTimes, std::move(progress), m_stop,
                               std::move(partial));
}

bool CopyJob::hasLastStep() const
{
    return !m_plan.folders.isEmpty();
}

void CopyJob::lastStep(SshClient *client)
{
    if (!client) {
        settle();
        return;
    }
    // A batch at a time on its way, so that the answers never fill the channel while more
    // requests wait to go out.
    constexpr std::size_t batch = 64;
    std::vector<SshClient::Pending> sent;
    const auto takeAnswers = [&] {
        for (const SshClient::Pending request : sent)
            if (const Outcome<void> done = client->receiveStatus(request);
                !done && ServiceError::isRefusal(done.error()))
                m_stop->markTimesRefused();
        sent.clear();
    };
    for (qsizetype i = m_plan.folders.size() - 1; i >= 0; --i) {
        const CopyPlan::Folder &folder = m_plan.folders.at(i);
        if (m_plan.keepTimes && folder.modificationTime)
            if (const Outcome<SshClient::Pending> asked = client->sendSetTimesOf(
                    folder.targetPath, *folder.modificationTime, *folder.modificationTime))
                sent.push_back(asked.value());
        // A folder that was there keeps its own mode: only what this copy made follows its source.
        if (m_created[std::size_t(i)] && folder.permissions)
            if (const Outcome<SshClient::Pending> asked =
                    client->sendSetPermissionsOf(folder.targetPath, *folder.permissions & 07777))
                sent.push_back(asked.value());
        if (sent.size() >= batch)
            takeAnswers();
    }
    takeAnswers();
    settle();
}
