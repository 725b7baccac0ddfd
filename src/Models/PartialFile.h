#pragma once

#include <QString>

// What a cut transfer of one file left to go on from: the hidden file holding the bytes that
// arrived, and the source as it was when they were taken. Filled in by the transfer; handed to
// the next run of the same transfer, which goes on from it while the source is unchanged.
struct PartialFile final
{
    // The hidden ".part" file: local for a download, on the server for an upload. Empty while
    // there is none (never begun, finished, or given up).
    QString path;
    quint64 sourceSize = 0;
    qint64 sourceTime = 0; // the source's modification time, seconds since 1970
    // Bytes known to be in the file from its start: for an upload, those the server
    // acknowledged. 0 when unknown (Quorvel stopped without a word).
    quint64 confirmed = 0;
    // What the last run did: where it began, and whether it found the source changed and
    // began again from nothing.
    quint64 resumedFrom = 0;
    bool restarted = false;
};
