#pragma once

#include <QWidget>

class TabModel;
class ElidedLabel;
class QLineEdit;
class QToolButton;

// Back, up, the folder shown (shortened in the middle when long) and refresh. editPath() turns
// the folder into a field: a path typed there and Return opens it, Escape leaves it. Rows
// dragged onto "Atrás" or "Subir un nivel" go into the folder that button would open.
class PathBar final : public QWidget
{
    Q_OBJECT

public:
    explicit PathBar(TabModel &model, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(PathBar)

    void editPath();
    bool isEditingPath() const;

signals:
    // The field had the focus and is gone: the focus goes back where the user works.
    void editingFinished();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refreshState();
    void stopEditing();
    // The folder rows dropped on `button` go into; empty while it is disabled.
    QString dropFolder(const QToolButton *button) const;
    bool takeDrop(QToolButton *button, QEvent *event);

    TabModel &m_model;
    QToolButton *m_back;
    QToolButton *m_up;
    ElidedLabel *m_path;
    QLineEdit *m_editor;
};
