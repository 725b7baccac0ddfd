// TabModel: transfers of folders and of several entries, each one job with one progress line.
#include "AppModel.h"
#include "Models/Counts.h"
#include "Models/Identifier.h"
#include "Models/RemoteName.h"
#include "Platform/FilePanels.h"
#include "Platform/Workspace.h"
#include "Remote/SFTPService.h"
#include "Services/ServiceError.h"
#include "TabModel.h"
#include "Transfers/SpeedLimit.h"
#include "Transfers/TransferQueue.h"

#include <QFileInfo>

namespace {

// "No se copiaron 2 elementos: a, b": the first few by name, the rest counted.
Error notCopied(const QStringList &skipped)
{
    // Up to five names are listed and the rest are counted: seven skipped entries give five names
    // and then " y 2 más".
    constexpr qsizetype named = 5;
    QString list = skipped.mid(0, named).join(QStringLiteral(", "));
    if (skipped.size() > named)
        list += QStringLiteral(" y %1 más").arg(Counts::grouped(quint64(skipped.size() - named)));
    return Error(Error::Domain::File, 0,
                 skipped.size() == 1 ? QStringLiteral("No se copió 1 elemento: %1").arg(list)
                                     : QStringLiteral("No se copiaron %1 elementos: %2")
                                           .arg(Counts::grouped(quint64(skipped.size())), list));
}

// A single entry keeps its own name in the progress line; several are shown only as a count.
QString jobName(qsizetype count, const QString &first)
{
    return count == 1 ? first : Counts::of(quint64(count), QString(), QStringLiteral("elementos"));
}

} // namespace

// Only a single file takes the plain download path. One folder alone, or several entries, goes
// through downloadEntries as one job.
void TabModel::downloadSelected()
{
    const QList<RemoteItem> entries = selectedItems();
    if (entries.size() == 1 && !entries.first().isDirectory)
        return download(entries.first());
    downloadEntries(entries);
}

// The flag is up only while the folder dialog is open, so a second request made meanwhile is
// ignored. It drops before the answer is looked at, so a dismissed dialog does not block the next
// download.
void TabModel::downloadEntries(const QList<RemoteItem> &entries)
{
    if (entries.isEmpty() || m_transferAccepted)
        return;
    // Taken before the dialog and checked after it: enqueue stamps the row with whichever server
    // is connected at that moment, so entries listed on one connection must not be queued under
    // another.
    const AskedAt asked = askedAt();
    m_transferAccepted = true;
    const std::optional<QString> folder = m_deps.panels.chooseDownloadFolder();
    m_transferAccepted = false;
    if (!folder || folder->isEmpty() || !stillAt(asked, Direction::download))
        return;
    TransferRequest request;
    request.direction = Direction::download;
    request.entries = entries;
    request.local = *folder;
    enqueue(request, entries.size() == 1 ? entries.first().name
                                         : QStringLiteral("%1 archivos").arg(entries.size()));
}

void TabModel::downloadJob(const QUuid &row, const QList<RemoteItem> &entries,
                           const QString &folder)
{
    // Comes before the plan because it creates the cancel and the activity that planDownload and
    // whenPlanned read from the job. The job must already be in m_jobs and entries must not be
    // empty.
    startJob(row, jobName(entries.size(), entries.first().name), Direction::download);
    whenPlanned(row, m_deps.service.planDownload(entries, folder, job(row)->cancel), askedAt(),
                Direction::download, folder);
}

void TabModel::chooseFolderAndUpload()
{
    if (m_transferAccepted)
        return;
    // The place is noted before the dialog opens and handed to uploadAt with the chosen folder,
    // since the tab may have moved on by then.
    const AskedAt asked = askedAt();
    m_transferAccepted = true;
    const std::optional<QString> chosen = m_deps.panels.chooseFolderToUpload();
    m_transferAccepted = false;
    if (chosen)
        uploadAt({QUrl::fromLocalFile(*chosen)}, asked);
}

// A false answer is not just a check: the row has then been ended as failed, so callers only have
// to return and must not end it again.
bool TabModel::stillPlanned(const QUuid &row, const AskedAt &asked, Direction direction)
{
    // The plan (and the question about it) belongs to the connection it was made on.
    if (asked.connection == m_connectionSerial)
        return true;
    setJobActivity(row, std::nullopt);
    // Called for the status it leaves, not for its result: m_status is read right after it as the
    // row's message.
    stillAt(asked, direction);
    finishRunning(row, QueuedTransfer::State::failed, m_status);
    return false;
}

