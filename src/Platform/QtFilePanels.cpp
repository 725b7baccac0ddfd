/*
 * Puts up the file panels and the questions that come before a risky step, and turns what the user
 * does into plain return values. The choosers give nullopt for a cancelled panel, and most of the
 * yes-or-no questions go through `confirmWarning`, which reads anything but the action button as a
 * no. These calls block in a nested event loop until the user is done; `confirmDuplicateServer`
 * instead returns at once and answers through a callback. No file or transfer is touched here:
 * acting on the answer is the caller's part.
 */
#include "QtFilePanels.h"

#include "Models/Counts.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QMessageBox>
#include <QPushButton>

std::optional<QList<QUrl>> QtFilePanels::chooseFilesToUpload()
{
    const QList<QUrl> chosen =
        QFileDialog::getOpenFileUrls(m_window, QStringLiteral("Selecciona archivos para subir"));
    // Qt reports a cancelled panel as an empty list, so a list that is returned holds at least one
    // URL. The choosers below treat an empty path in the same way.
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen;
}

std::optional<QString> QtFilePanels::chooseDownloadLocation(const QString &proposedName)
{
    // The result names a file that need not exist yet. Qt's save panel asks by itself before an
    // existing one is taken, since that confirmation is not switched off here.
    const QString chosen =
        QFileDialog::getSaveFileName(m_window, QStringLiteral("Descargar archivo"), proposedName);
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen;
}

std::optional<QString> QtFilePanels::chooseFolderToUpload()
{
    const QString chosen = QFileDialog::getExistingDirectory(
        m_window, QStringLiteral("Selecciona una carpeta para subir"));
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen;
}

// Gives a folder that already exists, for downloads that keep their own names, where
// `chooseDownloadLocation` gives the full path of a single file.
std::optional<QString> QtFilePanels::chooseDownloadFolder()
{
    const QString chosen =
        QFileDialog::getExistingDirectory(m_window, QStringLiteral("Descargar en…"));
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen;
}

std::optional<QString> QtFilePanels::chooseSyncFolder(const QString &start)
{
    // The panel opens at `start`; when that is empty, Qt picks the folder to begin in.
    const QString chosen = QFileDialog::getExistingDirectory(
        m_window, QStringLiteral("Elige la carpeta local"), start);
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen;
}

namespace {

// What a button says and the object name it can be found by, kept apart so that the wording may
// change without the name.
struct Choice
{
    QString text;
    QString objectName;
};

// A warning that asks before something is lost: `action` does it, `safe` (the default, and
// Escape) does not. True when the user chose `action`.
bool confirmWarning(QWidget *window, const QString &objectName, const QString &title,
                    const QString &text, const QString &detail, const Choice &action,
                    QMessageBox::ButtonRole actionRole, const Choice &safe)
{
    // Begins without standard buttons, so the two added below are the only ones. The box lives on
    // the stack, and its buttons go with it on return.
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::NoButton, window);
    box.setObjectName(objectName);
    box.setInformativeText(detail);
    QPushButton *chosen = box.addButton(action.text, actionRole);
    chosen->setObjectName(action.objectName);
    QPushButton *kept = box.addButton(safe.text, QMessageBox::RejectRole);
    kept->setObjectName(safe.objectName);
    box.setDefaultButton(kept);
    box.setEscapeButton(kept);
    box.exec();
    // The button itself is compared, because the value `exec` returns means nothing definite for
    // buttons added by hand. Escape and closing the window count as a click on `kept`, so both
    // give false.
    return box.clickedButton() == chosen;
}

} // namespace

