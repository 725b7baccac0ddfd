#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

// Asks for a name: a title, one field and "Cancelar" / "Aceptar". Modal to its window only.
// The field's text is reported at every change, so whoever opened it keeps what was typed
// even when the sheet is cancelled.
class NameSheet final : public QDialog
{
    Q_OBJECT

public:
    NameSheet(const QString &title, const QString &input, QWidget *parent);
    Q_DISABLE_COPY_MOVE(NameSheet)

    QString text() const;

signals:
    void inputChanged(const QString &text);
    void confirmed(const QString &text);

private:
    QLineEdit *m_field;
    QPushButton *m_accept;
};
