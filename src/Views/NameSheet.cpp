/*
 * Builds a small dialog that asks for one name. Every change of the field updates the accept
 * button and goes out through inputChanged(), while confirmed() is emitted only on acceptance,
 * after the sheet has closed. The sheet deletes itself on closing, so its opener should take the
 * name from these signals.
 */
#include "NameSheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

NameSheet::NameSheet(const QString &title, const QString &input, QWidget *parent)
    : QDialog(parent), m_field(new QLineEdit(input, this)),
      m_accept(new QPushButton(QStringLiteral("Aceptar"), this))
{
    setObjectName(QStringLiteral("nameSheet"));
    setWindowTitle(title);
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);

    auto *heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("nameSheetTitle"));
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    m_field->setObjectName(QStringLiteral("nameField"));
    m_field->setPlaceholderText(QStringLiteral("Nombre"));
    m_field->setAccessibleName(QStringLiteral("Nombre"));
    m_field->setFixedWidth(340);
    heading->setBuddy(m_field);
    auto *cancel = new QPushButton(QStringLiteral("Cancelar"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setAccessibleName(cancel->text());
    // Keeps Return on "Aceptar": an autoDefault button in a dialog would take over as default on
    // getting the focus.
    cancel->setAutoDefault(false);
    m_accept->setObjectName(QStringLiteral("acceptButton"));
    m_accept->setAccessibleName(m_accept->text());
    m_accept->setDefault(true);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(m_accept);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 22, 22, 22);
    layout->setSpacing(16);
    layout->addWidget(heading);
    layout->addWidget(m_field);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Exactly empty disables it; blanks are a name the model will judge.
    const auto updateAccept = [this] { m_accept->setEnabled(!m_field->text().isEmpty()); };
    updateAccept();
    // Connected after the field got its initial text, so opening the sheet reports no change.
    connect(m_field, &QLineEdit::textChanged, this, [this, updateAccept](const QString &text) {
        updateAccept();
        emit inputChanged(text);
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_accept, &QPushButton::clicked, this, [this] {
        // Read before accept(), which closes the sheet and, through WA_DeleteOnClose, schedules
        // its deletion.
        const QString typed = m_field->text();
        accept();
        emit confirmed(typed);
    });
}

QString NameSheet::text() const
{
    return m_field->text();
}
