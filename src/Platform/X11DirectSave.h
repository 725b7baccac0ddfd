#pragma once

#include "X11SelectionReply.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <functional>
#include <memory>

struct xcb_connection_t;

// The X11 side of a drag of rows out of the window. XDND Direct Save: the proposed file name
// on the drag's source window, and the address a file manager writes back there before it asks
// for the selection "XdndDirectSave0". And a target's request for the list of files, taken
// from Qt so that it can be answered once the files are there. One per drag.
class X11DirectSave final : public QAbstractNativeEventFilter
{
public:
    // The type offered with the drag and the property on its source window.
    static QString format();

    // Null where the application is not on an X11 display (Wayland has no such protocol).
    static std::unique_ptr<X11DirectSave> create(const QByteArray &proposedName);
    ~X11DirectSave() override;
    Q_DISABLE_COPY_MOVE(X11DirectSave)

    // What the target wrote on the source window for the drop (a file:// address); empty
    // before it did, or when the source window is not known yet.
    QByteArray targetAddress() const;
    // A target asks for "text/uri-list": `asked` is handed the reply to send when it can, on
    // the GUI thread. Without it Qt answers at once.
    void onListRequest(std::function<void(const X11SelectionReply &)> asked)
    {
        m_listRequest = std::move(asked);
    }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    X11DirectSave(xcb_connection_t *connection, const QByteArray &proposedName);
    quint32 atom(const char *name) const;
    void offerName(quint32 window);

    xcb_connection_t *m_connection;
    QByteArray m_name;
    quint32 m_directSave = 0;
    quint32 m_textPlain = 0;
    quint32 m_status = 0;
    quint32 m_selection = 0;
    quint32 m_uriList = 0;
    quint32 m_source = 0;
    std::function<void(const X11SelectionReply &)> m_listRequest;
};
