// TabModel: opening entries, transfers and changes to remote entries.
#include "AppModel.h"
#include "Models/Counts.h"
#include "Models/Identifier.h"
#include "Models/RemoteName.h"
#include "Platform/FilePanels.h"
#include "Platform/Workspace.h"
#include "Services/RemotePath.h"
#include "Remote/SFTPService.h"
#include "Services/ServiceError.h"
#include "Services/TerminalCommand.h"
#include "TabModel.h"
#include "Transfers/SpeedLimit.h"

#include <QFileInfo>
#include <QPointer>
#include <QPromise>
#include <QSettings>
#include <QStandardPaths>

// Takes the user's transfers and changes to remote entries from the request to the final status.
// Uploads and downloads are only checked and enqueued at first; runUpload and runDownload do the
// work later for a row of the queue, whose job is looked up again when answers arrive. File
// dialogs run events, so the place is recorded before one opens and compared by stillAt
// afterwards. Creating, renaming and deleting bypass the queue and relist the folder through
// relistAfter. Progress reports are posted to the model's thread and answered with a future,
// through which the speed budget can hold a transfer back.
void TabModel::open(const RemoteItem &entry)
{
    if (!entry.isDirectory)
        return download(entry);
    load(entry.path(), true);
}

// No dialog comes between the request and the check here, so the place is recorded at the call
// itself. chooseAndUpload instead passes on the place it recorded before its dialog opened.
void TabModel::upload(const QList<QUrl> &locations)
{
    uploadAt(locations, askedAt());
}

void TabModel::uploadAt(const QList<QUrl> &locations, const AskedAt &asked)
{
    // Set while a file dialog of this tab is open. Files that arrive by another way in the
    // meantime are refused, not queued.
    if (m_transferAccepted)
        return;
    if (!stillAt(asked, Direction::upload))
        return;
    // Anything that is not a local file is passed over without a word.
    QList<QUrl> local;
    for (const QUrl &location : locations)
        if (location.isLocalFile())
            local << location;
    if (local.isEmpty())
        return;
    TransferRequest request;
    request.direction = Direction::upload;
    request.locations = local;
    // The folder is fixed when the request is queued, so browsing elsewhere before the row runs
    // does not redirect the upload.
    request.remoteFolder = m_currentPath;
    enqueue(request, local.size() == 1 ? QFileInfo(local.first().toLocalFile()).fileName()
                                       : QStringLiteral("%1 archivos").arg(local.size()));
}

// A single folder among the locations sends the whole list to uploadJob. Otherwise the files go
// one by one through uploadFrom, starting at index 0.
void TabModel::runUpload(const QUuid &row, const TransferRequest &request)
{
    // Folders go as one job with the files beside them.
    if (std::any_of(request.locations.cbegin(), request.locations.cend(),
                    [](const QUrl &location) { return QFileInfo(location.toLocalFile()).isDir(); }))
        return uploadJob(row, request.locations, request.remoteFolder);
    // One token serves the whole batch. It must exist before uploadFrom runs, which copies it for
    // every file and tests it between files.
    job(row)->cancel = std::make_shared<TransferCancel>();
    uploadFrom(row, request.locations, 0);
}

void TabModel::cancelTransfer()
{
    // The transfer shown is the first under way.
    for (const RunningJob &running : m_jobs)
        if (running.activity)
            return cancelJob(running.row);
}

void TabModel::cancelJob(const QUuid &row)
{
    const RunningJob *running = job(row);
    if (!running || !running->activity || !running->cancel)
        return;
    // Holding the token by shared pointer keeps it alive while the question is open, and lets the
    // code below check that the row still has the same one.
    const std::shared_ptr<TransferCancel> cancel = running->cancel;
    // A file written in place would stay cut short: the user says so first.
    if (cancel->writesInPlace() && running->activity->direction == Direction::upload) {
        // uploadFrom gives each file of a batch a new activity id. If the question was about the
        // first file and the second is under way when the user confirms, the ids differ and
        // nothing is cancelled.
        const QUuid asked = running->activity->id;
        if (!m_deps.panels.confirmCancelInPlace(RemoteName::displayed(running->activity->name)))
            return;
        // The transfer may have ended while the question was open.
        running = job(row);
        if (!running || !running->activity || running->activity->id != asked ||
            running->cancel != cancel)
            return;
    }
    // This only raises the signal. The row is ended later, when the transfer's own continuation
    // receives the cancelled error and calls endTransfer.
    cancel->cancel();
}