void TabModel::uploadJob(const QUuid &row, const QList<QUrl> &locations, const QString &into)
{
    QStringList paths;
    for (const QUrl &location : locations)
        paths << location.toLocalFile();
    // The paths must not be empty, since the first one names the job.
    startJob(row, jobName(paths.size(), QFileInfo(paths.first()).fileName()), Direction::upload);
    whenPlanned(row, m_deps.service.planUpload(paths, into, job(row)->cancel), askedAt(),
                Direction::upload, into);
}

void TabModel::whenPlanned(const QUuid &row, QFuture<Outcome<TreePlan>> plan, const AskedAt &asked,
                           Direction direction, const QString &location)
{
    // The id tells this run from a later one of the same row. A requeued row gets a new activity
    // from startJob, so a plan that arrives late for the earlier run no longer matches and is
    // dropped.
    const QUuid shown = job(row)->activity->id;
    plan.then(this, [this, row, shown, asked, direction,
                     location](const Outcome<TreePlan> &planned) {
        // stillPlanned is tested last because it ends the row: it must not do so on behalf of a
        // plan that belongs to an earlier run.
        const RunningJob *running = job(row);
        if (!running || !running->activity || running->activity->id != shown ||
            !stillPlanned(row, asked, direction))
            return;
        if (!planned)
            return endTransfer(row, planned.error());
        if (running->cancel->isCancelled())
            return endTransfer(row, ServiceError::cancelled());
        // Asked from the plan, before any byte is sent; the answer too applies only to the
        // connection the plan was made on. A run that goes on from a cut one does not ask
        // again, nor about the files it copied itself.
        const std::shared_ptr<PartialFolder> partials = runningPartialFolder(row);
        // If the plan would replace 5 files and 3 of them were copied by the earlier run, the
        // question is about 2. At 0 nothing is asked.
        const qsizetype replaced = planned.value().replaced - copiedBefore(row, planned.value());
        if (replaced > 0 && !(partials && partials->replaceAgreed())) {
            if (!m_deps.panels.confirmReplace(replaced, direction))
                return endTransfer(row, ServiceError::cancelled());
            // The agreement is kept in the row's partial folder, which outlives this run, so the
            // same row does not ask again after a reconnection.
            if (partials)
                partials->agreeToReplace();
        }
        // The question ran events: the job may have ended meanwhile.
        if (!job(row) || !stillPlanned(row, asked, direction))
            return;
        runJob(row, planned.value(), location);
    });
}

// Without a partial folder there is no earlier run to discount, so the whole replaced count
// stands.
qsizetype TabModel::copiedBefore(const QUuid &row, const TreePlan &plan) const
{
    const std::shared_ptr<PartialFolder> partials = runningPartialFolder(row);
    if (!partials)
        return 0;
    return std::count_if(plan.files.cbegin(), plan.files.cend(), [&](const TreePlan::File &file) {
        return plan.wasCopied(file, *partials);
    });
}

// Each run gets a fresh cancel and a fresh activity id. While preparing is set, applyJobStatus
// ignores progress reports.
void TabModel::startJob(const QUuid &row, const QString &shownName, Direction direction)
{
    job(row)->cancel = std::make_shared<TransferCancel>();
    TransferActivity preparing{Identifier::make(), shownName, direction, 0, std::nullopt};
    preparing.preparing = true;
    setJobActivity(row, preparing);
}

void TabModel::runJob(const QUuid &row, const TreePlan &plan, const QString &location)
{
    // Changing a copy keeps the id and the name, so the same progress line goes on from preparing
    // to running. This is done before the transfer starts, or its first reports would be dropped.
    TransferActivity running = *job(row)->activity;
    running.preparing = false;
    running.totalBytes = plan.totalBytes;
    running.filesDone = 0;
    running.filesTotal = plan.files.size();
    setJobActivity(row, running);
    // The preference is read once here, so changing it later does not affect a run already under
    // way.
    TreePlan timed = plan;
    timed.keepTimes = m_app.keepModificationTimes();
    m_deps.service
        .transfer(timed, jobReporter(row, plan.direction), job(row)->cancel,
                  runningPartialFolder(row))
        .then(this, [this, row, plan, location](const Outcome<void> &result) {
            endJob(row, plan, result, location);
        });
}

