// TabModel: copies of remote entries as jobs of the queue, on one server and between two.
#include "AppModel.h"
#include "Models/Counts.h"
#include "Models/RemoteName.h"
#include "Remote/SFTPService.h"
#include "Services/RemotePath.h"
#include "Services/ServiceError.h"
#include "TabModel.h"
#include "Transfers/SpeedLimit.h"

#include <QPointer>

namespace {

// Runs a queued copy of remote entries in two asynchronous phases, a plan that finds the files and
// their total size and then the copy itself, either within one server or between two. The row
// belongs to this tab, which writes; between servers both phases are asked of the service of a tab
// connected to the source, with this tab's service passed along as the destination. The
// continuation of each phase looks the job up again by its row. A failure goes through
// endTransfer; a success finishes the row, relists the target and, for a cut, deletes the
// originals through a tab of their server.
Error sourceNotConnected(const QString &server)
{
    return Error(Error::Domain::File, 0,
                 QStringLiteral("No hay ninguna pestaña conectada a %1, de donde se copia: "
                                "conéctese a ese servidor en otra pestaña y vuelva a intentarlo.")
                     .arg(server));
}

} // namespace

void TabModel::runCopy(const QUuid &row, const TransferRequest &request)
{
    // An empty sourceServer marks a copy within this tab's own server, and the tab is then its own
    // source.
    const bool between = !request.sourceServer.isEmpty();
    // Between servers the entries are read through a tab connected to their own server; the
    // row runs here, on the connection it writes to.
    TabModel *sourceTab = between ? m_app.tabConnectedTo(request.sourceServer) : this;
    const QString shown = request.targetNames.size() == 1
                              ? request.targetNames.first()
                              : Counts::of(quint64(request.targetNames.size()), QString(),
                                           QStringLiteral("elementos"));
    // startJob has to leave a job with an activity behind, because the lines below dereference
    // both without a test. The direction is upload, as in the stillPlanned test later on.
    startJob(row, shown, Direction::upload);
    RunningJob *running = job(row);
    TransferActivity activity = *running->activity;
    activity.copy = true;
    setJobActivity(row, activity);
    // Tested only after the job has started, so that endTransfer finds a running row to fail and a
    // name to show for it.
    if (!sourceTab)
        return endTransfer(row, sourceNotConnected(request.sourceServer));
    QList<CopySource> sources;
    for (qsizetype i = 0; i < request.entries.size(); ++i)
        sources << CopySource{request.entries.at(i), request.targetNames.value(i)};
    // The place and the activity's id are kept from before the planning. If the row carries
    // another id when the plan arrives, the answer belongs to a run that is over and is dropped
    // without touching the row.
    const AskedAt asked = askedAt();
    const QUuid shownID = activity.id;
    sourceTab->m_deps.service
        .planCopy(sources, request.remoteFolder, between ? &m_deps.service : nullptr,
                  running->cancel)
        .then(this, [this, row, shownID, asked, request,
                     source = QPointer<TabModel>(sourceTab)](const Outcome<CopyPlan> &planned) {
            const RunningJob *now = job(row);
            if (!now || !now->activity || now->activity->id != shownID ||
                !stillPlanned(row, asked, Direction::upload))
                return;
            if (!planned)
                return endTransfer(row, planned.error());
            // A cancel can arrive after the planning succeeded but before this continuation runs.
            // Without this test the copy would still be started.
            if (now->cancel->isCancelled())
                return endTransfer(row, ServiceError::cancelled());
            // The tab it reads through may have gone, or moved to another server, meanwhile.
            if (!source || !source->m_connectionState.isConnected() ||
                (!request.sourceServer.isEmpty() &&
                 source->m_connectedServer != request.sourceServer))
                return endTransfer(row, sourceNotConnected(request.sourceServer));
            const bool across = !request.sourceServer.isEmpty();
            TransferActivity copying = *now->activity;
            copying.preparing = false;
            copying.totalBytes = planned.value().totalBytes;
            copying.filesDone = 0;
            copying.filesTotal = planned.value().files.size();
            setJobActivity(row, copying);
            // A copy of the plan, because keepTimes is set on it here. The same copy travels on to
            // endCopy, which reads the skipped entries from it.
            CopyPlan plan = planned.value();
            plan.keepTimes = m_app.keepModificationTimes();
            source->m_deps.service
                .copy(plan, copyReporter(row, across), now->cancel, runningPartialFolder(row),
                      across ? &m_deps.service : nullptr)
                .then(this, [this, row, plan, request](const Outcome<void> &result) {
                    endCopy(row, plan, result, request);
                });
        });
}

