#pragma once

#include "Models/RemoteItem.h"

#include <QList>
#include <QMimeData>
#include <QPointer>
#include <memory>

class TabModel;
class X11DirectSave;
class X11SelectionReply;

// What a drag of rows of the file table carries: the entries and the tab whose connection
// reaches them, for a drop on a folder of this window (a move or a copy), and what a desktop's
// file manager asks for when the rows are dropped there.
//
// Outside the window the rows are only ever downloaded. Under X11 a file manager that speaks
// XDND Direct Save names its folder and the download is a job of the queue, answered at once.
// A target that asks for a list of files instead is offered one only for a small selection of
// files: they are downloaded into a private cache folder when it asks, and the list is sent
// once they are whole, within `listWait`; the window goes on meanwhile. Under Wayland, where
// the list is answered at once, the download starts with the drag.
class RemoteDragData final : public QMimeData
{
    Q_OBJECT

public:
    // The format a drop inside the window recognises; its bytes are the entries' paths.
    static QString entriesFormat();
    // The most a selection may hold for a list of files: on a local network it arrives well
    // within the time a hand takes from the window to the target.
    static constexpr quint64 listedBytes = 8'000'000;
    // Below the 5 s a Qt program waits for a selection; GTK's file managers wait longer.
    static constexpr int listWait = 4000; // milliseconds

    RemoteDragData(TabModel &source, const QList<RemoteItem> &entries);
    ~RemoteDragData() override;
    Q_DISABLE_COPY_MOVE(RemoteDragData)

    // The drag's data when it is rows of this process, else null.
    static const RemoteDragData *from(const QMimeData *data);

    // Null once the tab is gone.
    TabModel *source() const;
    const QList<RemoteItem> &entries() const { return m_entries; }

    QStringList formats() const override;

    // Where the small selections are fetched for a list of files; folders there older than an
    // hour are left over from earlier drags.
    static QString listFolderRoot();

protected:
    QVariant retrieveData(const QString &format, QMetaType type) const override;

private:
    bool listable() const;
    QByteArray directSaveAnswer() const;
    QByteArray saveIntoTargetFolder() const;
    void fetchForList();
    void answerWhenFetched(const X11SelectionReply &reply);

    QPointer<TabModel> m_source;
    QList<RemoteItem> m_entries;
    std::unique_ptr<X11DirectSave> m_directSave;
    // What the target was told about the folder it named ("S", "F" or "E").
    mutable QByteArray m_directSaveAnswer;
    QString m_listFolder;
};