// Has to be called before finishRunning, since it reads the cancel token of the running job. With
// no job or no token the text comes back unchanged.
QString TabModel::doneStatus(const QUuid &row, const QString &done) const
{
    const RunningJob *running = job(row);
    if (!running || !running->cancel || !running->cancel->timesRefused())
        return done;
    return done + QStringLiteral(" (el servidor no permite conservar la fecha de modificación)");
}

// Ends a row that did not succeed. The cases are tested in order: interrupted, connection lost, a
// real error, and last a cancel by the user, which is the only one to leave the row cancelled
// instead of failed.
void TabModel::endTransfer(const QUuid &row, const Error &error)
{
    const RunningJob *running = job(row);
    // Read before the activity is cleared below, because the name lives in it and the status texts
    // still need it.
    const QString name = running && running->activity ? running->activity->name : QString();
    const bool interrupted = running && running->interrupted;
    setJobActivity(row, std::nullopt);
    // Tested before reconnectAfterLoss, so an interrupted job is closed as failed and does not set
    // off a reconnection.
    if (interrupted) {
        finishRunning(row, QueuedTransfer::State::failed, error.description());
        return setStatus(QStringLiteral("Interrumpido: %1").arg(RemoteName::displayed(name)));
    }
    // A true result means the loss has been dealt with there, so the row is not finished here and
    // no error is shown.
    if (reconnectAfterLoss(row, error))
        return;
    if (!ServiceError::isCancelled(error)) {
        finishRunning(row, QueuedTransfer::State::failed, error.description());
        // The queue's row says it where the queue is shown; else the alert does.
        if (!m_app.transferPanelShown())
            return present(error);
        return setStatus(QStringLiteral("Error: %1").arg(RemoteName::displayed(name)));
    }
    finishRunning(row, QueuedTransfer::State::cancelled);
    setStatus(QStringLiteral("Cancelado: %1").arg(RemoteName::displayed(name)));
}

// Uploads the file at index and calls itself with the next index when that one has arrived, so a
// batch has one file under way at a time. With three files the calls get 0, 1, 2 and then 3, which
// equals the size and completes the row.
void TabModel::uploadFrom(const QUuid &row, QList<QUrl> locations, qsizetype index)
{
    const RunningJob *running = job(row);
    if (!running)
        return;
    // Anything that is not a local file is passed over without a word.
    while (index < locations.size() && (!locations.at(index).isLocalFile() ||
                                        QFileInfo(locations.at(index).toLocalFile()).isDir()))
        ++index;
    const QString target = running->target;
    const std::shared_ptr<TransferCancel> cancel = running->cancel;
    // Also reached when the rest of the list was passed over, for example when the last location
    // has become a folder since it was queued.
    if (index == locations.size()) {
        setJobActivity(row, std::nullopt);
        const bool timesRefused = cancel && cancel->timesRefused();
        finishRunning(row, QueuedTransfer::State::completed);
        relistTarget(target, timesRefused ? QStringLiteral("Subido. El servidor no permite "
                                                           "conservar la fecha de modificación.")
                                          : QString());
        return;
    }
    const QString localPath = locations.at(index).toLocalFile();
    setJobActivity(row, TransferActivity{Identifier::make(), QFileInfo(localPath).fileName(),
                                         Direction::upload, 0, std::nullopt});
    // The running partial goes along only when the batch is a single file; otherwise null is
    // passed. The size can still be read here although the list is moved below, because the upload
    // call is evaluated before the arguments of then.
    m_deps.service
        .upload(localPath, target, progressReporter(row, Direction::upload), cancel,
                m_app.keepModificationTimes(),
                locations.size() == 1 ? runningPartial(row) : nullptr)
        .then(this, [this, row, target, cancel, locations = std::move(locations),
                     index](Outcome<void> sent) {
            // A cancel that came as the file was done still stops the batch.
            if (sent && cancel->isCancelled() && index + 1 < locations.size())
                sent = ServiceError::cancelled();
            // This includes the late cancel turned into an error just above. In a batch of three,
            // a cancel that lands as index 1 finishes ends the batch here; at index 2 nothing is
            // left to stop and the row completes.
            if (!sent) {
                // The files before stay uploaded; the ones after are not tried.
                endTransfer(row, sent.error());
                // After a cancel the folder shows what did arrive, and the status says why
                // the rest did not.
                if (ServiceError::isCancelled(sent.error()))
                    relistTarget(target, m_status);
                return;
            }
            uploadFrom(row, locations, index + 1);
        });
}

