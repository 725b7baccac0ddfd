#pragma once

#include <QWidget>
#include <array>

class QCheckBox;
class QLineEdit;

// Read, write and execute for the owner, the group and the others as nine check boxes, with
// the octal value ("644") beside them; either can be edited and the other follows. For several
// entries a bit they do not share shows as a third state and stays as it is unless changed.
class PermissionGrid final : public QWidget
{
    Q_OBJECT

public:
    explicit PermissionGrid(QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(PermissionGrid)

    // `decided` marks the bits the entries share; the others show the third state.
    void setPermissions(quint32 bits, quint32 decided);
    // The bits decided now, and their values.
    quint32 decided() const;
    quint32 bits() const;
    QLineEdit *octalField() const { return m_octal; }
    // The boxes row by row, then the octal field: the order Tab takes them in.
    QList<QWidget *> fieldsInOrder() const;

signals:
    void changed();

private:
    void showOctal();
    void takeOctal(const QString &text);

    std::array<QCheckBox *, 9> m_boxes{}; // owner rwx, group rwx, others rwx: bits 0400 … 0001
    QLineEdit *m_octal;
    bool m_syncing = false;
};
