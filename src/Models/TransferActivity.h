#pragma once

#include "Direction.h"

#include <QString>
#include <QUuid>
#include <optional>

// The one upload or download in progress: a file, or a job of several files and folders.
struct TransferActivity final
{
    QUuid id;
    QString name;
    Direction direction = Direction::upload;
    quint64 completedBytes = 0;
    std::optional<quint64> totalBytes;
    // A job counts its files; it is preparing while its listing pass runs.
    std::optional<qsizetype> filesDone = {};
    std::optional<qsizetype> filesTotal = {};
    bool preparing = false;
    bool copy = false; // remote entries copied to a remote folder (`direction` is upload)

    friend bool operator==(const TransferActivity &, const TransferActivity &) = default;
};

size_t qHash(const TransferActivity &activity, size_t seed = 0);