void TabModel::endCopy(const QUuid &row, const CopyPlan &plan, const Outcome<void> &result,
                       const TransferRequest &request)
{
    const RunningJob *running = job(row);
    if (!running)
        return;
    // Name and target are copied out of the job first: both are needed after calls that clear its
    // activity or finish it.
    const QString name = running->activity ? running->activity->name : QString();
    const QString target = running->target;
    if (!result) {
        // This has to come before the relisting, which is handed m_status as endTransfer left it.
        endTransfer(row, result.error());
        // What did arrive is shown, whatever stopped the rest.
        relistTarget(target, m_status);
        return;
    }
    // The activity can go now that the name is copied, but the job must stay until doneStatus has
    // read its cancel token, so finishRunning comes later.
    setJobActivity(row, std::nullopt);
    const QString done =
        doneStatus(row, QStringLiteral("Copiado: %1").arg(RemoteName::displayed(name)));
    setStatus(done);
    // Skipped entries do not fail the copy: the row completes with this text as its note. With
    // seven skipped, the text counts seven and names the first five.
    const std::optional<Error> notAll =
        plan.skipped.isEmpty()
            ? std::nullopt
            : std::optional<Error>(Error(
                  Error::Domain::File, 0,
                  QStringLiteral("No se copiaron %1: %2")
                      .arg(Counts::of(quint64(plan.skipped.size()), QStringLiteral("elemento"),
                                      QStringLiteral("elementos")),
                           plan.skipped.mid(0, 5).join(QStringLiteral(", ")))));
    finishRunning(row, QueuedTransfer::State::completed,
                  notAll ? notAll->description() : QString());
    relistTarget(target, done);
    if (request.deleteSources) {
        // A cut between servers takes the originals only once all of them are on the other
        // side: what was left out would be lost.
        if (notAll)
            return present(Error(Error::Domain::File, 0,
                                 notAll->description() +
                                     QStringLiteral(". Los originales no se eliminaron.")));
        deleteCopiedSources(request);
    } else if (notAll) {
        present(*notAll);
    }
}

void TabModel::deleteCopiedSources(const TransferRequest &request)
{
    TabModel *source = m_app.tabConnectedTo(request.sourceServer);
    if (!source)
        return present(Error(Error::Domain::File, 0,
                             QStringLiteral("Copiado, pero los originales siguen en %1: no hay "
                                            "ninguna pestaña conectada a ese servidor.")
                                 .arg(request.sourceServer)));
    QPointer<TabModel> tab = source;
    // The source tab is the context of the continuation, so the outcome is handled on its thread
    // and an error is presented there, not in the tab that did the writing.
    source->m_deps.service.deleteItems(request.entries)
        .then(source, [tab, request](const Outcome<void> &deleted) {
            if (!tab)
                return;
            if (!deleted)
                return tab->present(deleted.error());
            const QString folder = request.entries.isEmpty()
                                       ? QString()
                                       : RemotePath::parentOf(request.entries.first().path());
            if (folder == tab->m_currentPath)
                tab->load(tab->m_currentPath, false);
        });
}

TreeProgress TabModel::copyReporter(const QUuid &row, bool betweenServers)
{
    // Between servers every byte comes down to this process and goes up again: the download
    // limit paces it. On one server the bytes may never leave it; nothing is paced.
    if (betweenServers)
        return jobReporter(row, Direction::download);
    // The future returned is ready at once, so a report waits only until its status has been
    // applied and not for a speed budget.
    return [apply = pacedOnModelThread(), row](const TreeStatus &status) {
        return apply([row, status](TabModel &model) {
            model.applyJobStatus(row, status);
            return QtFuture::makeReadyFuture();
        });
    };
}
