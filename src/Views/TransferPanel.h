#pragma once

#include <QUuid>
#include <QWidget>

class AppModel;
class QPushButton;
class QTableView;
class TransferListModel;

// The "Transferencias" pane below the browser: every job of the queue with its state,
// progress, speed and time left, and what can be done with the current one (cancel, retry,
// show the downloaded file) or with them all (clear the ended ones).
class TransferPanel final : public QWidget
{
    Q_OBJECT

public:
    explicit TransferPanel(AppModel &model, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(TransferPanel)

    QTableView *table() const { return m_table; }

signals:
    // The user asked to hide the pane.
    void hideRequested();

private:
    void updateButtons();
    void showMenu(const QPoint &at);
    // The job of the current row, if there is one.
    QUuid currentID() const;

    AppModel &m_model;
    TransferListModel *m_rows;
    QTableView *m_table;
    QPushButton *m_cancel;
    QPushButton *m_retry;
    QPushButton *m_show;
    QPushButton *m_clear;
};
