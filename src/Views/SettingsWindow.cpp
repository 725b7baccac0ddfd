/*
 * Builds the preferences dialog, which has no step to confirm: a transfer field starts from the
 * value the model holds and hands a change back to it directly. The constructor does all the work,
 * with two helpers that make the number boxes. Those fields get their starting value before their
 * signal is connected, so opening the window doesn't write it back to the model. They are filled
 * once and don't follow changes the model may get from elsewhere while the window is open.
 */
#include "SettingsWindow.h"

#include "EditorSettingsView.h"
#include "Stores/AppModel.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// A number of the preferences: applied when the user is done with it (Intro, the arrows, the
// focus leaving), not at every digit typed on the way to it.
QSpinBox *numberBox(const QString &objectName, const QString &accessibleName, int lowest,
                    int highest, int value, QWidget *parent)
{
    auto *box = new QSpinBox(parent);
    box->setObjectName(objectName);
    box->setAccessibleName(accessibleName);
    // Set before the value, which QSpinBox clamps to the range in force: with Qt's default of 0 to
    // 99, a stored 500 would come out as 99.
    box->setRange(lowest, highest);
    box->setValue(value);
    // With tracking off, typing 250 gives one valueChanged(250) and not 2, 25 and 250.
    box->setKeyboardTracking(false);
    // Screen readers land on the field inside the box, which has no name of its own.
    if (auto *field = box->findChild<QLineEdit *>())
        field->setAccessibleName(accessibleName);
    return box;
}

// 0 reads "Sin límite"; any other value is KB/s.
QSpinBox *limitBox(const QString &objectName, const QString &accessibleName, int value,
                   QWidget *parent)
{
    // The lowest value has to stay 0: Qt shows the special text at the minimum of the box, so
    // another minimum would put "Sin límite" on a real speed.
    QSpinBox *box =
        numberBox(objectName, accessibleName, 0, AppModel::largestSpeedLimit, value, parent);
    box->setSpecialValueText(QStringLiteral("Sin límite"));
    box->setSuffix(QStringLiteral(" KB/s"));
    // Steps stop at the ends of the range: from 50, one step down gives 0 and so no limit, and one
    // step up from 0 gives 100.
    box->setSingleStep(100);
    box->setGroupSeparatorShown(true);
    box->setToolTip(QStringLiteral("Para todas las transferencias juntas, en kilobytes "
                                   "(1.000 bytes) por segundo; 0 es sin límite."));
    return box;
}

} // namespace

