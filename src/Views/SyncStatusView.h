#pragma once

#include <QWidget>

class ElidedLabel;
class KeepUpdated;

// The line about folders kept up to date ("Actualizado en el servidor: index.html"); it takes
// no space while there is nothing to say.
class SyncStatusView final : public QWidget
{
    Q_OBJECT

public:
    explicit SyncStatusView(KeepUpdated &keepUpdated, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(SyncStatusView)

private:
    void refresh();

    KeepUpdated &m_keepUpdated;
    ElidedLabel *m_text;
};
