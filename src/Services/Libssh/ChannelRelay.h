#pragma once

#include <QtGlobal>
#include <thread>

struct ssh_session_struct;
struct ssh_channel_struct;

// A jump host's direct-tcpip channel bridged to a local socket, on a thread of its own: the
// next session speaks over the socket as over TCP. From the start, the thread is the only one
// to touch the jump host's session. It ends when either side closes, the channel fails, or
// the relay is destroyed.
class ChannelRelay final
{
public:
    // Takes the channel and the socket.
    ChannelRelay(ssh_session_struct *session, ssh_channel_struct *channel, int socket);
    Q_DISABLE_COPY_MOVE(ChannelRelay)
    ~ChannelRelay();

private:
    void run();

    ssh_session_struct *m_session;
    ssh_channel_struct *m_channel;
    int m_socket;
    int m_wake = -1;
    std::thread m_thread;
};