SettingsWindow::SettingsWindow(AppModel &model, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("settingsWindow"));
    setWindowTitle(QStringLiteral("Preferencias"));
    auto *layout = new QVBoxLayout(this);
    // No side margins here, so the editor view reaches the edges of the window; the transfers
    // layout below brings its own 24.
    layout->setContentsMargins(0, 0, 0, 12);
    layout->addWidget(new EditorSettingsView(model.edits(), this));

    auto *keepTimes = new QCheckBox(QStringLiteral("Conservar la fecha de modificación"), this);
    keepTimes->setObjectName(QStringLiteral("keepModificationTimesCheck"));
    keepTimes->setAccessibleName(keepTimes->text());
    keepTimes->setAccessibleDescription(
        QStringLiteral("Los archivos subidos y descargados llevan la fecha de su original."));
    keepTimes->setToolTip(keepTimes->accessibleDescription());
    // Comes before the connect below, or a stored tick would be sent to the model as if the user
    // had just made it.
    keepTimes->setChecked(model.keepModificationTimes());
    connect(keepTimes, &QCheckBox::toggled, &model, &AppModel::setKeepModificationTimes);
    auto *title = new QLabel(QStringLiteral("Transferencias"), this);
    title->setObjectName(QStringLiteral("transferSettingsTitle"));
    QFont titleFont = title->font();
    // Scaled from the label's own font, so the title follows the text size in use: 10 points
    // become 14.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    titleFont.setBold(true);
    title->setFont(titleFont);
    auto *transfers = new QVBoxLayout;
    transfers->setContentsMargins(24, 0, 24, 8);
    transfers->setSpacing(16);
    transfers->addWidget(title);
    transfers->addWidget(keepTimes);

    // The bounds come from the model's range constants, lowest first and highest second, so what
    // can be entered here changes with them.
    QSpinBox *simultaneous =
        numberBox(QStringLiteral("simultaneousTransfersBox"),
                  QStringLiteral("Transferencias simultáneas"), AppModel::simultaneousRange[0],
                  AppModel::simultaneousRange[1], model.simultaneousTransfers(), this);
    simultaneous->setToolTip(QStringLiteral("Cuántas transferencias de un mismo servidor van a "
                                            "la vez; las demás esperan en la cola."));
    connect(simultaneous, &QSpinBox::valueChanged, &model, &AppModel::setSimultaneousTransfers);
    QSpinBox *connections =
        numberBox(QStringLiteral("connectionsPerServerBox"),
                  QStringLiteral("Conexiones por servidor"), AppModel::connectionsRange[0],
                  AppModel::connectionsRange[1], model.connectionsPerServer(), this);
    connections->setToolTip(QStringLiteral("Cuántos canales puede abrir una transferencia "
                                           "hacia su servidor."));
    connect(connections, &QSpinBox::valueChanged, &model, &AppModel::setConnectionsPerServer);
    QSpinBox *upload =
        limitBox(QStringLiteral("uploadLimitBox"), QStringLiteral("Límite de velocidad de subida"),
                 model.speedLimit(Direction::upload), this);
    // The setter needs the direction as well as the value, hence the lambda. The model is also the
    // context object, so the connection ends with it and the captured reference isn't used
    // afterwards.
    connect(upload, &QSpinBox::valueChanged, &model,
            [&model](int value) { model.setSpeedLimit(Direction::upload, value); });
    QSpinBox *download = limitBox(QStringLiteral("downloadLimitBox"),
                                  QStringLiteral("Límite de velocidad de descarga"),
                                  model.speedLimit(Direction::download), this);
    connect(download, &QSpinBox::valueChanged, &model,
            [&model](int value) { model.setSpeedLimit(Direction::download, value); });

    auto *form = new QFormLayout;
    form->setContentsMargins(0, 0, 0, 0);
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    // Adds one label and its box as a row. It captures by reference, so it is fit for use inside
    // this constructor only.
    const auto addRow = [&](const QString &objectName, const QString &text, QSpinBox *box) {
        auto *label = new QLabel(text, this);
        label->setObjectName(objectName);
        // QFormLayout sets the buddy itself only when it is given the label as text. Here it gets
        // a finished widget, so without this line the & letter would not move the focus to the
        // box.
        label->setBuddy(box);
        form->addRow(label, box);
    };
    // The & letters of the four rows differ (T, O, S and D), so each of them leads to one box.
    addRow(QStringLiteral("simultaneousTransfersLabel"),
           QStringLiteral("&Transferencias simultáneas:"), simultaneous);
    addRow(QStringLiteral("connectionsPerServerLabel"), QStringLiteral("C&onexiones por servidor:"),
           connections);
    auto *limitTitle = new QLabel(QStringLiteral("Límite de velocidad"), this);
    limitTitle->setObjectName(QStringLiteral("speedLimitTitle"));
    QFont limitFont = limitTitle->font();
    limitFont.setBold(true);
    limitTitle->setFont(limitFont);
    // A widget added alone spans both columns, which makes it a heading for the two speed rows
    // after it.
    form->addRow(limitTitle);
    addRow(QStringLiteral("uploadLimitLabel"), QStringLiteral("&Subida:"), upload);
    addRow(QStringLiteral("downloadLimitLabel"), QStringLiteral("&Descarga:"), download);
    transfers->addLayout(form);
    layout->addLayout(transfers);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->setObjectName(QStringLiteral("settingsButtons"));
    QPushButton *close = buttons->button(QDialogButtonBox::Close);
    close->setText(QStringLiteral("Cerrar"));
    close->setObjectName(QStringLiteral("settingsCloseButton"));
    close->setAccessibleName(close->text());
    // Close has the reject role, so its click arrives as rejected. Nothing is undone by it:
    // changes already handed to the model stay.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // The order they are read in, whatever order they were made in.
    setTabOrder(keepTimes, simultaneous);
    setTabOrder(simultaneous, connections);
    setTabOrder(connections, upload);
    setTabOrder(upload, download);
    setTabOrder(download, close);
    // The dialog takes the size its contents ask for and can't be resized by hand.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}
