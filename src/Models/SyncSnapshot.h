#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <optional>

// Both sides of a pair as they were when last found equal (after a run, or by a comparison):
// what tells, at the next run, which side changed since. Keyed by the entry's path from the
// pair's folders. The remote side is what the server reported after its write, never the local
// clock, so a server that keeps other times, or none, still compares equal.
struct SyncSnapshot final
{
    struct Side
    {
        quint64 size = 0;
        qint64 time = 0;        // seconds since 1970
        qint64 nanoseconds = 0; // the local side's part below the second; 0 for the server

        friend bool operator==(const Side &, const Side &) = default;
    };
    struct Entry
    {
        bool folder = false;
        Side local;
        Side remote;

        friend bool operator==(const Entry &, const Entry &) = default;
    };

    QHash<QString, Entry> entries;

    QByteArray toJson() const;
    // Absent when the bytes are not a snapshot.
    static std::optional<SyncSnapshot> fromJson(const QByteArray &json);

    friend bool operator==(const SyncSnapshot &, const SyncSnapshot &) = default;
};
