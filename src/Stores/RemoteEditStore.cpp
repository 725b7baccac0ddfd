/*
 * Watches the working copies open in an external editor and uploads what is saved in them. A timer
 * starts passes, and a pass takes the edits one by one: a read on a worker, a comparison of
 * digests and, when a change has settled, an upload from a snapshot. Results come back to the
 * store's own thread before a session is touched, and the flags in the session keep overlapping
 * passes off the same file. An upload refused because of what the server holds waits until the
 * user answers, and that answer starts an upload outside the passes.
 */
#include "RemoteEditStore.h"

#include "EditError.h"
#include "EditRecord.h"
#include "Models/Identifier.h"
#include "Platform/EditorApplication.h"
#include "Platform/FilePanels.h"
#include "Platform/Workspace.h"
#include "Services/ServiceError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QPromise>
#include <QSettings>
#include <QStringList>
#include <QtConcurrent/QtConcurrentRun>

using namespace std::chrono_literals;

namespace {

// A change is uploaded once the contents have stayed the same for longer than this.
constexpr auto quietPeriod = 1200ms;
// A failed upload is not tried again, nor the file even read, before this.
constexpr auto retryDelay = 10s;

QString editorSettingsKey()
{
    return QString::fromLatin1(RemoteEditStore::editorKey);
}

} // namespace

// One pass: the keys as they were when it started, and where it has got to.
struct RemoteEditStore::Pass
{
    // A copy, since an edit opened during the pass changes the table; each key is looked up again
    // when its turn comes.
    QStringList keys;
    qsizetype next = 0;
    // Finished after the last key, and so after the uploads this pass started.
    QPromise<void> done;
};

RemoteEditStore::RemoteEditStore(Dependencies dependencies, QObject *parent)
    : QObject(parent), m_deps(dependencies)
{
    // Two passes may read two different files at once; more would only compete for the disk.
    m_workers.setMaxThreadCount(2);
}

// The pool's destructor waits for the reads and copies still running.
RemoteEditStore::~RemoteEditStore() = default;

void RemoteEditStore::setMessage(const QString &message)
{
    m_message = message;
    emit messageChanged();
}

QString RemoteEditStore::nameOf(const Session &session)
{
    return QFileInfo(session.path).fileName();
}

QString RemoteEditStore::serverOf(const Session &session) const
{
    const QString server = m_serverNamer ? m_serverNamer(session.profileID) : QString();
    return server.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(server);
}

QString RemoteEditStore::remoteNameOf(const Session &session)
{
    // "/srv/a.txt" gives "a.txt". After saveAs this can differ from nameOf, because only the
    // remote name changes.
    return session.remotePath.section(u'/', -1);
}

QStringList RemoteEditStore::pendingNames() const
{
    QStringList names;
    for (const Session &session : m_sessions)
        if (session.uploading || session.conflict || session.observed != session.uploaded)
            names << nameOf(session);
    names.sort();
    return names;
}

std::optional<QUrl> RemoteEditStore::editorURL() const
{
    const QString path = m_deps.settings.value(editorSettingsKey()).toString();
    if (path.isEmpty())
        return std::nullopt;
    return QUrl::fromLocalFile(path);
}

void RemoteEditStore::setEditorURL(const std::optional<QUrl> &url)
{
    if (url)
        m_deps.settings.setValue(editorSettingsKey(), url->toLocalFile());
    else
        m_deps.settings.remove(editorSettingsKey());
    m_deps.settings.sync();
}

QString RemoteEditStore::editorDisplayName() const
{
    const std::optional<QUrl> editor = editorURL();
    return editor ? EditorApplication::displayName(editor->toLocalFile()) : QString();
}

void RemoteEditStore::chooseEditor()
{
    const std::optional<QString> chosen = m_deps.panels.chooseEditor();
    if (!chosen)
        return;
    // An empty path is an answer too: it clears the setting, while a cancelled dialog returned
    // above.
    setEditorURL(chosen->isEmpty() ? std::nullopt
                                   : std::optional<QUrl>(QUrl::fromLocalFile(*chosen)));
}

