/*
 * Edits one sync pair: the fields are filled from the pair given, and pair() reads them back into
 * a new one, leaving the original alone. Comparar runs problem() first and shows its text in the
 * dialog if there is one. Otherwise it saves the pair, switches its continuous upload on or off,
 * closes, and emits compareRequested. Cancelling closes without saving. The check and the save
 * both read the fields through pair(), so the same clean-up applies to what is tested and what is
 * stored.
 */
#include "SyncDialog.h"

#include "Models/SyncExclusions.h"
#include "Platform/FilePanels.h"
#include "Stores/AppModel.h"
#include "Stores/KeepUpdated.h"
#include "Stores/SyncPairStore.h"
#include "Stores/TabModel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace {

// The label takes its object name from the field, so the field must be named first:
// "syncRemoteFolder" gives "syncRemoteFolderLabel". The buddy lets the & letter in the text move
// the focus to the field.
QLabel *fieldLabel(const QString &text, QWidget *buddy, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(buddy->objectName() + QStringLiteral("Label"));
    label->setBuddy(buddy);
    return label;
}

// The user may start a path with "~", as in a terminal.
QString expandedHome(const QString &typed)
{
    if (typed == u"~")
        return QDir::homePath();
    // Only the tilde is cut and the slash stays, so "~/sitio" becomes the home path plus "/sitio".
    // Something like "~ana/sitio" comes back unchanged, and problem() then turns it down as not
    // absolute.
    if (typed.startsWith(QStringLiteral("~/")))
        return QDir::homePath() + typed.mid(1);
    return typed;
}

} // namespace

