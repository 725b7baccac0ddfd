#pragma once

#include <QFuture>
#include <functional>
#include <optional>

// Called after every chunk with the bytes moved so far and the file's total when known. The
// transfer asks for its next chunk only when the returned future has finished; an empty
// function means nobody listens.
using TransferProgress =
    std::function<QFuture<void>(quint64 completedBytes, std::optional<quint64> totalBytes)>;
