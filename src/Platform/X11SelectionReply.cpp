/*
 * Answers an X11 selection request in two steps: the data go into a property on the requestor's
 * window, then a SelectionNotify event names that property. A refusal sends the same event with no
 * property.
 */
#include "X11SelectionReply.h"

#include <cstring>
#include <xcb/xcb.h>

X11SelectionReply::X11SelectionReply(xcb_connection_t *connection, quint32 requestor,
                                     quint32 selection, quint32 target, quint32 property,
                                     quint32 time)
    : m_connection(connection), m_requestor(requestor), m_selection(selection), m_target(target),
      // An old requestor names no property: the target's name stands for it.
      m_property(property ? property : target), m_time(time)
{}

void X11SelectionReply::send(const QByteArray &data) const
{
    // Before the notification, since the requestor may read the property as soon as it is told.
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_requestor, m_property, m_target, 8,
                        quint32(data.size()), data.constData());
    notify(m_property);
}

void X11SelectionReply::refuse() const
{
    notify(XCB_ATOM_NONE);
}

void X11SelectionReply::notify(quint32 property) const
{
    xcb_selection_notify_event_t event;
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_SELECTION_NOTIFY;
    event.time = m_time;
    event.requestor = m_requestor;
    event.selection = m_selection;
    event.target = m_target;
    event.property = property;
    xcb_send_event(m_connection, 0, m_requestor, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char *>(&event));
    // xcb only queues what it is given: unflushed, the answer could sit here while the requestor
    // waits.
    xcb_flush(m_connection);
}
