#pragma once

#include <QPointer>
#include <QWidget>

class ElidedLabel;
class NameSheet;
class QPushButton;
class RemoteEditStore;

// The line about edited files; it takes no space while the edit store has nothing to say.
// When an edited file changed on the server, it offers "Sobrescribir" and "Guardar como…".
class EditStatusView final : public QWidget
{
    Q_OBJECT

public:
    explicit EditStatusView(RemoteEditStore &store, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(EditStatusView)

private:
    void refresh();
    void askNewName();

    RemoteEditStore &m_store;
    ElidedLabel *m_text;
    QPushButton *m_overwrite;
    QPushButton *m_saveAs;
    QPointer<NameSheet> m_sheet;
};
