#include "X11DirectSave.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <cstdlib>
#include <xcb/xcb.h>

QString X11DirectSave::format()
{
    return QStringLiteral("XdndDirectSave0");
}

namespace {
// The data of an ended drag may live on a while (Qt decides when it goes): only the newest
// drag speaks for the source window, which every drag shares.
X11DirectSave *newest = nullptr;
} // namespace

std::unique_ptr<X11DirectSave> X11DirectSave::create(const QByteArray &proposedName)
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return nullptr;
    return std::unique_ptr<X11DirectSave>(new X11DirectSave(x11->connection(), proposedName));
}

X11DirectSave::X11DirectSave(xcb_connection_t *connection, const QByteArray &proposedName)
    : m_connection(connection), m_name(proposedName)
{
    m_directSave = atom("XdndDirectSave0");
    m_textPlain = atom("text/plain");
    m_status = atom("XdndStatus");
    m_selection = atom("XdndSelection");
    m_uriList = atom("text/uri-list");
    QCoreApplication::instance()->installNativeEventFilter(this);
    newest = this;
}

X11DirectSave::~X11DirectSave()
{
    QCoreApplication::instance()->removeNativeEventFilter(this);
    if (newest != this)
        return;
    newest = nullptr;
    // A later drag must not offer what this one's target wrote there.
    if (m_source) {
        xcb_delete_property(m_connection, m_source, m_directSave);
        xcb_flush(m_connection);
    }
}

quint32 X11DirectSave::atom(const char *name) const
{
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(m_connection, 0, quint16(qstrlen(name)), name);
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(m_connection, cookie, nullptr);
    const quint32 found = reply ? reply->atom : quint32(XCB_ATOM_NONE);
    std::free(reply);
    return found;
}

bool X11DirectSave::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t" || newest != this)
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    switch (event->response_type & 0x7f) {
    case XCB_CLIENT_MESSAGE: {
        const auto *client = static_cast<const xcb_client_message_event_t *>(message);
        // An XdndStatus goes to the drag's source window, which Qt does not name: that is where
        // the target looks for the proposed name. Set before Qt sends the drop, on the same
        // connection, so the target finds it whenever it reads after the drop.
        if (client->type == m_status && client->format == 32 && client->window != m_source)
            offerName(client->window);
        return false;
    }
    case XCB_SELECTION_REQUEST: {
        const auto *request = static_cast<const xcb_selection_request_event_t *>(message);
        // Only a request to this drag's own window, whose selection it is.
        if (!m_listRequest || !m_source || request->owner != m_source ||
            request->selection != m_selection || request->target != m_uriList)
            return false;
        m_listRequest(X11SelectionReply(m_connection, request->requestor, request->selection,
                                        request->target, request->property, request->time));
        return true;
    }
    default:
        return false;
    }
}

void X11DirectSave::offerName(quint32 window)
{
    m_source = window;
    // Typed plain "text/plain": file managers ask for exactly that type. The name is UTF-8, as
    // names are on Linux desktops.
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, m_directSave, m_textPlain, 8,
                        quint32(m_name.size()), m_name.constData());
    xcb_flush(m_connection);
}

QByteArray X11DirectSave::targetAddress() const
{
    if (!m_source)
        return {};
    // The longest address taken: 64 KiB (the length is counted in 32-bit units).
    const xcb_get_property_cookie_t cookie = xcb_get_property(
        m_connection, 0, m_source, m_directSave, XCB_GET_PROPERTY_TYPE_ANY, 0, 16384);
    xcb_get_property_reply_t *reply = xcb_get_property_reply(m_connection, cookie, nullptr);
    QByteArray value;
    if (reply && reply->format == 8)
        value = QByteArray(static_cast<const char *>(xcb_get_property_value(reply)),
                           xcb_get_property_value_length(reply));
    std::free(reply);
    // Still our own proposal: the target wrote nothing.
    return value == m_name ? QByteArray() : value;
}
