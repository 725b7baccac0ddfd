#pragma once

#include "Models/Outcome.h"

#include <QByteArray>
#include <QString>

// File work for remote edits that may take long for a large working copy: run on a worker,
// never on the window's thread.
namespace WorkingCopy {

// What stat(2) tells of a file: when all of it is the same, so are the contents.
struct Identity
{
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1;
    qint64 modified = 0; // nanoseconds
    qint64 changed = 0;  // nanoseconds

    friend bool operator==(const Identity &, const Identity &) = default;
};

struct Reading
{
    Identity identity;
    QByteArray digest; // SHA-256 of the contents
};

// Reads the whole file and hashes it, unless its identity equals `last`'s, whose digest then
// stands. A file whose identity changed while it was read is read again.
Outcome<Reading> read(const QString &path, const Reading &last);

// Copies `path` into `folder` (created, with missing parents) under `name`, the same file name
// when empty, and gives the SHA-256 of the bytes written to the copy.
Outcome<QByteArray> snapshot(const QString &path, const QString &folder, const QString &name = {});

} // namespace WorkingCopy