SyncDialog::SyncDialog(TabModel &model, const SyncPair &pair, QWidget *parent)
    : QDialog(parent), m_model(model), m_original(pair), m_local(new QLineEdit(this)),
      m_remote(new QLineEdit(this)), m_direction(new QComboBox(this)),
      m_comparison(new QComboBox(this)), m_exclusions(new QPlainTextEdit(this)),
      m_deleteExtra(new QCheckBox(QStringLiteral("Borrar lo que sobra"), this)),
      m_keepUpdated(new QCheckBox(QStringLiteral("Mantener actualizado"), this)),
      m_error(new QLabel(this)), m_compare(new QPushButton(QStringLiteral("Comparar"), this))
{
    setObjectName(QStringLiteral("syncDialog"));
    setWindowTitle(QStringLiteral("Sincronizar"));
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);

    m_local->setObjectName(QStringLiteral("syncLocalFolder"));
    m_local->setAccessibleName(QStringLiteral("Carpeta local"));
    m_local->setPlaceholderText(QStringLiteral("/home/…/sitio"));
    m_local->setMinimumWidth(360);
    m_local->setText(pair.localFolder);
    auto *choose = new QPushButton(QStringLiteral("Elegir…"), this);
    choose->setObjectName(QStringLiteral("syncChooseLocalButton"));
    choose->setAccessibleName(QStringLiteral("Elegir la carpeta local"));
    // Keeps this button from becoming the dialog's default when it has the focus; that role
    // belongs to Comparar.
    choose->setAutoDefault(false);
    auto *localRow = new QHBoxLayout;
    localRow->addWidget(m_local, 1);
    localRow->addWidget(choose);

    m_remote->setObjectName(QStringLiteral("syncRemoteFolder"));
    m_remote->setAccessibleName(QStringLiteral("Carpeta del servidor"));
    m_remote->setText(pair.remoteFolder);

    m_direction->setObjectName(QStringLiteral("syncDirection"));
    m_direction->setAccessibleName(QStringLiteral("Dirección"));
    m_direction->addItem(QStringLiteral("Subir los cambios"), int(SyncDirection::upload));
    m_direction->addItem(QStringLiteral("Bajar los cambios"), int(SyncDirection::download));
    m_direction->addItem(QStringLiteral("En los dos sentidos"), int(SyncDirection::both));
    // Selected by stored value and not by position, so the entries can be reordered without
    // showing the wrong one. pair() reads the same value back.
    m_direction->setCurrentIndex(m_direction->findData(int(pair.direction)));

    m_comparison->setObjectName(QStringLiteral("syncComparison"));
    m_comparison->setAccessibleName(QStringLiteral("Comparar por"));
    m_comparison->addItem(QStringLiteral("Fecha y tamaño"), int(SyncComparison::dateAndSize));
    m_comparison->addItem(QStringLiteral("Contenido (sumas de comprobación)"),
                          int(SyncComparison::contents));
    m_comparison->setCurrentIndex(m_comparison->findData(int(pair.comparison)));

    m_exclusions->setObjectName(QStringLiteral("syncExclusions"));
    m_exclusions->setAccessibleName(QStringLiteral("Excluir"));
    // A suggestion only: a pair excludes nothing the user did not write.
    m_exclusions->setPlaceholderText(QStringLiteral(".git/\nnode_modules/\n*.tmp"));
    m_exclusions->setToolTip(QStringLiteral("Un patrón por línea o separados por comas: «*.tmp» "
                                            "es un nombre en cualquier carpeta, «.git/» una "
                                            "carpeta, «build/out/» una ruta desde la carpeta."));
    // Tab moves on to the next field instead of typing a tab character into the patterns.
    m_exclusions->setTabChangesFocus(true);
    m_exclusions->setPlainText(pair.exclusions.join(u'\n'));
    // Room for four lines of text plus 12 pixels: with a line spacing of 17 that makes 80.
    m_exclusions->setFixedHeight(m_exclusions->fontMetrics().lineSpacing() * 4 + 12);

    m_deleteExtra->setObjectName(QStringLiteral("syncDeleteExtra"));
    m_deleteExtra->setAccessibleName(m_deleteExtra->text());
    m_deleteExtra->setToolTip(QStringLiteral("Lo que el otro lado no tiene se borra; la vista "
                                             "previa lo lista aparte y lo pregunta otra vez."));
    m_deleteExtra->setChecked(pair.deleteExtra);
    m_keepUpdated->setObjectName(QStringLiteral("syncKeepUpdated"));
    m_keepUpdated->setAccessibleName(m_keepUpdated->text());
    m_keepUpdated->setToolTip(
        QStringLiteral("Sube cada cambio de la carpeta local en cuanto deja de cambiar."));
    // The tick shows whether this pair is switched on at present, not what the pair's own field
    // says. A new pair has a null id and starts unticked, without a lookup.
    m_keepUpdated->setChecked(pair.id.isNull() ? false : m_model.app().keepUpdated().isOn(pair.id));

    m_error->setObjectName(QStringLiteral("syncDialogError"));
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    QPalette warning = m_error->palette();
    warning.setColor(QPalette::WindowText, QColor(0xc0, 0x1c, 0x28));
    m_error->setPalette(warning);
    // While hidden it takes no room in the layout; compare() shows it when there is something to
    // say.
    m_error->hide();

    auto *cancel = new QPushButton(QStringLiteral("Cancelar"), this);
    cancel->setObjectName(QStringLiteral("syncCancelButton"));
    cancel->setAccessibleName(cancel->text());
    cancel->setAutoDefault(false);
    m_compare->setObjectName(QStringLiteral("syncCompareButton"));
    m_compare->setAccessibleName(m_compare->text());
    m_compare->setDefault(true);

    auto *form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    form->addRow(fieldLabel(QStringLiteral("Carpeta &local:"), m_local, this), localRow);
    form->addRow(fieldLabel(QStringLiteral("Carpeta del &servidor:"), m_remote, this), m_remote);
    form->addRow(fieldLabel(QStringLiteral("&Dirección:"), m_direction, this), m_direction);
    form->addRow(fieldLabel(QStringLiteral("Comparar &por:"), m_comparison, this), m_comparison);
    form->addRow(fieldLabel(QStringLiteral("&Excluir:"), m_exclusions, this), m_exclusions);
    // The empty label text puts the checkbox in the column of the fields.
    form->addRow(QString(), m_deleteExtra);
    form->addRow(QString(), m_keepUpdated);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(m_compare);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 22, 22, 22);
    layout->setSpacing(16);
    layout->addLayout(form);
    layout->addWidget(m_error);
    layout->addLayout(buttons);

    // Focus follows the order of creation by default, and the choose and cancel buttons are made
    // after the members, so without this chain they would come after Comparar. Each link starts
    // where the one before it ended.
    setTabOrder(m_local, choose);
    setTabOrder(choose, m_remote);
    setTabOrder(m_remote, m_direction);
    setTabOrder(m_direction, m_comparison);
    setTabOrder(m_comparison, m_exclusions);
    setTabOrder(m_exclusions, m_deleteExtra);
    setTabOrder(m_deleteExtra, m_keepUpdated);
    setTabOrder(m_keepUpdated, cancel);
    setTabOrder(cancel, m_compare);

    connect(choose, &QPushButton::clicked, this, &SyncDialog::chooseLocalFolder);
    connect(m_direction, &QComboBox::currentIndexChanged, this, &SyncDialog::updateKeepUpdated);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_compare, &QPushButton::clicked, this, &SyncDialog::compare);
    // The direction was selected before its signal was connected, so the checkbox has to be
    // brought in line with it here.
    updateKeepUpdated();
    m_local->setFocus();
}

QStringList SyncDialog::patterns(const QString &typed)
{
    QStringList found;
    // Line breaks and commas both separate, and blank parts are dropped: ".git/, *.tmp", an empty
    // line and " build/" give the three patterns ".git/", "*.tmp" and "build/". A comma can't be
    // part of a pattern. Order and duplicates are kept.
    static const QRegularExpression separators(QStringLiteral("[\\n,]"));
    for (const QString &part : typed.split(separators, Qt::SkipEmptyParts))
        if (const QString pattern = part.trimmed(); !pattern.isEmpty())
            found << pattern;
    return found;
}

