#include "RemoteDragData.h"

#include "Models/Identifier.h"
#include "Models/RemoteName.h"
#include "Platform/X11DirectSave.h"
#include "Platform/X11SelectionReply.h"
#include "Stores/TabModel.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTimer>
#include <QUrl>

namespace {

QString uriListFormat()
{
    return QStringLiteral("text/uri-list");
}

// A drop target on this machine names its folder with an empty host, "localhost" or the
// machine's name; any other host is a folder we cannot write.
bool isLocalFolderAddress(const QUrl &address)
{
    if (!address.isValid() || address.scheme() != QStringLiteral("file"))
        return false;
    const QString host = address.host();
    return host.isEmpty() || host == QStringLiteral("localhost") ||
           host.compare(QSysInfo::machineHostName(), Qt::CaseInsensitive) == 0;
}

// The list of the entries' files in `folder`, once every one is whole there: a download writes
// a hidden file and gives it its name only at the end. Empty before.
QByteArray listOf(const QString &folder, const QList<RemoteItem> &entries)
{
    QByteArray list;
    for (const RemoteItem &entry : entries) {
        const QFileInfo file(QDir(folder).filePath(entry.name));
        if (!file.isFile())
            return {};
        list += QUrl::fromLocalFile(file.absoluteFilePath()).toEncoded() + "\r\n";
    }
    return list;
}

void removeOldListFolders()
{
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-3600);
    QDirIterator folders(RemoteDragData::listFolderRoot(), QDir::Dirs | QDir::NoDotAndDotDot);
    while (folders.hasNext()) {
        const QFileInfo folder = folders.nextFileInfo();
        if (folder.lastModified().toUTC() < before)
            QDir(folder.absoluteFilePath()).removeRecursively();
    }
}

} // namespace

QString RemoteDragData::entriesFormat()
{
    return QStringLiteral("application/x-quorvel-remote-entries");
}

QString RemoteDragData::listFolderRoot()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QStringLiteral("/Quorvel/drag-out");
}

RemoteDragData::RemoteDragData(TabModel &source, const QList<RemoteItem> &entries)
    : m_source(&source), m_entries(entries)
{
    QStringList paths;
    for (const RemoteItem &entry : entries)
        paths << entry.path();
    setData(entriesFormat(), paths.join(u'\n').toUtf8());
    if (entries.isEmpty())
        return;
    // The target proposes the first entry's name; with several rows only its folder counts.
    m_directSave = X11DirectSave::create(RemoteName::displayed(entries.first().name).toUtf8());
    if (m_directSave)
        m_directSave->onListRequest(
            [this](const X11SelectionReply &reply) { answerWhenFetched(reply); });
    else if (QGuiApplication::platformName().startsWith(QStringLiteral("wayland")) && listable())
        // Nothing tells there when the drag leaves the window, and the list is answered at once.
        fetchForList();
}

RemoteDragData::~RemoteDragData() = default;

const RemoteDragData *RemoteDragData::from(const QMimeData *data)
{
    return qobject_cast<const RemoteDragData *>(data);
}

TabModel *RemoteDragData::source() const
{
    return m_source.data();
}

QStringList RemoteDragData::formats() const
{
    QStringList offered = QMimeData::formats();
    if (m_directSave)
        offered << X11DirectSave::format();
    if (listable())
        offered << uriListFormat();
    return offered;
}

bool RemoteDragData::listable() const
{
    quint64 total = 0;
    for (const RemoteItem &entry : m_entries) {
        if (entry.isDirectory || !entry.size())
            return false;
        total += *entry.size();
        if (total > listedBytes)
            return false;
    }
    return !m_entries.isEmpty();
}

QVariant RemoteDragData::retrieveData(const QString &format, QMetaType type) const
{
    if (m_directSave && format == X11DirectSave::format())
        return directSaveAnswer();
    if (format == uriListFormat() && listable())
        return m_listFolder.isEmpty() ? QByteArray() : listOf(m_listFolder, m_entries);
    return QMimeData::retrieveData(format, type);
}

QByteArray RemoteDragData::directSaveAnswer() const
{
    // A target may ask more than once; the rows go down once.
    if (m_directSaveAnswer.isEmpty())
        m_directSaveAnswer = saveIntoTargetFolder();
    return m_directSaveAnswer;
}

QByteArray RemoteDragData::saveIntoTargetFolder() const
{
    // "S": saved (the download is queued), "F": we cannot save there and the target may try
    // another way, "E": an error the user has been told about.
    const QUrl address = QUrl::fromEncoded(m_directSave->targetAddress().trimmed());
    if (!m_source || !isLocalFolderAddress(address))
        return QByteArrayLiteral("F");
    // The address names the file to write; every row goes into its folder. One that is no
    // folder here is refused by the tab, which says so.
    const QString folder = QFileInfo(address.toLocalFile()).absolutePath();
    // The target waits for this answer: the download starts once Qt has sent it.
    QTimer::singleShot(0, m_source.data(), [tab = m_source, entries = m_entries, folder] {
        if (tab)
            tab->downloadInto(entries, folder);
    });
    return QFileInfo(folder).isDir() ? QByteArrayLiteral("S") : QByteArrayLiteral("E");
}

void RemoteDragData::fetchForList()
{
    if (!m_listFolder.isEmpty() || !m_source || !listable())
        return;
    removeOldListFolders();
    const QString folder = listFolderRoot() + u'/' + Identifier::toText(Identifier::make());
    // Private: what is downloaded from the server is the user's alone.
    if (!QDir().mkpath(listFolderRoot()) || !QDir().mkdir(folder) ||
        !QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ExeOwner))
        return;
    m_listFolder = folder;
    m_source->downloadInto(m_entries, folder);
}

void RemoteDragData::answerWhenFetched(const X11SelectionReply &reply)
{
    fetchForList();
    if (m_listFolder.isEmpty())
        return reply.refuse();
    // Owned by the application, not by the drag: Qt may let the drag's data go before the
    // target has its answer.
    auto *poll = new QTimer(QCoreApplication::instance());
    poll->setInterval(50);
    QElapsedTimer waited;
    waited.start();
    QObject::connect(poll, &QTimer::timeout, poll,
                     [poll, reply, waited, folder = m_listFolder, entries = m_entries] {
                         const QByteArray list = listOf(folder, entries);
                         if (list.isEmpty() && waited.elapsed() < listWait)
                             return;
                         poll->stop();
                         poll->deleteLater();
                         if (list.isEmpty())
                             reply.refuse();
                         else
                             reply.send(list);
                     });
    poll->start();
}
