#pragma once

#include "Models/RemoteItem.h"

#include <QList>
#include <QString>
#include <Qt>

class QDropEvent;
class QMimeData;
class TabModel;

// What rows dragged from a tab of this window do when dropped on a folder of a tab. Every place
// that takes them (the table and its folder rows, the path bar's buttons, the sidebar's places,
// the tab bar) decides here, so that they all agree on the folder, the action and the refusals.
class EntryDrop final
{
public:
    // Moved or copied, from the keys held: a plain drop moves on one server and copies to
    // another, as in the desktop's file managers; Ctrl copies, Shift moves. Both at once ask
    // for a link there, which a server's entries cannot be: the plain rule holds.
    static Qt::DropAction action(bool sameServer, Qt::KeyboardModifiers modifiers);

    // Whether the source tab and `target` browse the same server as the same user.
    static bool sameServer(const TabModel &source, const TabModel &target);

    // The entries of a drag that started in this window, none for anything else.
    static bool carriesEntries(const QMimeData *data);

    // Whether the dragged rows can go into `folder` of `target`: not into a folder dragged
    // itself or one below it, not back where they are, not into a tab without a connection.
    // The event is accepted with the action the pointer shows, or ignored (the pointer then
    // says no).
    static bool offer(QDropEvent *event, TabModel &target, const QString &folder);

    // The drop, when offer() agrees. The model is told once the drag is over: its questions
    // (namesakes, another server) must not open inside the drag's own event loop.
    static bool deliver(QDropEvent *event, TabModel &target, const QString &folder);
};