// True means go ahead and replace. The count is cast to an unsigned type for grouping, so it must
// not be negative: -1 would be shown as an enormous number. A count of 1 has a sentence of its
// own.
bool QtFilePanels::confirmReplace(qsizetype count, Direction direction)
{
    const bool upload = direction == Direction::upload;
    return confirmWarning(
        m_window, QStringLiteral("replaceQuestion"),
        upload ? QStringLiteral("Subir") : QStringLiteral("Descargar"),
        count == 1 ? QStringLiteral("Se reemplazará 1 archivo existente.")
                   : QStringLiteral("Se reemplazarán %1 archivos existentes.")
                         .arg(Counts::grouped(quint64(count))),
        upload ? QStringLiteral("Los archivos del servidor con el mismo nombre se sustituyen por "
                                "los que subes.")
               : QStringLiteral("Los archivos de la carpeta elegida con el mismo nombre se "
                                "sustituyen por los del servidor."),
        {QStringLiteral("Reemplazar"), QStringLiteral("replaceButton")}, QMessageBox::AcceptRole,
        {QStringLiteral("Cancelar"), QStringLiteral("cancelReplaceButton")});
}

// Mind the sense of the answer: the action here is the cancelling, so true means stop the upload
// and false, also given by Escape, means let it go on.
bool QtFilePanels::confirmCancelInPlace(const QString &name)
{
    return confirmWarning(
        m_window, QStringLiteral("cancelInPlaceQuestion"), QStringLiteral("Cancelar la subida"),
        QStringLiteral("«%1» se está escribiendo directamente en el servidor.").arg(name),
        QStringLiteral("El servidor no permite sustituirlo de una vez: si cancelas ahora, el "
                       "archivo quedará a medias hasta que vuelvas a subirlo."),
        {QStringLiteral("Cancelar la subida"), QStringLiteral("stopUploadButton")},
        QMessageBox::DestructiveRole,
        {QStringLiteral("Seguir subiendo"), QStringLiteral("keepUploadingButton")});
}

// `anotherServer` changes the title, the question and the action button; the warning about the
// transfers is the same for both. The entries of `work` are shown one to a line above it. True
// means leave in spite of them.
bool QtFilePanels::confirmLeaveTransfers(const QStringList &work, bool anotherServer)
{
    // Both arms of the last conditional spell out `Choice`, since a bare braced list cannot be an
    // operand of `?:`.
    return confirmWarning(
        m_window, QStringLiteral("leaveTransfersQuestion"),
        anotherServer ? QStringLiteral("Abrir otro servidor") : QStringLiteral("Desconectar"),
        anotherServer ? QStringLiteral("¿Abrir otro servidor con transferencias pendientes?")
                      : QStringLiteral("¿Desconectar con transferencias pendientes?"),
        work.join(u'\n') +
            QStringLiteral("\n\nLa transferencia en curso se interrumpe. Seguirá, con las que "
                           "esperan, cuando vuelvas a conectar a este servidor."),
        anotherServer
            ? Choice{QStringLiteral("Abrir"), QStringLiteral("openAnywayButton")}
            : Choice{QStringLiteral("Desconectar"), QStringLiteral("disconnectAnywayButton")},
        QMessageBox::DestructiveRole,
        {QStringLiteral("Cancelar"), QStringLiteral("stayConnectedButton")});
}

void QtFilePanels::confirmDuplicateServer(const QString &savedName, const QString &address,
                                          std::function<void(bool)> answered)
{
    // open(), never exec(): the form's button asked, and the screen may be replaced meanwhile.
    auto *box = new QMessageBox(QMessageBox::Question, QStringLiteral("Guardar servidor"),
                                QStringLiteral("Ya tienes guardado «%1» (%2), con el mismo "
                                               "servidor, puerto y usuario.")
                                    .arg(savedName, address),
                                QMessageBox::NoButton, m_window);
    box->setObjectName(QStringLiteral("duplicateServerQuestion"));
    // The saved name and the address are put into the text as they come; as plain text, angle
    // brackets in a name are shown and not read as markup.
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(QStringLiteral("¿Guardar otro igual en la lista?"));
    box->setWindowModality(Qt::WindowModal);
    // The box has to outlive this function, so it is made on the heap and deletes itself after
    // closing.
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *another = box->addButton(QStringLiteral("Guardar otro"), QMessageBox::AcceptRole);
    another->setObjectName(QStringLiteral("saveAnotherButton"));
    QPushButton *kept = box->addButton(QStringLiteral("No guardar"), QMessageBox::RejectRole);
    kept->setObjectName(QStringLiteral("keepOneButton"));
    box->setDefaultButton(kept);
    box->setEscapeButton(kept);
    // `finished` comes for any button and for Escape, so `answered` hears of a refusal as well as
    // of a yes.
    QObject::connect(box, &QMessageBox::finished, box,
                     [box, another, answered = std::move(answered)] {
                         // The clicked button is read while the box is still there to ask, and the
                         // handler is disconnected before the callback runs: whatever `answered`
                         // does to the screen, it cannot be called again by this box.
                         const bool save = box->clickedButton() == another;
                         box->disconnect();
                         answered(save);
                     });
    box->open();
}