void TabModel::chooseAndUpload()
{
    if (m_transferAccepted)
        return;
    const AskedAt asked = askedAt();
    // The dialog runs events: a link that arrives meanwhile must not change the server.
    m_transferAccepted = true;
    const std::optional<QList<QUrl>> chosen = m_deps.panels.chooseFilesToUpload();
    m_transferAccepted = false;
    if (chosen)
        uploadAt(*chosen, asked);
}

// Tells whether the tab is still where it was when the user was asked, and sets the status if not.
// The folder matters only for an upload, which goes into the folder shown; a download already has
// the entry's full path.
bool TabModel::stillAt(const AskedAt &asked, Direction direction)
{
    if (asked.connection != m_connectionSerial) {
        setStatus(direction == Direction::upload
                      ? QStringLiteral("No se ha subido nada: la conexión cambió mientras se "
                                       "elegían los archivos.")
                      : QStringLiteral("No se ha descargado nada: la conexión cambió mientras "
                                       "se elegía dónde guardar."));
        return false;
    }
    if (direction == Direction::upload && asked.folder != m_currentPath) {
        setStatus(QStringLiteral("No se ha subido nada: la carpeta mostrada cambió mientras se "
                                 "elegían los archivos."));
        return false;
    }
    return true;
}

void TabModel::download(const RemoteItem &entry)
{
    if (entry.isDirectory || m_transferAccepted)
        return;
    // The dialog is modal but runs events: no second transfer may start while it is open.
    const AskedAt asked = askedAt();
    m_transferAccepted = true;
    const std::optional<QString> location = m_deps.panels.chooseDownloadLocation(entry.name);
    m_transferAccepted = false;
    if (!location || location->isEmpty())
        return;
    // Another server's file must not land where the user agreed to replace this one's.
    if (!stillAt(asked, Direction::download))
        return;
    TransferRequest request;
    request.direction = Direction::download;
    request.entries = {entry};
    request.local = *location;
    // Marks local as the very file the user chose. runDownload sends a request without this mark
    // to downloadJob with its whole list of entries; with it, only the first entry is read.
    request.toFile = true;
    enqueue(request, entry.name);
}

void TabModel::runDownload(const QUuid &row, const TransferRequest &request)
{
    if (!request.toFile)
        return downloadJob(row, request.entries, request.local);
    const RemoteItem entry = request.entries.first();
    setJobActivity(row, TransferActivity{Identifier::make(), entry.name, Direction::download, 0,
                                         entry.size()});
    // Must precede the download call: progressReporter copies the job's token when it is created,
    // and one set afterwards would not reach the speed budget.
    job(row)->cancel = std::make_shared<TransferCancel>();
    m_deps.service
        .download(entry.path(), entry.size(), request.local,
                  progressReporter(row, Direction::download), job(row)->cancel, {},
                  m_app.keepModificationTimes(), runningPartial(row))
        .then(this, [this, row, entry, location = request.local](const Outcome<void> &received) {
            if (!received)
                return endTransfer(row, received.error());
            setJobActivity(row, std::nullopt);
            // The status is made before finishRunning, while doneStatus can still find the job and
            // learn whether the server refused the modification time.
            setStatus(doneStatus(
                row, QStringLiteral("Descargado: %1").arg(RemoteName::displayed(entry.name))));
            finishRunning(row, QueuedTransfer::State::completed);
            m_deps.workspace.showInFileBrowser(location);
        });
}

