// TabModel: handing remote files to the edit store and sending their changes back.
#include "AppModel.h"
#include "EditError.h"
#include "EditRecord.h"
#include "Models/Identifier.h"
#include "Models/RemoteName.h"
#include "Platform/SystemError.h"
#include "Platform/Workspace.h"
#include "RemoteEditStore.h"
#include "Services/LocalFile.h"
#include "Services/RemotePath.h"
#include "Remote/SFTPService.h"
#include "TabModel.h"
#include "Transfers/SpeedLimit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>
#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

Error unusableName(const QString &name)
{
    return Error(Error::Domain::Edit, 0,
                 QStringLiteral("No se puede editar «%1»: su nombre no sirve como nombre de "
                                "archivo en este equipo.")
                     .arg(RemoteName::displayed(QString(name).replace(QChar(0), u'\uFFFD'))));
}

Error folderError(int errnoValue, const QString &folder)
{
    return Error(Error::Domain::File, errnoValue,
                 QStringLiteral("No se puede crear la carpeta «%1»: %2.")
                     .arg(folder, SystemError::reason(errnoValue)));
}

} // namespace

void TabModel::editSelected()
{
    const std::optional<RemoteItem> selected = selectedItem();
    if (!selected || selected->isDirectory || !m_connectedProfileID)
        return;
    const QUuid profileID = *m_connectedProfileID;
    if (!edits().editorURL()) {
        edits().chooseEditor();
        if (!edits().editorURL())
            return;
    }

    const QString root = EditRecord::root();
    if (!QDir().mkpath(root))
        return present(folderError(EACCES, root));
    if (!LocalFile::canHoldName(selected->name, root))
        return present(unusableName(selected->name));
    // A fresh folder per edit, for its owner alone: the copy may hold secrets. Being new, it
    // holds nothing that the download could be tricked into following.
    const QString folder = root + u'/' + Identifier::toText(Identifier::make());
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0)
        return present(folderError(errno, folder));
    const QString local = folder + u'/' + selected->name;

    // How the server's file looked when the download opened it: changes by others, also
    // one saved while the download ran, are noticed against this.
    auto stamp = std::make_shared<std::optional<RemoteStamp>>();
    // No progress: preparing an edit is not a transfer the status line shows.
    m_deps.service.download(selected->path(), selected->size(), local, {}, {}, stamp)
        .then(this, [this, local, remotePath = selected->path(), profileID,
                     stamp](const Outcome<void> &downloaded) {
            if (!downloaded)
                return present(downloaded.error());
            // A server that would not describe the open file: what arrived is the stamp, so
            // the first upload is still checked, by size.
            std::optional<RemoteStamp> remote = *stamp;
            if (!remote)
                remote = RemoteStamp{true, quint64(QFileInfo(local).size()), std::nullopt};
            edits()
                .open(local, remotePath, profileID, remote)
                .then(this, [this](const Outcome<void> &opened) {
                    if (!opened)
                        present(opened.error());
                });
        });
}

QFuture<Outcome<RemoteStamp>> TabModel::uploadEdited(const QString &localPath,
                                                     const QString &remotePath,
                                                     const QUuid &profileID,
                                                     const std::optional<RemoteStamp> &expected)
{
    // A profile that is remembered but no longer connected (a failed reconnect) is refused too.
    if (!m_connectedProfileID || *m_connectedProfileID != profileID ||
        !m_connectionState.isConnected())
        return QtFuture::makeReadyFuture(Outcome<RemoteStamp>(EditError::wrongServer()));

    auto promise = std::make_shared<QPromise<Outcome<RemoteStamp>>>();
    promise->start();
    QFuture<Outcome<RemoteStamp>> finished = promise->future();
    const auto fail = [promise](const Error &error) {
        promise->addResult(Outcome<RemoteStamp>(error));
        promise->finish();
    };
    // An upload cut while it wrote into the file itself (servers that cannot replace it)
    // changed the file: that change is Quorvel's own, not somebody else's, and the next
    // upload goes without the check.
    const QString cutKey = profileID.toString() + remotePath;
    // Once sent, the stamp the file has now is what the next upload is checked against.
    const auto send = [this, promise, fail, localPath, remotePath, cutKey] {
        auto watch = std::make_shared<TransferCancel>();
        // Shown nowhere, but within the upload speed limit like any upload.
        TransferProgress paced = [apply = pacedOnModelThread(), watch,
                                  last = std::make_shared<quint64>(0)](quint64 completed,
                                                                       std::optional<quint64>) {
            const quint64 moved = SpeedLimit::step(*last, completed);
            return apply([watch, moved](TabModel &model) {
                return model.m_app.speedBudget(Direction::upload).admit(moved, watch);
            });
        };
        // The remote file takes the local file's name, which is the remote one.
        m_deps.service.upload(localPath, RemotePath::parentOf(remotePath), std::move(paced), watch)
            .then(
                this, [this, promise, fail, remotePath, cutKey, watch](const Outcome<void> &sent) {
                    if (!sent) {
                        if (watch->writesInPlace())
                            m_app.cutEditWrites().insert(cutKey);
                        return fail(sent.error());
                    }
                    m_app.cutEditWrites().remove(cutKey);
                    m_deps.service.stat(remotePath)
                        .then(this, [promise](const Outcome<RemoteStamp> &now) {
                            // A stamp that cannot be read leaves the next upload unchecked rather
                            // than failing an upload that succeeded.
                            promise->addResult(Outcome<RemoteStamp>(
                                now ? now.value() : RemoteStamp{true, std::nullopt, std::nullopt}));
                            promise->finish();
                        });
                });
    };
    if (!expected || m_app.cutEditWrites().contains(cutKey)) {
        send();
        return finished;
    }
    // One STAT before anything is written: somebody else's change is never overwritten unseen.
    m_deps.service.stat(remotePath)
        .then(this, [wanted = *expected, send, fail, remotePath](const Outcome<RemoteStamp> &now) {
            if (!now)
                return fail(now.error());
            if (now.value().sameAs(wanted))
                return send();
            const QString name = RemoteName::displayed(remotePath.section(u'/', -1));
            fail(wanted.exists ? EditError::remoteChanged(name) : EditError::nameTaken(name));
        });
    return finished;
}
