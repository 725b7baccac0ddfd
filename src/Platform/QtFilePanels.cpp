#include "QtFilePanels.h"

#include "Models/Counts.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

std::optional<QList<QUrl>> QtFilePanels::chooseFilesToUpload()
{
    const QList<QUrl> chosen =
        QFileDialog::getOpenFileUrls(m_window, QStringLiteral("Selecciona archivos para subir"));
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen;
}

std::optional<QString> QtFilePanels::chooseDownloadLocation(const QString &proposedName)
{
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

std::optional<QString> QtFilePanels::chooseDownloadFolder()
{
    const QString chosen =
        QFileDialog::getExistingDirectory(m_window, QStringLiteral("Descargar en…"));
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen;
}

bool QtFilePanels::confirmReplace(qsizetype count, Direction direction)
{
    const bool upload = direction == Direction::upload;
    QMessageBox box(QMessageBox::Warning,
                    upload ? QStringLiteral("Subir") : QStringLiteral("Descargar"),
                    count == 1
                        ? QStringLiteral("Se reemplazará 1 archivo existente.")
                        : QStringLiteral("Se reemplazarán %1 archivos existentes.")
                              .arg(Counts::grouped(quint64(count))),
                    QMessageBox::NoButton, m_window);
    box.setObjectName(QStringLiteral("replaceQuestion"));
    box.setInformativeText(
        upload ? QStringLiteral("Los archivos del servidor con el mismo nombre se sustituyen por "
                                "los que subes.")
               : QStringLiteral("Los archivos de la carpeta elegida con el mismo nombre se "
                                "sustituyen por los del servidor."));
    QPushButton *replace = box.addButton(QStringLiteral("Reemplazar"), QMessageBox::AcceptRole);
    replace->setObjectName(QStringLiteral("replaceButton"));
    QPushButton *cancel = box.addButton(QStringLiteral("Cancelar"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelReplaceButton"));
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    return box.clickedButton() == replace;
}

bool QtFilePanels::confirmCancelInPlace(const QString &name)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Cancelar la subida"),
                    QStringLiteral("«%1» se está escribiendo directamente en el servidor.").arg(name),
                    QMessageBox::NoButton, m_window);
    box.setObjectName(QStringLiteral("cancelInPlaceQuestion"));
    box.setInformativeText(QStringLiteral(
        "El servidor no permite sustituirlo de una vez: si cancelas ahora, el archivo quedará a "
        "medias hasta que vuelvas a subirlo."));
    QPushButton *stop = box.addButton(QStringLiteral("Cancelar la subida"),
                                      QMessageBox::DestructiveRole);
    stop->setObjectName(QStringLiteral("stopUploadButton"));
    QPushButton *go = box.addButton(QStringLiteral("Seguir subiendo"), QMessageBox::RejectRole);
    go->setObjectName(QStringLiteral("keepUploadingButton"));
    box.setDefaultButton(go);
    box.setEscapeButton(go);
    box.exec();
    return box.clickedButton() == stop;
}

std::optional<QString> QtFilePanels::chooseEditor()
{
    QFileDialog dialog(m_window, QStringLiteral("Seleccionar editor externo"),
                       QStringLiteral("/usr/share/applications"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(
        {QStringLiteral("Aplicaciones (*.desktop)"), QStringLiteral("Todos los archivos (*)")});
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    return chosen.isEmpty() ? QString() : chosen.constFirst();
}
