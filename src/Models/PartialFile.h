#pragma once

#include <QString>
#include <vector>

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
    // A download that went in segments: the ranges after `confirmed` that are whole in the
    // hidden file, begin and end, in order; what lies between them was never written.
    struct Range
    {
        quint64 begin = 0;
        quint64 end = 0;
    };
    std::vector<Range> whole;
    // The ranges as "begin-end,begin-end", as the resume records keep them.
    QString wholeText() const;
    void setWholeText(const QString &text);
};