void TabModel::createFolder(const QString &named)
{
    if (named.trimmed().isEmpty())
        return;
    if (const std::optional<Error> refused = ServiceError::invalidName(named))
        return present(*refused);
    // The name goes to the server as typed; only the test for emptiness trims it.
    relistAfter(m_deps.service.createDirectory(named, m_currentPath));
}

QString TabModel::selectedPathsText() const
{
    QStringList lines;
    for (const RemoteItem &entry : selectedItems())
        lines << RemoteName::displayed(entry.path());
    return lines.join(u'\n');
}

QString TabModel::selectedLinksText() const
{
    QStringList lines;
    for (const RemoteItem &entry : selectedItems()) {
        // The link takes the path as the server knows it, whereas selectedPathsText lists the form
        // meant for display.
        lines << SftpUrl{m_connectedProfile.username, m_connectedProfile.host,
                         int(m_connectedProfile.port), entry.path()}
                     .text();
    }
    return lines.join(u'\n');
}

void TabModel::openTerminal(const QString &folder)
{
    if (!m_connectionState.isConnected())
        return;
    const QString ssh = QStandardPaths::findExecutable(QStringLiteral("ssh"));
    if (ssh.isEmpty())
        return setErrorMessage(QStringLiteral(
            "Para abrir un terminal hace falta el cliente de OpenSSH (ssh), que no está "
            "instalado."));
    // An error may be reported after this call has returned. onModelThread brings it to the
    // model's thread and drops it if the tab is gone by then.
    m_deps.workspace.openTerminal(
        TerminalCommand::sshArguments(ssh, m_connectedProfile,
                                      folder.isEmpty() ? m_currentPath : folder),
        [apply = onModelThread()](const QString &error) {
            apply([error](TabModel &model) { model.setErrorMessage(error); });
        });
}

void TabModel::createFile(const QString &named)
{
    if (named.trimmed().isEmpty())
        return;
    if (const std::optional<Error> refused = ServiceError::invalidName(named))
        return present(*refused);
    relistAfter(m_deps.service.createFile(named, m_currentPath));
}

void TabModel::renameSelected(const QString &to)
{
    const std::optional<RemoteItem> selected = selectedItem();
    // The same name is no change: servers answer a rename onto itself with a failure.
    if (!selected || to.isEmpty() || to == selected->name)
        return;
    if (const std::optional<Error> refused = ServiceError::invalidName(to))
        return present(*refused);
    relistAfter(m_deps.service.rename(selected->path(), to));
}

void TabModel::deleteSelected()
{
    if (const std::optional<RemoteItem> selected = selectedItem())
        deleteEntries({*selected});
}

// Several entries are announced by their number and a single folder by its name; a single file
// gets no status of its own. The folder is listed again once the service has answered.
void TabModel::deleteEntries(const QList<RemoteItem> &entries)
{
    if (entries.isEmpty())
        return;
    if (entries.size() > 1)
        setStatus(QStringLiteral("Eliminando %1 elementos…")
                      .arg(Counts::grouped(quint64(entries.size()))));
    else if (entries.first().isDirectory)
        setStatus(
            QStringLiteral("Eliminando %1…").arg(RemoteName::displayed(entries.first().name)));
    relistAfter(m_deps.service.deleteItems(entries));
}

// Adds up what the folders among the entries contain; plain files add nothing. Answers of 3 and 4
// for two folders give 7, no folder at all gives 0 without asking the server, and one failed count
// gives nullopt instead of a partial sum.
QFuture<std::optional<quint64>> TabModel::countContents(const QList<RemoteItem> &entries)
{
    QList<QFuture<Outcome<quint64>>> counts;
    for (const RemoteItem &entry : entries)
        if (entry.isDirectory)
            counts.append(m_deps.service.countContents(entry.path()));
    if (counts.isEmpty())
        return QtFuture::makeReadyFuture(std::optional<quint64>(0));
    const QString before = m_status;
    setStatus(entries.size() == 1 ? QStringLiteral("Contando lo que contiene %1…")
                                        .arg(RemoteName::displayed(entries.first().name))
                                  : QStringLiteral("Contando lo que contienen %1 elementos…")
                                        .arg(Counts::grouped(quint64(entries.size()))));
    // The service answers in the order asked: the last count ends after all the others.
    return QtFuture::whenAll(counts.begin(), counts.end())
        .then(
            this,
            [this, before](const QList<QFuture<Outcome<quint64>>> &done) -> std::optional<quint64> {
                quint64 total = 0;
                for (const QFuture<Outcome<quint64>> &count : done) {
                    // Does not block: whenAll hands the list over only when every count in it has
                    // finished.
                    const Outcome<quint64> counted = count.result();
                    if (!counted) {
                        present(counted.error());
                        return std::nullopt;
                    }
                    total += counted.value();
                }
                setStatus(before);
                return total;
            });
}