SyncPair SyncDialog::pair() const
{
    // Starts from the pair given, so whatever has no field in the dialog keeps its value.
    SyncPair pair = m_original;
    // For a new pair each call makes a different id, as m_original stays without one. A caller
    // that needs the id must hold on to one result, as compare() does.
    if (pair.id.isNull())
        pair.id = QUuid::createUuid();
    // The pair goes to the profile connected now; with no connection it keeps the one it had.
    if (const std::optional<QUuid> &profile = m_model.connectedProfileID())
        pair.profileID = *profile;
    const QString local = expandedHome(m_local->text().trimmed());
    // cleanPath works on the text alone: it drops a trailing slash and resolves "..", so
    // "~/sitio/" and "~/sitio" give the same folder. An empty field stays empty for problem() to
    // report.
    pair.localFolder = local.isEmpty() ? QString() : QDir::cleanPath(local);
    const QString remote = m_remote->text().trimmed();
    pair.remoteFolder = remote.isEmpty() ? QString() : QDir::cleanPath(remote);
    pair.direction = SyncDirection(m_direction->currentData().toInt());
    pair.comparison = SyncComparison(m_comparison->currentData().toInt());
    pair.exclusions = patterns(m_exclusions->toPlainText());
    pair.deleteExtra = m_deleteExtra->isChecked();
    // The tick counts only while its box is enabled, which updateKeepUpdated() ties to the upload
    // direction.
    pair.keepUpdated = m_keepUpdated->isEnabled() && m_keepUpdated->isChecked();
    return pair;
}

// Returns the first thing wrong as text for the user, or an empty string if nothing is. Later
// tests build on earlier ones: the path is known to be absolute before the disk is asked, and to
// exist before it is called something other than a folder.
QString SyncDialog::problem() const
{
    const SyncPair pair = this->pair();
    if (pair.localFolder.isEmpty())
        return QStringLiteral("Elige una carpeta local.");
    // A relative path would depend on the program's working directory, so it is refused before the
    // lookup.
    if (!QDir::isAbsolutePath(pair.localFolder))
        return QStringLiteral("La carpeta local ha de ser una ruta completa, como «%1».")
            .arg(QDir::homePath() + QStringLiteral("/sitio"));
    const QFileInfo local(pair.localFolder);
    if (!local.exists())
        return QStringLiteral("No existe la carpeta local «%1».").arg(pair.localFolder);
    if (!local.isDir())
        return QStringLiteral("«%1» no es una carpeta.").arg(pair.localFolder);
    if (pair.remoteFolder.isEmpty())
        return QStringLiteral("Escribe la carpeta del servidor.");
    // The server's folder is judged by its form only; nothing here asks the server whether it
    // exists.
    if (!pair.remoteFolder.startsWith(u'/'))
        return QStringLiteral("La carpeta del servidor ha de empezar por «/».");
    // Names one pattern at a time, so with two bad ones the second is reported at the next
    // attempt.
    if (const QStringList invalid = SyncExclusions::invalid(pair.exclusions); !invalid.isEmpty())
        return QStringLiteral("Este patrón no excluye nada: «%1».").arg(invalid.first());
    return {};
}

void SyncDialog::chooseLocalFolder()
{
    // What is already typed is passed on as the starting folder, with "~" expanded first.
    const QString start = expandedHome(m_local->text().trimmed());
    if (const std::optional<QString> chosen =
            m_model.app().dependencies().panels.chooseSyncFolder(start)) {
        m_local->setText(*chosen);
        // The message goes even if it was about another field; the next compare() checks
        // everything again.
        m_error->hide();
    }
}

void SyncDialog::updateKeepUpdated()
{
    // Only changes made here have somewhere to go without a question: the server's side is
    // never written into the local folder behind the user's back.
    const bool upload = SyncDirection(m_direction->currentData().toInt()) == SyncDirection::upload;
    m_keepUpdated->setEnabled(upload);
    // Unticked as well as disabled, so going to another direction and back to upload leaves it off
    // until the user ticks it again.
    if (!upload)
        m_keepUpdated->setChecked(false);
}

void SyncDialog::compare()
{
    if (const QString reason = problem(); !reason.isEmpty()) {
        // The dialog stays open with the fields as typed, and nothing has been saved or switched
        // yet.
        m_error->setText(reason);
        m_error->show();
        return;
    }
    // This one result serves the save, the switch and the signal. Calling pair() again for a new
    // pair would give them different ids.
    const SyncPair chosen = pair();
    AppModel &app = m_model.app();
    // Saved before the switch, which receives only the id, so the store has the edited pair by
    // then.
    app.syncPairs().save(chosen);
    if (chosen.keepUpdated)
        app.keepUpdated().switchOn(chosen.id);
    else if (app.keepUpdated().isOn(chosen.id))
        app.keepUpdated().switchOff(chosen.id);
    // Closes before the signal, so whatever the receiver opens doesn't come up behind this modal
    // dialog. Delete on close waits for the event loop, so the object is still there to emit.
    accept();
    emit compareRequested(chosen);
}
