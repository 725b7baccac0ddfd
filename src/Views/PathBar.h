#pragma once

#include <QWidget>

class AppModel;
class QLabel;
class QToolButton;

// Back, up, the folder shown (selectable, shortened in the middle when long) and refresh.
class PathBar final : public QWidget
{
    Q_OBJECT

public:
    explicit PathBar(AppModel &model, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(PathBar)

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void refreshState();
    void showPath();

    AppModel &m_model;
    QToolButton *m_back;
    QToolButton *m_up;
    QLabel *m_path;
};