QFuture<Outcome<void>> RemoteEditStore::open(const QString &path, const QString &remotePath,
                                             const QUuid &profileID,
                                             const std::optional<RemoteStamp> &remote)
{
    const std::optional<QUrl> editor = editorURL();
    if (!editor)
        return QtFuture::makeReadyFuture(Outcome<void>(EditError::noEditor()));
    return QtConcurrent::run(&m_workers, [path] { return WorkingCopy::read(path, {}); })
        .then(this,
              [this, path, remotePath, profileID, remote, editor = editor->toLocalFile()](
                  const Outcome<WorkingCopy::Reading> &reading) -> Outcome<void> {
                  if (!reading)
                      return reading.error();
                  Session session;
                  session.path = path;
                  session.remotePath = remotePath;
                  session.profileID = profileID;
                  // Both digests start equal, so the copy counts as unchanged until a read finds
                  // other contents.
                  session.uploaded = reading.value().digest;
                  session.observed = reading.value().digest;
                  session.changedAt = m_deps.clock.now();
                  session.lastRead = reading.value();
                  session.remote = remote;
                  m_sessions.insert(path, session);
                  // Opening the same path again replaced its session, conflict flag included, so
                  // the question on the message line has lost its subject.
                  if (m_conflict == path)
                      setConflict(std::nullopt);
                  EditRecord::write(path, remotePath, session.uploaded);

                  // The outcome of the launch comes later, from another thread; the store is only
                  // touched back on its own.
                  m_deps.workspace.openWithEditor(
                      path, editor,
                      [store = QPointer<RemoteEditStore>(this)](const QString &error) {
                          // Posted to the application object, not to the store, which may be gone
                          // by then; the pointer is tested only when the call runs.
                          QMetaObject::invokeMethod(
                              QCoreApplication::instance(),
                              [store, error] {
                                  if (store)
                                      store->setMessage(error);
                              },
                              Qt::QueuedConnection);
                      });
                  setMessage(QStringLiteral("Editando %1 · subida automática al guardar")
                                 .arg(nameOf(session)));
                  if (!m_timer) {
                      m_timer = std::make_unique<QTimer>();
                      m_timer->setInterval(m_deps.tick);
                      QObject::connect(m_timer.get(), &QTimer::timeout, this,
                                       [this] { (void)scan(); });
                      m_timer->start();
                  }
                  return {};
              });
}

// Passes may overlap: the timer does not wait for the previous one, whose upload can last many
// ticks.
QFuture<void> RemoteEditStore::scan()
{
    auto pass = std::make_shared<Pass>();
    pass->keys = m_sessions.keys();
    pass->done.start();
    QFuture<void> finished = pass->done.future();
    visitNext(pass);
    return finished;
}

// Starts the read of the next edit that is free and returns at once; the pass resumes from that
// read's continuation, so it has one edit under way at a time. When no key is left, it finishes
// the pass.
void RemoteEditStore::visitNext(const std::shared_ptr<Pass> &pass)
{
    while (pass->next < pass->keys.size()) {
        // The position moves on before the checks, so a skipped edit is not met again in this
        // pass.
        const QString key = pass->keys.at(pass->next++);
        const auto found = m_sessions.find(key);
        // Another pass is uploading or reading it: that pass looks after it. One in conflict
        // waits for the user.
        if (found == m_sessions.end() || found->uploading || found->reading || found->conflict)
            continue;
        // The initial value is the earliest time there is, so only a failed upload holds an edit
        // back.
        if (m_deps.clock.now() < found->retryAfter)
            continue;
        found->reading = true;
        QtConcurrent::run(&m_workers, [path = found->path, last = found->lastRead] {
            return WorkingCopy::read(path, last);
        }).then(this, [this, pass, key](const Outcome<WorkingCopy::Reading> &reading) {
            observe(pass, key, reading);
        });
        return;
    }
    pass->done.finish();
}

