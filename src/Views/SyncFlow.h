#pragma once

#include "Models/SyncPair.h"

#include <QObject>
#include <QPointer>
#include <QUuid>

class SyncDialog;
class SyncPreviewDialog;
class TabModel;
class QWidget;

// The way of a synchronization through the window: the dialog that sets a pair up, then the
// preview of its comparison. The menu, the toolbar, the row menu and the sidebar all start here,
// so that one dialog of each is open at a time.
class SyncFlow final : public QObject
{
    Q_OBJECT

public:
    SyncFlow(TabModel &model, QWidget *window);
    Q_DISABLE_COPY_MOVE(SyncFlow)

    // A new pair for `remoteFolder` of the connected server.
    void askNew(const QString &remoteFolder);
    // The dialog with a saved pair.
    void edit(const QUuid &pairID);
    // Straight to the comparison and its preview.
    void run(const QUuid &pairID);
    void preview(const SyncPair &pair);

    SyncDialog *dialog() const;
    SyncPreviewDialog *previewDialog() const;

private:
    void openDialog(const SyncPair &pair);

    TabModel &m_model;
    QWidget *m_window;
    QPointer<SyncDialog> m_dialog;
    QPointer<SyncPreviewDialog> m_preview;
};
