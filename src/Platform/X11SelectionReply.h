#pragma once

#include <QByteArray>

struct xcb_connection_t;

// A request for a selection's data that is answered later, when the data are ready: X11 lets
// the owner take its time, and the requestor waits for the notification without either
// program holding its window.
class X11SelectionReply final
{
public:
    X11SelectionReply(xcb_connection_t *connection, quint32 requestor, quint32 selection,
                      quint32 target, quint32 property, quint32 time);

    // Writes the data on the requestor's property, typed as what it asked for, and tells it.
    void send(const QByteArray &data) const;
    // Tells the requestor there is nothing: the conversion failed.
    void refuse() const;

private:
    void notify(quint32 property) const;

    xcb_connection_t *m_connection;
    quint32 m_requestor;
    quint32 m_selection;
    quint32 m_target;
    quint32 m_property;
    quint32 m_time;
};
