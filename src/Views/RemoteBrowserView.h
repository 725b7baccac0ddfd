#pragma once

#include "Models/RemoteItem.h"

#include <QPointer>
#include <QWidget>
#include <functional>

class TabModel;
class BrowserToolbar;
class PathBar;
class FileTable;
class NameSheet;
class PropertiesDialog;
class RemoteFolderDialog;
class SyncFlow;
class QMessageBox;

// The screen shown while connected: places and recent folders beside the path bar, the file
// table, the transfer status and the edit status, under the toolbar with the search field.
// Its own state (the name typed in the sheets, which dialog is open) starts afresh with it.
class RemoteBrowserView final : public QWidget
{
    Q_OBJECT

public:
    explicit RemoteBrowserView(TabModel &model, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(RemoteBrowserView)

    void askNewFolder();
    void askNewFile();
    void askRename();
    void askDelete();
    // "Mover a…" for the selected rows, or the current one.
    void askMoveTo();
    // "Propiedades" of the selected rows, or of the current one.
    void showProperties();
    // The question itself; `contents` counts what the folders among `entries` hold.
    void confirmDelete(const QList<RemoteItem> &entries, quint64 contents);
    void focusSearch();
    void editPath();
    // "Sincronizar…" for the folder shown; the sidebar's saved pairs go through it too.
    void askSync();
    SyncFlow &sync() const { return *m_sync; }

protected:
    // The screen's focus is the table's. Not a focus proxy: Qt would then take the screen for a
    // stop of its own in the Tab chain, ahead of the toolbar, and Tab past the last control
    // would land on the table again instead of going round.
    void focusInEvent(QFocusEvent *event) override;

private:
    QList<RemoteItem> chosenEntries() const;
    void openNameSheet(const QString &title, std::function<void(const QString &)> action);

    TabModel &m_model;
    FileTable *m_table;
    BrowserToolbar *m_toolbar;
    PathBar *m_pathBar;
    SyncFlow *m_sync;
    QString m_input;
    QPointer<NameSheet> m_sheet;
    QPointer<QMessageBox> m_confirmation;
    QPointer<PropertiesDialog> m_properties;
    QPointer<RemoteFolderDialog> m_moveTo;
    bool m_counting = false; // a folder's contents are being counted for the question
};
