#pragma once

#include "Direction.h"
#include "PartialFile.h"
#include "PartialFolder.h"
#include "RemoteItem.h"
#include "SyncWork.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <memory>
#include <optional>

// What the user asked to move, kept so that it can run later, and again.
struct TransferRequest final
{
    Direction direction = Direction::upload;
    // An upload: local files and folders, into `remoteFolder`.
    QList<QUrl> locations;
    QString remoteFolder;
    // A download: remote entries into the local folder `local`, or one file saved as the local
    // file `local` (`toFile`).
    QList<RemoteItem> entries;
    QString local;
    bool toFile = false;
    // A copy of remote entries (`entries`, each taking the name of the same place in
    // `targetNames`) into `remoteFolder` of the row's server. It writes on that server as an
    // upload does, so its direction is `upload`. From another server, `sourceServer`
    // ("user@host:port", read through a tab connected to it) and the saved server it was on;
    // `deleteSources` when the entries were cut there, removed once every file arrived whole.
    bool copy = false;
    QStringList targetNames = {};
    QString sourceServer = {};
    QUuid sourceProfileID = {};
    bool deleteSources = false;
    // A run of a synchronization between the local folder `local` and `remoteFolder` of the
    // row's server: the saved pair, and the rows of its preview the user let go. It writes on
    // both sides; its direction is `upload`.
    bool sync = false;
    QUuid syncPairID = {};
    SyncWork syncWork = {};
    // A download into the folder of a file manager the rows were dropped on: that folder is
    // shown already, so the file browser is not brought up when it ends.
    bool dropped = false;

    friend bool operator==(const TransferRequest &, const TransferRequest &) = default;
};

// One row of the transfer queue: a job waiting, running or ended.
struct QueuedTransfer final
{
    enum class State {
        queued,
        preparing,
        transferring,
        reconnecting,
        completed,
        cancelled,
        failed
    };
    static constexpr int reconnectAttempts = 3;

    QUuid id;
    TransferRequest request;
    QString name;    // the file's or folder's name, or "3 archivos"
    QString server;  // "ana@web.example:22": the job runs on a connection to this server only
    QUuid profileID; // the saved server it was asked on, to connect to it again
    State state = State::queued;
    QString error;            // why it failed
    int reconnectAttempt = 0; // while reconnecting: 1 to reconnectAttempts
    quint64 completedBytes = 0;
    std::optional<quint64> totalBytes;
    std::optional<qsizetype> filesDone;
    std::optional<qsizetype> filesTotal;
    double bytesPerSecond = 0; // 0 until measured
    // A word for the finished job: "la fecha de modificación no se conservó".
    QString note;
    // A job of one file: what a cut run left to go on from, shared with the transfer.
    std::shared_ptr<PartialFile> partial;
    // A job of several files: what its cut runs left, shared with the job.
    std::shared_ptr<PartialFolder> partialFolder;

    bool isFinished() const
    {
        return state == State::completed || state == State::cancelled || state == State::failed;
    }
    bool isWaiting() const { return state == State::queued; }
    bool isRunning() const { return state == State::preparing || state == State::transferring; }
    // "En cola", "Preparando…", "Transfiriendo", "Reconectando… intento 2 de 3", "Completado",
    // "Cancelado", "Error: …".
    QString stateText() const;
    // Seconds left at the measured speed; absent while unknown.
    std::optional<qint64> secondsLeft() const;
    // The remote folder the job reads from or writes into.
    QString remoteFolder() const;
    // One file, not a folder nor several: such a job goes on from where it was cut.
    bool isSingleFile() const;
    // The hidden files its cut runs left, each with the target it stands for.
    QList<std::pair<QString, QString>> partialPaths() const;
    // Something of it arrived that a next run goes on from.
    bool hasKeptProgress() const;

    friend bool operator==(const QueuedTransfer &, const QueuedTransfer &) = default;
};
