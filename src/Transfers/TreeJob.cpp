#include "TreeJob.h"

#include "DownloadTransfer.h"
#include "Services/LocalFile.h"
#include "Services/RemoteTree.h"
#include "Services/ServiceError.h"
#include "UploadTransfer.h"

QFuture<Outcome<void>> TreeJob::start(std::vector<Lane> lanes, TreePlan plan, TreeProgress progress,
                                      std::shared_ptr<const TransferCancel> cancel,
                                      std::shared_ptr<PartialFolder> partials)
{
    auto job = std::make_shared<TreeJob>(std::move(lanes), std::move(plan), std::move(progress),
                                         std::move(cancel), std::move(partials));
    return job->begin();
}

TreeJob::TreeJob(std::vector<Lane> lanes, TreePlan plan, TreeProgress progress,
                 std::shared_ptr<const TransferCancel> cancel,
                 std::shared_ptr<PartialFolder> partials)
    : FilesJob(std::move(lanes), plan.files.size(), plan.totalBytes, std::move(progress),
               std::move(cancel), std::move(partials)),
      m_plan(std::move(plan))
{}

void TreeJob::firstStep(SshClient *client)
{
    if (!client || !client->isSftpOpen())
        return stop(ServiceError::notConnected());
    // Folders before any file, and each before those inside it: one lane, in order.
    for (const TreePlan::Folder &folder : m_plan.folders) {
        if (m_stop->isCancelled())
            return stop(ServiceError::cancelled());
        const Outcome<void> made = m_plan.direction == Direction::download
                                       ? LocalFile::makeFolder(folder.path)
                                       : makeRemoteFolder(*client, folder.path);
        if (!made)
            return stop(made.error());
    }
    report();
    startFiles();
}

// Creates first and looks only after a refusal, which saves a round trip for each new folder. If
// no folder is there, the error returned is that of the creation, not of the look.
Outcome<void> TreeJob::makeRemoteFolder(SshClient &client, const QString &path)
{
    const Outcome<void> made = client.makeDirectory(path);
    if (made)
        return {};
    // A folder that is there already takes the files as it is.
    const Outcome<DirEntry> existing = client.linkStat(path);
    if (existing && RemoteTree::kindOf(existing.value()) == RemoteTree::Kind::folder)
        return {};
    return made;
}

std::optional<quint64> TreeJob::sizeOf(qsizetype index) const
{
    return m_plan.files.at(index).size;
}

QString TreeJob::targetOf(qsizetype index) const
{
    return m_plan.targetOf(m_plan.files.at(index));
}

bool TreeJob::wasCopied(qsizetype index) const
{
    return m_plan.wasCopied(m_plan.files.at(index), *m_partials);
}

void TreeJob::firstReport(qsizetype index, const PartialFile &running)
{
    // A download's hidden file is named once it is open: recorded from its first report, so
    // that a job stopped without a word (Quorvel killed) still finds it.
    if (m_plan.direction == Direction::download)
        m_partials->keep(targetOf(index), running);
}

QFuture<Outcome<void>> TreeJob::startFile(qsizetype index, qsizetype lane,
                                          TransferProgress progress,
                                          std::shared_ptr<PartialFile> partial)
{
    const TreePlan::File &file = m_plan.files.at(index);
    if (m_plan.direction == Direction::download)
        return DownloadTransfer::start(
            this->lane(lane), file.remotePath, file.size, file.localPath, std::move(progress),
            m_stop, {file.permissions, file.modificationTime, m_plan.keepTimes, {}, partial});
    return UploadTransfer::start(this->lane(lane), file.localPath, file.remotePath,
                                 std::move(progress), m_stop, file.permissions, m_plan.keepTimes,
                                 partial);
}

bool TreeJob::hasLastStep() const
{
    return m_plan.keepTimes && !m_plan.folders.isEmpty();
}

void TreeJob::lastStep(SshClient *client)
{
    // Without the connection the files are in all the same; only their folders' times are not.
    if (!client) {
        settle();
        return;
    }
    if (m_plan.direction == Direction::download) {
        for (auto folder = m_plan.folders.crbegin(); folder != m_plan.folders.crend(); ++folder)
            if (folder->modificationTime)
                (void)LocalFile::setModificationTimeOf(folder->path, *folder->modificationTime);
        settle();
        return;
    }
    // A batch at a time on its way, so that the server's answers never fill the channel while
    // more requests wait to go out.
    constexpr qsizetype batch = 64;
    std::vector<SshClient::Pending> sent;
    const auto takeAnswers = [&] {
        for (const SshClient::Pending request : sent)
            if (const Outcome<void> timed = client->receiveStatus(request);
                !timed && ServiceError::isRefusal(timed.error()))
                m_stop->markTimesRefused();
        sent.clear();
    };
    for (auto folder = m_plan.folders.crbegin(); folder != m_plan.folders.crend(); ++folder) {
        if (!folder->modificationTime)
            continue;
        const Outcome<SshClient::Pending> asked = client->sendSetTimesOf(
            folder->path, *folder->modificationTime, *folder->modificationTime);
        if (!asked)
            break;
        sent.push_back(asked.value());
        if (qsizetype(sent.size()) == batch)
            takeAnswers();
    }
    takeAnswers();
    settle();
}
