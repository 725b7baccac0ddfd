#pragma once

#include <QToolBar>

class TabModel;
class QLineEdit;

// The browser's commands: Editar, Subir, Nueva carpeta, Descargar, Sincronizar, Desconectar, and
// the search
// field that filters the folder shown at every keystroke.
class BrowserToolbar final : public QToolBar
{
    Q_OBJECT

public:
    explicit BrowserToolbar(TabModel &model, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(BrowserToolbar)

    // Puts the cursor in the search field with its text selected.
    void focusSearch();

signals:
    void newFolderRequested();
    void newFileRequested();
    void syncRequested();

private:
    void updateState();

    TabModel &m_model;
    QAction *m_edit;
    QAction *m_download;
    QLineEdit *m_search;
};
