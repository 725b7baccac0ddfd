#pragma once

#include "Services/ServiceConnection.h"

#include <memory>
#include <utility>

// One SFTP channel to the server that a transfer's requests go out on: a channel of the tab's
// connection or of a further connection to the same server. Every step posted on it runs on
// that connection's I/O thread, with that channel's client (null once it is gone).
struct Lane
{
    std::shared_ptr<ServiceConnection> connection;
    int channel = 0;

    // The first channel of a connection, the one its other requests use.
    Lane(std::shared_ptr<ServiceConnection> on, int index = 0) // NOLINT: a connection is a lane
        : connection(std::move(on)), channel(index)
    {}

    void post(ServiceConnection::Job job) const { connection->postOn(channel, std::move(job)); }
};
