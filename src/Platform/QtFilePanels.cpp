#include "QtFilePanels.h"

#include <QFileDialog>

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