void TabModel::endJob(const QUuid &row, const TreePlan &plan, const Outcome<void> &result,
                      const QString &location)
{
    const RunningJob *running = job(row);
    if (!running)
        return;
    // Name and target are copied out first because finishRunning takes the job off m_jobs, after
    // which the pointer is no longer valid.
    const QString name = running->activity ? running->activity->name : QString();
    const QString target = running->target;
    const bool upload = plan.direction == Direction::upload;
    if (!result) {
        endTransfer(row, result.error());
        // What did arrive is shown, whatever stopped the rest.
        if (upload)
            relistTarget(target, m_status);
        return;
    }
    setJobActivity(row, std::nullopt);
    const QString done =
        doneStatus(row, upload ? QStringLiteral("Subido: %1").arg(RemoteName::displayed(name))
                               : QStringLiteral("Descargado: %1").arg(RemoteName::displayed(name)));
    setStatus(done);
    const QueuedTransfer *queued = transfers().find(row);
    const bool dropped = queued && queued->request.dropped;
    // Skipped entries do not make the job fail: it ends as completed, and the message becomes part
    // of the row's note.
    finishRunning(row, QueuedTransfer::State::completed,
                  plan.skipped.isEmpty() ? QString() : notCopied(plan.skipped).description());
    if (!plan.skipped.isEmpty())
        present(notCopied(plan.skipped));
    // An upload shows its result by relisting the target folder. A download opens its folder in
    // the file browser, except when it was dropped there from another program.
    if (upload)
        relistTarget(target, done);
    else if (!dropped)
        m_deps.workspace.showInFileBrowser(location);
}

// The last total is held by a shared pointer so that copies of the reporter go on from the same
// count. The cancel is captured by value, which ties the reporter to this run even if the row runs
// again.
TreeProgress TabModel::jobReporter(const QUuid &row, Direction direction)
{
    // Every file of the job reports its chunks here, one at a time: the steps between the
    // job's totals are the chunks.
    return [apply = pacedOnModelThread(), row, direction, cancel = job(row)->cancel,
            last = std::make_shared<quint64>(0)](const TreeStatus &status) {
        const quint64 moved = SpeedLimit::step(*last, status.bytesDone);
        // The progress line is updated before the chunk is put to the speed budget, and the
        // budget's answer is what the transfer gets back.
        return apply([row, status, direction, cancel, moved](TabModel &model) {
            model.applyJobStatus(row, status);
            return model.m_app.speedBudget(direction).admit(moved, cancel);
        });
    };
}

// A report can arrive after its job has ended or its activity was cleared, and is then dropped.
// The totals are taken from the report as well, which is how a synchronization, started with
// totals of 0, gets its own.
void TabModel::applyJobStatus(const QUuid &row, const TreeStatus &status)
{
    const RunningJob *running = job(row);
    if (!running || !running->activity || running->activity->preparing)
        return;
    TransferActivity changed = *running->activity;
    changed.completedBytes = status.bytesDone;
    changed.totalBytes = status.bytesTotal;
    changed.filesDone = status.filesDone;
    changed.filesTotal = status.filesTotal;
    setJobActivity(row, changed);
}

void TabModel::downloadInto(const QList<RemoteItem> &entries, const QString &folder)
{
    if (entries.isEmpty())
        return;
    // The folder is named by another program (a drop target), not chosen in our dialog: what
    // is not a folder on this machine is refused before anything is asked or queued.
    const QFileInfo target(folder);
    // A relative path would be resolved against the program's working directory, so it is refused
    // even if a folder happens to exist there.
    if (!target.isAbsolute() || !target.isDir())
        return present(Error(
            Error::Domain::File, 0,
            QStringLiteral("No se puede descargar en «%1»: no es una carpeta local.").arg(folder)));
    TransferRequest request;
    request.direction = Direction::download;
    request.entries = entries;
    request.local = target.absoluteFilePath();
    // Read by endJob, which then leaves the file browser closed.
    request.dropped = true;
    enqueue(request, entries.size() == 1 ? entries.first().name
                                         : QStringLiteral("%1 archivos").arg(entries.size()));
}
