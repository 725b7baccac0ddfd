#pragma once

#include <QtGlobal>
#include <optional>

// What a remote file looked like at one moment, as far as the server tells: enough to notice
// that somebody else changed it since.
struct RemoteStamp
{
    bool exists = true;
    std::optional<quint64> size;
    std::optional<qint64> modified; // seconds since 1970-01-01 00:00 UTC

    // The same file: size and modification time agree, or the size alone when the server
    // gives no time.
    bool sameAs(const RemoteStamp &other) const
    {
        if (exists != other.exists)
            return false;
        if (!exists)
            return true;
        if (size != other.size)
            return false;
        return !modified || !other.modified || *modified == *other.modified;
    }
};