// Decides by three digests: the file now, the file at the last change seen (observed) and the
// server's content (uploaded). With reads at 0, 700, 1400 and 2100 ms and a save just after the
// first, the change is seen at 700; at 1400 it is 700 ms old and waits; at 2100 it is 1400 ms old,
// more than 1200, and is uploaded.
void RemoteEditStore::observe(const std::shared_ptr<Pass> &pass, const QString &key,
                              const Outcome<WorkingCopy::Reading> &reading)
{
    const auto found = m_sessions.find(key);
    if (found == m_sessions.end())
        return visitNext(pass);
    Session &session = *found;
    session.reading = false;
    // Unreadable for now (an editor may be replacing it): the next tick looks again.
    if (!reading)
        return visitNext(pass);
    session.lastRead = reading.value();
    const QByteArray &current = reading.value().digest;
    const Clock::TimePoint now = m_deps.clock.now();
    // Each new digest restarts the quiet period, so a file that keeps changing between reads is
    // not sent yet.
    if (current != session.observed) {
        session.observed = current;
        session.changedAt = now;
        setMessage(QStringLiteral("Cambios pendientes: %1").arg(nameOf(session)));
        return visitNext(pass);
    }
    // Also true when the user has put the uploaded contents back: there is nothing left to send.
    if (current == session.uploaded)
        return visitNext(pass);
    // While no uploader is set the change stays pending, and later passes come back to it.
    if (now - session.changedAt > quietPeriod && m_uploader)
        return uploadSession(pass, key);
    visitNext(pass);
}

// Takes the snapshot, uploads it and hands the outcome to finishUpload, which is also where a
// failed snapshot ends, since only there is the uploading flag cleared. The key must be in
// m_sessions: operator[] would add an empty session for an unknown one. The pass is null when the
// user asked for the upload.
void RemoteEditStore::uploadSession(const std::shared_ptr<Pass> &pass, const QString &key)
{
    Session &session = m_sessions[key];
    // Written before the wait, so passes that run meanwhile leave this file alone.
    session.uploading = true;
    setMessage(QStringLiteral("Subiendo cambios: %1%2…").arg(nameOf(session), serverOf(session)));
    // Uploaded under the remote name the edit has now, which "Guardar como…" may change.
    const QString remoteName = session.newName.isEmpty() ? remoteNameOf(session) : session.newName;
    // The folder is kept up to and including its last slash: "/srv/a.txt" with the new name
    // "b.txt" gives "/srv/b.txt".
    const QString remotePath =
        session.newName.isEmpty()
            ? session.remotePath
            : session.remotePath.left(session.remotePath.lastIndexOf(u'/') + 1) + remoteName;
    // What the server must show for the upload to go ahead. A new name must not exist there yet;
    // an overwrite sets no condition; otherwise the file must look as it was last left, which is
    // no condition either if that was never known.
    std::optional<RemoteStamp> expected;
    if (!session.newName.isEmpty())
        expected = RemoteStamp{false, {}, {}};
    else if (!session.overwrite)
        expected = session.remote;
    // The file sent is a snapshot: the editor may write the working copy while it goes.
    const QString folder =
        QFileInfo(session.path).absolutePath() + u'/' + Identifier::toText(Identifier::make());
    // A folder of its own for each upload lets the snapshot carry the remote name without touching
    // the working copy beside it.
    const QString copy = folder + u'/' + remoteName;
    QtConcurrent::run(&m_workers,
                      [path = session.path, copy] {
                          return WorkingCopy::snapshot(path, QFileInfo(copy).absolutePath(),
                                                       QFileInfo(copy).fileName());
                      })
        .then(this, [this, pass, key, folder, copy, remotePath, expected,
                     profileID = session.profileID](const Outcome<QByteArray> &digest) {
            if (!digest)
                return finishUpload(pass, key, folder, remotePath, digest.error());
            // The digest passed along is the snapshot's, not the working copy's. If the user saves
            // again during the upload, the file then differs from what is recorded as uploaded,
            // and a later pass sends it.
            m_uploader(copy, remotePath, profileID, expected)
                .then(this, [this, pass, key, folder, remotePath,
                             digest = digest.value()](const Outcome<RemoteStamp> &sent) {
                    finishUpload(pass, key, folder, remotePath,
                                 sent ? Outcome<Sent>(Sent{digest, sent.value()})
                                      : Outcome<Sent>(sent.error()));
                });
        });
}

