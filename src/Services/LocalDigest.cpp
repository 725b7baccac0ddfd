/*
 * Hashes a local file with SHA-256 block by block, so that a cancellation is noticed before the
 * next block is read.
 */
#include "LocalDigest.h"

#include "LocalFile.h"
#include "ServiceError.h"
#include "TransferCancel.h"

#include <QCryptographicHash>

namespace LocalDigest {

namespace {

// Read in blocks of this size: memory stays small whatever the file's size.
constexpr qint64 block = 1024 * 1024;

} // namespace

Outcome<QByteArray> sha256(const QString &path, const TransferCancel *cancel)
{
    Outcome<LocalFile> opened = LocalFile::openForReading(path);
    if (!opened)
        return opened.error();
    LocalFile file = std::move(opened).value();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (;;) {
        if (cancel && cancel->isCancelled())
            return ServiceError::cancelled();
        const Outcome<QByteArray> read = file.read(block);
        if (!read)
            return read.error();
        // read() fills a block unless the file ends, so an empty one means the end; an empty file
        // gets the digest of no data.
        if (read.value().isEmpty())
            break;
        hash.addData(read.value());
    }
    return hash.result();
}

} // namespace LocalDigest