// There are three outcomes: nullopt when the user cancels, the chosen path, or an empty string
// when the dialog was accepted without a selected file. A caller must tell the empty string from
// nullopt.
std::optional<QString> QtFilePanels::chooseEditor()
{
    // An object and not one of the static calls used above, because the dialog's file model has to
    // be adjusted before it is shown.
    QFileDialog dialog(m_window, QStringLiteral("Seleccionar editor externo"),
                       QStringLiteral("/usr/share/applications"));
    dialog.setObjectName(QStringLiteral("editorDialog"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(
        {QStringLiteral("Aplicaciones (*.desktop)"), QStringLiteral("Todos los archivos (*)")});
    // The filter hides programs from Qt's own dialog, and its "Abrir" then refuses a typed path
    // to one: it takes only what the list holds. Shown greyed instead, a program stays out of
    // reach of a click while its typed path is taken. (A native dialog has no such model.)
    if (auto *files = dialog.findChild<QFileSystemModel *>())
        files->setNameFilterDisables(true);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    // `constFirst` needs a list that is not empty, hence the test.
    return chosen.isEmpty() ? QString() : chosen.constFirst();
}

// Asks about a single name that is already taken at the target. Two facts shape the box: whether
// source and target are of the same kind decides if replacing is offered, and whether more clashes
// follow decides if the answer can be given for all of them.
NamesakeAnswer QtFilePanels::askNamesake(const NamesakeQuestion &question)
{
    const bool copy = question.copy;
    const QString name = question.name;
    // Kept as a pattern until the box is built. There both places are filled by one `arg` call
    // with two arguments, so a file name that contains "%2" is not itself taken for a place to
    // fill.
    const QString taken = question.targetIsFolder
                              ? QStringLiteral("Ya hay una carpeta llamada «%1» en %2.")
                              : QStringLiteral("Ya hay un archivo llamado «%1» en %2.");
    QString detail;
    // Different kinds are ruled out first, so the later branches need to look at the source alone:
    // a folder there means two folders, which are merged, and otherwise it is two files, where one
    // takes the other's place.
    const bool kindsMatch = question.sourceIsFolder == question.targetIsFolder;
    if (!kindsMatch)
        detail = question.sourceIsFolder
                     ? QStringLiteral("Una carpeta no puede reemplazar a un archivo: Omitir la "
                                      "deja fuera y sigue con lo demás.")
                     : QStringLiteral("Un archivo no puede reemplazar a una carpeta: Omitir lo "
                                      "deja fuera y sigue con lo demás.");
    else if (question.sourceIsFolder)
        detail = copy ? QStringLiteral("Reemplazar une las dos carpetas: lo que copias entra en la "
                                       "que ya existe, sus archivos con el mismo nombre sustituyen "
                                       "a los de allí y todo lo demás que hay allí se conserva.")
                      : QStringLiteral("Reemplazar une las dos carpetas: lo que mueves entra en la "
                                       "que ya existe, sus archivos con el mismo nombre sustituyen "
                                       "a los de allí y todo lo demás que hay allí se conserva.");
    else
        detail = copy ? QStringLiteral("Reemplazar lo sustituye por el que copias, una vez que "
                                       "este ha llegado entero.")
                      : QStringLiteral("Reemplazar lo sustituye por el que mueves.");
    // `more` counts the clashes still to come, without this one: 0 adds no line, 1 has its own
    // sentence, and 3 gives "Hay 3 nombres repetidos más después de este."
    if (question.more > 0)
        detail += u'\n' + (question.more == 1
                               ? QStringLiteral("Hay otro nombre repetido después de este.")
                               : QStringLiteral("Hay %1 nombres repetidos más después de este.")
                                     .arg(Counts::grouped(quint64(question.more))));

    QMessageBox box(QMessageBox::Warning, copy ? QStringLiteral("Copiar") : QStringLiteral("Mover"),
                    taken.arg(name, question.folder), QMessageBox::NoButton, m_window);
    box.setObjectName(QStringLiteral("namesakeQuestion"));
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(detail);
    // Stays null when the kinds differ; the reading of the answer below relies on that.
    QPushButton *replace = nullptr;
    if (kindsMatch) {
        replace = box.addButton(QStringLiteral("Reemplazar"), QMessageBox::DestructiveRole);
        replace->setObjectName(QStringLiteral("replaceNamesakeButton"));
    }
    QPushButton *skip = box.addButton(QStringLiteral("Omitir"), QMessageBox::AcceptRole);
    skip->setObjectName(QStringLiteral("skipNamesakeButton"));
    QPushButton *cancel = box.addButton(QStringLiteral("Cancelar"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelNamesakeButton"));
    // Return leaves this one out and loses nothing; Escape changes nothing at all.
    box.setDefaultButton(skip);
    // Named explicitly, so that Escape and closing the window are read as cancel and not as
    // leaving out just this name.
    box.setEscapeButton(cancel);
    // With no further clash there is nothing to apply the answer to, and `checkBox()` then gives
    // null.
    if (question.more > 0) {
        auto *all = new QCheckBox(QStringLiteral("Aplicar a todos"), &box);
        all->setObjectName(QStringLiteral("applyToAllCheckBox"));
        box.setCheckBox(all);
    }
    box.exec();
    NamesakeAnswer answer;
    // The null test comes first: without it, a missing replace button would equal a null
    // `clickedButton()` and count as a replacement nobody chose. Whatever is neither replace nor
    // skip ends as cancel.
    if (replace && box.clickedButton() == replace)
        answer.choice = NamesakeAnswer::Choice::replace;
    else if (box.clickedButton() == skip)
        answer.choice = NamesakeAnswer::Choice::skip;
    else
        answer.choice = NamesakeAnswer::Choice::cancel;
    // Cancelling is never passed on to the rest: with the box ticked and Escape pressed, the
    // answer is cancel with `applyToAll` false. The pointer is tested before it is read, as the
    // box may have no checkbox.
    answer.applyToAll = answer.choice != NamesakeAnswer::Choice::cancel && box.checkBox() &&
                        box.checkBox()->isChecked();
    return answer;
}

// Only asks. The text promises that the originals go once everything has arrived whole, and it is
// for the caller to keep to that order after a true.
bool QtFilePanels::confirmMoveBetweenServers(qsizetype count, const QString &from,
                                             const QString &to)
{
    const QString what = count == 1
                             ? QStringLiteral("1 elemento")
                             : QStringLiteral("%1 elementos").arg(Counts::grouped(quint64(count)));
    // The two texts number their places differently: the question takes the amount, `from` and
    // `to`, while the detail takes `to` first. For a move from A to B, the detail copies to B and
    // removes from A; swapping its arguments would name the wrong server as the one that loses
    // files.
    return confirmWarning(
        m_window, QStringLiteral("moveBetweenServersQuestion"),
        QStringLiteral("Mover a otro servidor"),
        QStringLiteral("¿Mover %1 de %2 a %3?").arg(what, from, to),
        QStringLiteral("Se copian a %1 a través de Quorvel y se eliminan de %2 solo cuando todos "
                       "han llegado enteros. Si la copia no termina, no se elimina nada en %2.")
            .arg(to, from),
        {QStringLiteral("Mover"), QStringLiteral("moveBetweenServersButton")},
        QMessageBox::DestructiveRole,
        {QStringLiteral("Cancelar"), QStringLiteral("cancelMoveBetweenServersButton")});
}
