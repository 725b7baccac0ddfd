#pragma once

#include <QObject>
#include <QPointer>

class AppModel;
class QMessageBox;
class QWidget;

// The questions about what an earlier run left behind, asked over the window once the model
// has found it: edited files whose changes never reached their server, transfers that did not
// finish, and pairs that were kept up to date.
class StartupNotices final : public QObject
{
    Q_OBJECT

public:
    StartupNotices(AppModel &model, QWidget *parent);
    Q_DISABLE_COPY_MOVE(StartupNotices)

private:
    void showUnsentEdits();
    // "Hay transferencias sin terminar", with "Reanudar" and "Descartar".
    void showUnfinishedTransfers();
    // "Mantener actualizado estaba activado", with "Activar de nuevo" and "Dejar apagado".
    void showKeepUpdatedLeftOn();

    AppModel &m_model;
    QWidget *m_parent;
    QPointer<QMessageBox> m_unsentNotice;
    QPointer<QMessageBox> m_unfinishedNotice;
    QPointer<QMessageBox> m_keepUpdatedNotice;
};
