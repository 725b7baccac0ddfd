/*
 * Leads from setting up a pair to the preview of its comparison, on one window. askNew() and
 * edit() open the setup dialog, whose compareRequested signal ends in preview(); run() looks up a
 * saved pair and goes there directly. With an id the store does not find, edit() and run() do
 * nothing.
 */
#include "SyncFlow.h"

#include "Stores/AppModel.h"
#include "Stores/SyncPairStore.h"
#include "Stores/TabModel.h"
#include "SyncDialog.h"
#include "SyncPreviewDialog.h"

#include <QWidget>

SyncFlow::SyncFlow(TabModel &model, QWidget *window)
    : QObject(window), m_model(model), m_window(window)
{}

SyncDialog *SyncFlow::dialog() const
{
    return m_dialog;
}

SyncPreviewDialog *SyncFlow::previewDialog() const
{
    return m_preview;
}

void SyncFlow::askNew(const QString &remoteFolder)
{
    SyncPair pair;
    pair.remoteFolder = remoteFolder;
    openDialog(pair);
}

void SyncFlow::edit(const QUuid &pairID)
{
    if (const std::optional<SyncPair> pair = m_model.app().syncPairs().find(pairID))
        openDialog(*pair);
}

void SyncFlow::run(const QUuid &pairID)
{
    if (const std::optional<SyncPair> pair = m_model.app().syncPairs().find(pairID))
        preview(*pair);
}

void SyncFlow::openDialog(const SyncPair &pair)
{
    if (m_dialog)
        m_dialog->close();
    m_dialog = new SyncDialog(m_model, pair, m_window);
    // After the dialog has gone: two window-modal dialogs on one window fight for it.
    connect(m_dialog, &SyncDialog::compareRequested, this, &SyncFlow::preview,
            Qt::QueuedConnection);
    m_dialog->open();
}

void SyncFlow::preview(const SyncPair &pair)
{
    // close() leaves the deletion for later, so the old preview may still exist when the pointer
    // moves on to its successor.
    if (m_preview)
        m_preview->close();
    m_preview = new SyncPreviewDialog(m_model, pair, m_window);
    m_preview->open();
    m_preview->compare();
}
