/*
 * Keeps nine check boxes and a three-digit octal field in step, each able to drive the other. The
 * boxes hold the state: decided() and bits() are read from them, and showOctal() derives the text.
 * While code sets the boxes, m_syncing silences their handlers, so that changed() reports user
 * edits only, once per edit.
 */
#include "PermissionGrid.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>

namespace {

// Box 0 is the highest bit, 0400 (owner read); box 4 gives 0400 >> 4 = 0020 (group write) and box
// 8 gives 0001 (others execute).
quint32 bitOf(std::size_t box)
{
    return 0400u >> box;
}

} // namespace

PermissionGrid::PermissionGrid(QWidget *parent) : QWidget(parent), m_octal(new QLineEdit(this))
{
    setObjectName(QStringLiteral("permissionGrid"));
    const std::array<QString, 3> who{QStringLiteral("Propietario"), QStringLiteral("Grupo"),
                                     QStringLiteral("Otros")};
    const std::array<QString, 3> whoKey{QStringLiteral("owner"), QStringLiteral("group"),
                                        QStringLiteral("others")};
    const std::array<QString, 3> what{QStringLiteral("Lectura"), QStringLiteral("Escritura"),
                                      QStringLiteral("Ejecución")};
    const std::array<QString, 3> whatKey{QStringLiteral("Read"), QStringLiteral("Write"),
                                         QStringLiteral("Execute")};
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(18);
    for (std::size_t column = 0; column < 3; ++column) {
        auto *heading = new QLabel(what[column], this);
        grid->addWidget(heading, 0, int(column) + 1, Qt::AlignHCenter);
    }
    for (std::size_t row = 0; row < 3; ++row) {
        grid->addWidget(new QLabel(who[row], this), int(row) + 1, 0);
        for (std::size_t column = 0; column < 3; ++column) {
            auto *box = new QCheckBox(this);
            box->setObjectName(whoKey[row] + whatKey[column]);
            box->setAccessibleName(who[row] + QStringLiteral(": ") + what[column].toLower());
            box->setToolTip(box->accessibleName());
            // Row and column must give the order bitOf() expects: group write is row 1, column 1,
            // so box 4.
            m_boxes[row * 3 + column] = box;
            grid->addWidget(box, int(row) + 1, int(column) + 1, Qt::AlignHCenter);
            connect(box, &QCheckBox::stateChanged, this, [this, box] {
                if (m_syncing)
                    return;
                // Once changed by the user, a shared-or-not bit is one or the other.
                if (box->checkState() != Qt::PartiallyChecked)
                    box->setTristate(false);
                showOctal();
                emit changed();
            });
        }
    }
    auto *octalLabel = new QLabel(QStringLiteral("Octal:"), this);
    m_octal->setObjectName(QStringLiteral("octalField"));
    m_octal->setAccessibleName(QStringLiteral("Permisos en octal"));
    m_octal->setMaxLength(3);
    m_octal->setFixedWidth(m_octal->fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 16);
    // "?" stands for a digit whose bits the entries do not share.
    m_octal->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-7?]{0,3}")), m_octal));
    octalLabel->setBuddy(m_octal);
    grid->addWidget(octalLabel, 4, 0);
    grid->addWidget(m_octal, 4, 1, 1, 3, Qt::AlignLeft);
    grid->setColumnStretch(4, 1);
    // textEdited comes from typing only, so the setText() in showOctal() does not come back as an
    // edit.
    connect(m_octal, &QLineEdit::textEdited, this, &PermissionGrid::takeOctal);
    // Starts with every bit decided and off, shown as "000".
    setPermissions(0, 0777);
}

QList<QWidget *> PermissionGrid::fieldsInOrder() const
{
    QList<QWidget *> fields(m_boxes.cbegin(), m_boxes.cend());
    fields.append(m_octal);
    return fields;
}

// Replaces the whole state without emitting changed(). With bits 0640 and decided 0770, the owner
// and group rows show rw- and r--, the others row shows the third state, and the octal field reads
// "64?".
void PermissionGrid::setPermissions(quint32 bits, quint32 decided)
{
    // Without this, each box set below would rewrite the octal text from a half-updated grid and
    // emit changed().
    m_syncing = true;
    for (std::size_t box = 0; box < m_boxes.size(); ++box) {
        const bool shared = decided & bitOf(box);
        m_boxes[box]->setTristate(!shared);
        m_boxes[box]->setCheckState(!shared               ? Qt::PartiallyChecked
                                    : (bits & bitOf(box)) ? Qt::Checked
                                                          : Qt::Unchecked);
    }
    m_syncing = false;
    showOctal();
}

quint32 PermissionGrid::decided() const
{
    quint32 mask = 0;
    for (std::size_t box = 0; box < m_boxes.size(); ++box)
        if (m_boxes[box]->checkState() != Qt::PartiallyChecked)
            mask |= bitOf(box);
    return mask;
}

// An undecided box counts as 0 here, so a caller needs decided() to tell "off" from "not shared".
quint32 PermissionGrid::bits() const
{
    quint32 value = 0;
    for (std::size_t box = 0; box < m_boxes.size(); ++box)
        if (m_boxes[box]->checkState() == Qt::Checked)
            value |= bitOf(box);
    return value;
}

void PermissionGrid::showOctal()
{
    const quint32 mask = decided();
    const quint32 value = bits();
    QString text;
    for (int shift = 6; shift >= 0; shift -= 3) {
        const bool whole = ((mask >> shift) & 7) == 7;
        text += whole ? QChar(u'0' + char16_t((value >> shift) & 7)) : QChar(u'?');
    }
    // Skips a needless setText(), which would move the cursor.
    if (m_octal->text() != text)
        m_octal->setText(text);
}

// Acts only on three complete digits. "64" or "6?0" leaves the boxes as they are, while "640" is
// read in base 8 and sets owner read and write and group read.
void PermissionGrid::takeOctal(const QString &text)
{
    if (text.size() != 3 || text.contains(u'?'))
        return;
    const quint32 value = text.toUInt(nullptr, 8);
    m_syncing = true;
    for (std::size_t box = 0; box < m_boxes.size(); ++box) {
        m_boxes[box]->setTristate(false);
        m_boxes[box]->setCheckState((value & bitOf(box)) ? Qt::Checked : Qt::Unchecked);
    }
    m_syncing = false;
    // Sent once here because the box handlers were silenced; the field already shows the new
    // value, so showOctal() is not needed.
    emit changed();
}
