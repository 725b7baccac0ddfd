#pragma once

#include <QWidget>

class TabModel;
class QCheckBox;
class ElidedLabel;
class QLabel;
class QProgressBar;
class QPushButton;

// The browser's status bar: the transfer under way (direction, name, progress, "Cancelar") or
// else the model's status text, and the "Ocultos" switch.
class TransferStatusBar final : public QWidget
{
    Q_OBJECT

public:
    explicit TransferStatusBar(TabModel &model, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(TransferStatusBar)

    // completed / total × 100, cut towards zero; not capped at 100.
    static qint64 percent(quint64 completed, quint64 total);

private:
    void refresh();

    TabModel &m_model;
    QLabel *m_direction;
    ElidedLabel *m_name;
    QProgressBar *m_spinner;
    QProgressBar *m_progress;
    QLabel *m_percent;
    QPushButton *m_cancel;
    ElidedLabel *m_status;
    QCheckBox *m_hidden;
};
