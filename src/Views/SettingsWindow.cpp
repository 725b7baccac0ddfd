#include "SettingsWindow.h"

#include "EditorSettingsView.h"
#include "Stores/AppModel.h"

#include <QCheckBox>
#include <QDialogButtonBox>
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
    keepTimes->setChecked(model.keepModificationTimes());
    connect(keepTimes, &QCheckBox::toggled, &model, &AppModel::setKeepModificationTimes);
    auto *transfers = new QVBoxLayout;
    transfers->setContentsMargins(20, 0, 20, 0);
    transfers->addWidget(keepTimes);
    layout->addLayout(transfers);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->setObjectName(QStringLiteral("settingsButtons"));
    QPushButton *close = buttons->button(QDialogButtonBox::Close);
    close->setText(QStringLiteral("Cerrar"));
    close->setObjectName(QStringLiteral("settingsCloseButton"));
    close->setAccessibleName(close->text());
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}
