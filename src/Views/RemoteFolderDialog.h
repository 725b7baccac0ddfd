#pragma once

#include "Models/RemoteItem.h"

#include <QDialog>
#include <QList>

class TabModel;
class ElidedLabel;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QToolButton;

// "Mover a…": the server's folders to browse, starting in the folder shown, and a field that
// takes a path typed (absolute, or relative to the folder browsed). "Mover" moves the entries
// asked about into the folder in the field. Listings come back through futures; one that
// arrives after the user went on to another folder is dropped.
class RemoteFolderDialog final : public QDialog
{
    Q_OBJECT

public:
    RemoteFolderDialog(TabModel &model, const QList<RemoteItem> &entries,
                       QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(RemoteFolderDialog)

    // The folder listed.
    const QString &folder() const { return m_folder; }
    // Where "Mover" moves now: the field's path made absolute; empty with an empty field.
    QString chosenFolder() const;

private:
    void browse(const QString &folder);

    TabModel &m_model;
    QList<RemoteItem> m_entries;
    QString m_folder;
    quint64 m_listing = 0; // counts the listings asked for: only the last one is shown
    QToolButton *m_up;
    ElidedLabel *m_shown;
    QListWidget *m_folders;
    QLabel *m_status;
    QLineEdit *m_field;
    QPushButton *m_move;
};