// Takes in the outcome once the snapshot is gone. Success makes the sent content the new starting
// point, a refusal over the server's file becomes a conflict, and other failures set a time for
// the retry. In all three the pass then goes on.
void RemoteEditStore::finishUpload(const std::shared_ptr<Pass> &pass, const QString &key,
                                   const QString &snapshotFolder, const QString &remotePath,
                                   const Outcome<Sent> &result)
{
    // Removed whatever happened; a failure to remove it changes nothing for the edit.
    QtConcurrent::run(&m_workers, [snapshotFolder] {
        QDir(snapshotFolder).removeRecursively();
    }).then(this, [this, pass, key, remotePath, result] {
        const auto found = m_sessions.find(key);
        if (found == m_sessions.end())
            return continuePass(pass);
        Session &session = *found;
        session.uploading = false;
        if (result) {
            session.uploaded = result.value().digest;
            session.remote = result.value().remote;
            session.remotePath = remotePath;
            session.overwrite = false;
            session.newName.clear();
            EditRecord::write(session.path, session.remotePath, session.uploaded);
            setMessage(QStringLiteral("Guardado en servidor: %1%2")
                           .arg(remoteNameOf(session), serverOf(session)));
            if (m_conflict == key)
                setConflict(std::nullopt);
            // Another edit still waiting for the user gets the line back.
            if (!m_conflict)
                for (auto other = m_sessions.cbegin(); other != m_sessions.cend(); ++other)
                    if (other->conflict) {
                        // The table has no fixed order, so with several edits waiting, which one
                        // is asked about next is not determined.
                        setMessage(EditError::remoteChanged(remoteNameOf(*other)).description());
                        setConflict(other.key());
                        break;
                    }
        } else if (EditError::is(result.error(), EditError::Case::remoteChanged) ||
                   EditError::is(result.error(), EditError::Case::nameTaken)) {
            // Nothing was sent: the user chooses, and the working copy stays as it is.
            session.conflict = true;
            // A refused name must not be tried again by itself: the next answer brings its own.
            session.newName.clear();
            setMessage(result.error().description());
            // This takes the line over from another edit in conflict. That one keeps its flag, so
            // it still waits, and it is asked about again after a later successful upload.
            setConflict(key);
        } else {
            setMessage(QStringLiteral("Pendiente de subir: %1%2 · %3")
                           .arg(nameOf(session), serverOf(session), result.error().description()));
            // The user's overwrite or new name stays set here, so the retry follows the same
            // choice.
            session.retryAfter = m_deps.clock.now() + retryDelay;
        }
        continuePass(pass);
    });
}

void RemoteEditStore::continuePass(const std::shared_ptr<Pass> &pass)
{
    // An upload the user asked for belongs to no pass.
    if (pass)
        visitNext(pass);
}

// Only the edit asked about is recorded here; the conflict flag in each session is what stops its
// uploads, and callers set or clear that themselves.
void RemoteEditStore::setConflict(const std::optional<QString> &key)
{
    m_conflict = key;
    emit conflictChanged();
}

QString RemoteEditStore::conflictName() const
{
    if (!m_conflict || !m_sessions.contains(*m_conflict))
        return {};
    return remoteNameOf(m_sessions.value(*m_conflict));
}

void RemoteEditStore::overwrite()
{
    resolveConflict(true, {});
}

void RemoteEditStore::saveAs(const QString &name)
{
    // A plain name in the same folder; the conflict stays until one is given.
    if (!m_conflict || name.isEmpty())
        return;
    if (const std::optional<Error> refused = ServiceError::invalidName(name))
        return setMessage(refused->description());
    resolveConflict(false, name);
}

// Notes the user's answer and uploads at once, without waiting for a tick or the quiet period.
// Without an uploader it leaves the conflict standing, so the question can still be answered
// later.
void RemoteEditStore::resolveConflict(bool overwrite, const QString &newName)
{
    if (!m_conflict || !m_uploader)
        return;
    // Copied, because setConflict empties m_conflict before the key is used for the upload.
    const QString key = *m_conflict;
    const auto found = m_sessions.find(key);
    if (found == m_sessions.end() || found->uploading)
        return;
    // The answer is stored before uploadSession runs, since that reads it to choose the remote
    // path and the condition.
    found->conflict = false;
    found->overwrite = overwrite;
    found->newName = newName;
    found->retryAfter = Clock::TimePoint::min();
    setConflict(std::nullopt);
    uploadSession(nullptr, key);
}