// The path is read when the answer arrives, not when the change was asked for, so the folder
// listed again is the one shown at that moment.
void TabModel::relistAfter(QFuture<Outcome<void>> change)
{
    change.then(this, [this](const Outcome<void> &changed) {
        if (!changed)
            return present(changed.error());
        load(m_currentPath, false);
    });
}

// For changes with nothing to wait for: wraps them in the paced form with a future that is ready
// at once, so the caller's future finishes as soon as the change has been applied.
std::function<QFuture<void>(std::function<void(TabModel &)>)> TabModel::onModelThread()
{
    return [paced = pacedOnModelThread()](std::function<void(TabModel &)> change) {
        return paced([change = std::move(change)](TabModel &model) {
            change(model);
            return QtFuture::makeReadyFuture();
        });
    };
}

std::function<QFuture<void>(std::function<QFuture<void>(TabModel &)>)>
TabModel::pacedOnModelThread()
{
    return [model = QPointer<TabModel>(this)](std::function<QFuture<void>(TabModel &)> change) {
        // Shared because several callbacks need to finish the same promise, and QPromise itself
        // can be moved but not copied.
        auto applied = std::make_shared<QPromise<void>>();
        QFuture<void> future = applied->future();
        applied->start();
        // Called on the connection's thread; the model is touched only on its own.
        const bool posted = QMetaObject::invokeMethod(
            model.data(),
            [model, applied, change = std::move(change)] {
                if (!model)
                    return applied->finish();
                // The caller's future finishes only when the one returned by the change does,
                // which is how a speed budget slows a transfer. A cancelled future skips then, so
                // onCanceled finishes the promise too; otherwise the caller would go on waiting.
                change(*model)
                    .then(QtFuture::Launch::Sync, [applied] { applied->finish(); })
                    .onCanceled([applied] { applied->finish(); });
            },
            Qt::QueuedConnection);
        // Nothing was queued, so no callback will finish the promise. Finishing it here releases
        // whoever waits on it.
        if (!posted)
            applied->finish();
        return future;
    };
}

// The returned function must be made once the job has its cancel token, which it copies. The last
// count is held by shared pointer, so copies of the function continue from the same value.
TransferProgress TabModel::progressReporter(const QUuid &row, Direction direction)
{
    return [apply = pacedOnModelThread(), row, direction, cancel = job(row)->cancel,
            last = std::make_shared<quint64>(0)](quint64 completed, std::optional<quint64> total) {
        // Reports of one transfer come one after the other: each waits for the one before.
        const quint64 moved = SpeedLimit::step(*last, completed);
        return apply([row, completed, total, direction, cancel, moved](TabModel &model) {
            model.applyProgress(row, completed, total);
            return model.m_app.speedBudget(direction).admit(moved, cancel);
        });
    };
}

void TabModel::applyProgress(const QUuid &row, quint64 completedBytes,
                             std::optional<quint64> totalBytes)
{
    // Reports are queued, so one can arrive after the activity was cleared or the row ended; it is
    // then dropped.
    if (const RunningJob *running = job(row); running && running->activity) {
        TransferActivity changed = *running->activity;
        changed.completedBytes = completedBytes;
        setJobActivity(row, changed);
    }
    // The job is looked up again because setJobActivity has just replaced the activity that the
    // earlier pointer led to.
    if (const RunningJob *running = job(row); running && running->activity) {
        TransferActivity changed = *running->activity;
        changed.totalBytes = totalBytes;
        setJobActivity(row, changed);
    }
}
