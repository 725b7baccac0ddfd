/*
 * Builds the preferences dialog once, in its constructor: the editor settings on top, the transfer
 * option below and a close button at the end. The checkbox writes to the `AppModel` as soon as it
 * is toggled, so there is nothing to accept or cancel and closing the window only hides it.
 */
#include "SettingsWindow.h"

#include "EditorSettingsView.h"
#include "Stores/AppModel.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

SettingsWindow::SettingsWindow(AppModel &model, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("settingsWindow"));
    setWindowTitle(QStringLiteral("Preferencias"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 12);
    layout->addWidget(new EditorSettingsView(model.edits(), this));

    auto *keepTimes = new QCheckBox(QStringLiteral("Conservar la fecha de modificación"), this);
    keepTimes->setObjectName(QStringLiteral("keepModificationTimesCheck"));
    keepTimes->setAccessibleName(keepTimes->text());
    keepTimes->setAccessibleDescription(
        QStringLiteral("Los archivos subidos y descargados llevan la fecha de su original."));
    keepTimes->setToolTip(keepTimes->accessibleDescription());
    // Set before the connection below, so that showing the stored value is not taken for a change
    // by the user and written back.
    keepTimes->setChecked(model.keepModificationTimes());
    connect(keepTimes, &QCheckBox::toggled, &model, &AppModel::setKeepModificationTimes);
    auto *title = new QLabel(QStringLiteral("Transferencias"), this);
    title->setObjectName(QStringLiteral("transferSettingsTitle"));
    QFont titleFont = title->font();
    // Scaled from the current font: 10 points become 14.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    titleFont.setBold(true);
    title->setFont(titleFont);
    auto *transfers = new QVBoxLayout;
    transfers->setContentsMargins(24, 0, 24, 8);
    transfers->setSpacing(16);
    transfers->addWidget(title);
    transfers->addWidget(keepTimes);
    layout->addLayout(transfers);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->setObjectName(QStringLiteral("settingsButtons"));
    QPushButton *close = buttons->button(QDialogButtonBox::Close);
    close->setText(QStringLiteral("Cerrar"));
    close->setObjectName(QStringLiteral("settingsCloseButton"));
    close->setAccessibleName(close->text());
    // The standard Close button has the reject role, so its click arrives as `rejected`; Escape
    // ends in `reject` as well.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // Keeps the dialog at the size its contents ask for: the user cannot resize it, and it follows
    // if the contents change.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}
