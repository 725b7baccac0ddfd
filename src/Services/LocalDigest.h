#pragma once

#include "Models/Outcome.h"

#include <QByteArray>
#include <QString>

class TransferCancel;

// SHA-256 of a local file (32 bytes). Blocking: run it on a worker thread.
namespace LocalDigest {

Outcome<QByteArray> sha256(const QString &path, const TransferCancel *cancel = nullptr);

} // namespace LocalDigest
