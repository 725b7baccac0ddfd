#pragma once

#include "Models/Outcome.h"
#include "Models/RemoteStamp.h"
#include "Platform/Clock.h"
#include "WorkingCopy.h"

#include <QFuture>
#include <QHash>
#include <QObject>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class FilePanels;
class QSettings;
class Workspace;

// Remote files being edited in an external editor: every working copy is watched, and a saved
// change is uploaded once its contents have stayed the same for more than 1.2 seconds. Lives on
// the GUI thread; reading and hashing the files happen on a worker of its own, so a large
// working copy never holds up the window.
class RemoteEditStore final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)

public:
    // Sends the local file (named as the remote one) to `remotePath` on the server of the
    // profile; finishes when the upload has, with what the server then shows of the file.
    // With `expected`, the remote file must still look like that (a stamp that does not exist:
    // must not be there), else nothing is sent and the upload fails with
    // EditError::remoteChanged or EditError::nameTaken.
    using Uploader = std::function<QFuture<Outcome<RemoteStamp>>(
        const QString &localPath, const QString &remotePath, const QUuid &profileID,
        const std::optional<RemoteStamp> &expected)>;

    struct Dependencies
    {
        QSettings &settings;
        FilePanels &panels;
        Workspace &workspace;
        const Clock &clock;
        // Tests drive passes themselves and set this out of the way.
        std::chrono::milliseconds tick = std::chrono::milliseconds(700);
    };

    static constexpr auto editorKey = "externalEditorPath";

    explicit RemoteEditStore(Dependencies dependencies, QObject *parent = nullptr);
    Q_DISABLE_COPY_MOVE(RemoteEditStore)
    ~RemoteEditStore() override;

    const QString &message() const { return m_message; }
    void setUploader(Uploader uploader) { m_uploader = std::move(uploader); }
    // The server of an edit's profile as the status line names it ("web"); empty when the
    // line need not say it (one server open at a time).
    void setServerNamer(std::function<QString(const QUuid &profileID)> namer)
    {
        m_serverNamer = std::move(namer);
    }

    // The editor setting: a desktop entry or an executable, absent when none is set.
    std::optional<QUrl> editorURL() const;
    void setEditorURL(const std::optional<QUrl> &url);
    // The setting as the settings pane shows it; empty when none is set.
    QString editorDisplayName() const;
    // Asks the user for the editor; a cancelled dialog changes nothing.
    void chooseEditor();

    // Starts watching the working copy `path` of the remote file `remotePath` and opens it in
    // the editor. `remote` is how the server's file looked right after the download: an upload
    // that finds it changed waits for the user. Fails without an editor or when the copy cannot
    // be read.
    QFuture<Outcome<void>> open(const QString &path, const QString &remotePath,
                                const QUuid &profileID,
                                const std::optional<RemoteStamp> &remote = std::nullopt);
    // One pass over every edit; the timer starts one every tick.
    QFuture<void> scan();
    // Whether the timer runs (from the first successful open on).
    bool isWatching() const { return m_timer != nullptr; }

    // The names of edited files whose changes have not reached the server yet.
    QStringList pendingNames() const;

    // An edit whose file changed on the server since it was opened waits for the user: the
    // message line names it and these answer it.
    bool hasConflict() const { return m_conflict.has_value(); }
    QString conflictName() const;
    // Uploads over the server's version.
    void overwrite();
    // Uploads under another name in the same folder, one that does not exist there yet; the
    // edit goes on under that name.
    void saveAs(const QString &name);

signals:
    void messageChanged();
    void conflictChanged();

private:
    struct Session
    {
        QString path;
        QString remotePath;
        QUuid profileID;
        QByteArray uploaded;
        QByteArray observed;
        Clock::TimePoint changedAt;
        bool uploading = false;
        // The server's file as Quorvel last left it; absent when the server did not say.
        std::optional<RemoteStamp> remote;
        // Changed on the server: no upload until the user chooses.
        bool conflict = false;
        // The user's choice, kept until an upload succeeds: upload over whatever is there, or
        // under this other name.
        bool overwrite = false;
        QString newName;
        Clock::TimePoint retryAfter = Clock::TimePoint::min();
        // Worker state: a read under way, and what the last read found.
        bool reading = false;
        WorkingCopy::Reading lastRead;
    };
    struct Pass;

    void setMessage(const QString &message);
    void visitNext(const std::shared_ptr<Pass> &pass);
    void observe(const std::shared_ptr<Pass> &pass, const QString &key,
                 const Outcome<WorkingCopy::Reading> &reading);
    void uploadSession(const std::shared_ptr<Pass> &pass, const QString &key);
    struct Sent
    {
        QByteArray digest;
        RemoteStamp remote;
    };
    void finishUpload(const std::shared_ptr<Pass> &pass, const QString &key,
                      const QString &snapshotFolder, const QString &remotePath,
                      const Outcome<Sent> &result);
    void continuePass(const std::shared_ptr<Pass> &pass);
    void resolveConflict(bool overwrite, const QString &newName);
    void setConflict(const std::optional<QString> &key);
    static QString nameOf(const Session &session);
    static QString remoteNameOf(const Session &session);
    // " (web)" after a file's name while several servers are open; empty otherwise.
    QString serverOf(const Session &session) const;

    Dependencies m_deps;
    QString m_message;
    QHash<QString, Session> m_sessions;
    std::unique_ptr<QTimer> m_timer;
    Uploader m_uploader;
    std::optional<QString> m_conflict; // the key of the edit the line asks about
    QThreadPool m_workers;
    std::function<QString(const QUuid &)> m_serverNamer;
};
