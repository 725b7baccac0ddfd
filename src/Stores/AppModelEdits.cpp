// AppModel: handing remote files to the edit store and sending their changes back.
#include "AppModel.h"
#include "EditError.h"
#include "Models/Identifier.h"
#include "RemoteEditStore.h"
#include "Services/RemoteName.h"
#include "Services/RemotePath.h"
#include "Services/SFTPService.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString editsFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Quorvel/RemoteEdits");
}

// The name comes from the server: it becomes a local file name only when it cannot name
// anything but a file inside the working folder.
bool usableLocally(const QString &name, const QString &folder)
{
    // Bytes that are not UTF-8 have no faithful local spelling here, and the copy's name is
    // the name its changes are uploaded under.
    if (name.isEmpty() || !RemotePath::isEntryName(name) || RemoteName::hasRawBytes(name))
        return false;
    long longest = ::pathconf(QFile::encodeName(folder).constData(), _PC_NAME_MAX);
    if (longest <= 0)
        longest = NAME_MAX;
    return QFile::encodeName(name).size() <= longest;
}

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
                     .arg(folder, QString::fromLocal8Bit(std::strerror(errnoValue))));
}

} // namespace

void AppModel::editSelected()
{
    const std::optional<RemoteItem> selected = selectedItem();
    if (!selected || selected->isDirectory || !m_connectedProfileID)
        return;
    const QUuid profileID = *m_connectedProfileID;
    if (!m_edits->editorURL()) {
        m_edits->chooseEditor();
        if (!m_edits->editorURL())
            return;
    }

    const QString root = editsFolder();
    if (!QDir().mkpath(root))
        return present(folderError(EACCES, root));
    if (!usableLocally(selected->name, root))
        return present(unusableName(selected->name));
    // A fresh folder per edit, for its owner alone: the copy may hold secrets. Being new, it
    // holds nothing that the download could be tricked into following.
    const QString folder = root + u'/' + Identifier::toText(Identifier::make());
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0)
        return present(folderError(errno, folder));
    const QString local = folder + u'/' + selected->name;

    // No progress: preparing an edit is not a transfer the status line shows.
    m_deps.service.download(selected->path, selected->size, local, {})
        .then(this, [this, local, remotePath = selected->path,
                     profileID](const Outcome<void> &downloaded) {
            if (!downloaded)
                return present(downloaded.error());
            m_edits->open(local, remotePath, profileID)
                .then(this, [this](const Outcome<void> &opened) {
                    if (!opened)
                        present(opened.error());
                });
        });
}

QFuture<Outcome<void>> AppModel::uploadEdited(const QString &localPath, const QString &remotePath,
                                              const QUuid &profileID)
{
    // A profile that is remembered but no longer connected (a failed reconnect) is refused too.
    if (!m_connectedProfileID || *m_connectedProfileID != profileID ||
        !m_connectionState.isConnected())
        return QtFuture::makeReadyFuture(Outcome<void>(EditError::wrongServer()));
    // The remote file takes the local file's name, which is the remote one.
    return m_deps.service.upload(localPath, RemotePath::parentOf(remotePath), {});
}
