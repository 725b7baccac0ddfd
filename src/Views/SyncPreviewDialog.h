#pragma once

#include "Models/Outcome.h"
#include "Models/SyncPlan.h"

#include <QDialog>
#include <QPointer>
#include <memory>

class SyncPreviewModel;
class TabModel;
class TransferCancel;
class QLabel;
class QListView;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTableView;

// What a synchronization would do, before anything changes: while the two folders are read and
// compared, what is being read and "Cancelar"; then one row per entry that differs, each with
// its box, the deletions apart, the summary of what goes, and "Sincronizar", which asks once
// more when something would be deleted and then hands the plan with the user's choices to the
// queue. Nothing is queued before that.
class SyncPreviewDialog final : public QDialog
{
    Q_OBJECT

public:
    SyncPreviewDialog(TabModel &model, const SyncPair &pair, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(SyncPreviewDialog)
    ~SyncPreviewDialog() override;

    // Reads and compares the two folders, showing what it reads meanwhile.
    void compare();
    // The comparison's answer: its rows, "Las dos carpetas son iguales." or why it failed.
    void showOutcome(const Outcome<SyncPlan> &outcome);
    // The plan as the user has left it so far.
    const SyncPlan *plan() const { return m_plan.get(); }

    // "Se borrarán 2 elementos en el servidor y 1 aquí."; empty when nothing is deleted.
    static QString deletionQuestion(const SyncPlan &plan);

    void reject() override;

signals:
    // "Sincronizar" handed this plan to the queue.
    void synchronized(const SyncPlan &plan);

protected:
    // Space in a table turns the boxes of its selected rows.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showPlan(const SyncPlan &plan);
    void showMessage(const QString &text);
    QTableView *makeTable(const char *objectName, const QString &accessibleName);
    void showRows(QTableView *table, SyncPreviewModel *rows);
    void updateSummary();
    void showDetail(const QModelIndex &index);
    void openRowMenu(QTableView *table, QPoint at);
    void toggleSelected(QTableView *table);
    void synchronize();
    void apply();

    TabModel &m_model;
    const SyncPair m_pair;
    std::shared_ptr<TransferCancel> m_cancel;
    std::shared_ptr<SyncPlan> m_plan;
    QStackedWidget *m_pages;
    QLabel *m_progress;
    QProgressBar *m_busy;
    QTableView *m_changes;
    QLabel *m_deletionsTitle;
    QTableView *m_deletions;
    QLabel *m_detail;
    QLabel *m_summary;
    QPushButton *m_skippedButton;
    QListView *m_skipped;
    QLabel *m_message;
    QPushButton *m_cancelButton;
    QPushButton *m_apply;
    QPushButton *m_close;
    QPointer<QMessageBox> m_question;
    bool m_comparing = false;
};
