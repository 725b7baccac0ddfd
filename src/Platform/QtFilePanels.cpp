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
