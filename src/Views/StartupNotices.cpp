#include "StartupNotices.h"

#include "Models/RemoteName.h"
#include "Stores/AppModel.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

StartupNotices::StartupNotices(AppModel &model, QWidget *parent)
    : QObject(parent), m_model(model), m_parent(parent)
{
    connect(&m_model, &AppModel::unsentEditsChanged, this, &StartupNotices::showUnsentEdits);
    connect(&m_model, &AppModel::unfinishedTransfersChanged, this,
            &StartupNotices::showUnfinishedTransfers);
}

void StartupNotices::showUnsentEdits()
{
    const QStringList copies = m_model.unsentEdits();
    if (copies.isEmpty() || m_unsentNotice)
        return;
    QStringList names;
    for (const QString &copy : copies)
        names << QStringLiteral("· %1").arg(QFileInfo(copy).fileName());
    auto *notice = new QMessageBox(QMessageBox::Information, QStringLiteral("Quorvel"),
                                   QStringLiteral("Hay cambios que no llegaron al servidor"),
                                   QMessageBox::NoButton, m_parent);
    notice->setObjectName(QStringLiteral("unsentEditsNotice"));
    notice->setTextFormat(Qt::PlainText);
    notice->setInformativeText(
        QStringLiteral("Quorvel se cerró antes de subir los últimos cambios de estos archivos. "
                       "Las copias locales se conservan:\n") +
        names.join(u'\n'));
    notice->setDetailedText(copies.join(u'\n'));
    notice->setWindowModality(Qt::WindowModal);
    notice->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *show = notice->addButton(QStringLiteral("Mostrar en el gestor de archivos"),
                                          QMessageBox::AcceptRole);
    show->setObjectName(QStringLiteral("showUnsentButton"));
    QPushButton *later = notice->addButton(QStringLiteral("Más tarde"), QMessageBox::RejectRole);
    later->setObjectName(QStringLiteral("laterUnsentButton"));
    notice->setDefaultButton(show);
    notice->setEscapeButton(later);
    connect(notice, &QMessageBox::finished, this, [this, notice, show] {
        if (notice->clickedButton() == show)
            m_model.showUnsentEdits();
        else
            m_model.dismissUnsentEdits();
    });
    m_unsentNotice = notice;
    notice->open();
}

void StartupNotices::showUnfinishedTransfers()
{
    const QList<QueuedTransfer> jobs = m_model.unfinishedTransfers();
    if (jobs.isEmpty() || m_unfinishedNotice)
        return;
    QStringList names;
    constexpr qsizetype named = 8;
    for (const QueuedTransfer &job : jobs.mid(0, named))
        names << QStringLiteral("· %1 %2 (%3)")
                     .arg(job.request.copy ? QStringLiteral("Copia:")
                          : job.request.direction == Direction::upload
                              ? QStringLiteral("Subida:")
                              : QStringLiteral("Descarga:"),
                          RemoteName::displayed(job.name),
                          job.request.copy && !job.request.sourceServer.isEmpty()
                              ? job.request.sourceServer + QStringLiteral(" → ") + job.server
                              : job.server);
    if (jobs.size() > named)
        names << QStringLiteral("y %1 más").arg(jobs.size() - named);
    auto *notice = new QMessageBox(QMessageBox::Information, QStringLiteral("Quorvel"),
                                   QStringLiteral("Hay transferencias sin terminar"),
                                   QMessageBox::NoButton, m_parent);
    notice->setObjectName(QStringLiteral("unfinishedTransfersNotice"));
    notice->setTextFormat(Qt::PlainText);
    notice->setInformativeText(
        QStringLiteral("Quorvel se cerró antes de terminarlas. Al reanudarlas, cada archivo "
                       "continúa desde donde se quedó:\n") +
        names.join(u'\n'));
    notice->setWindowModality(Qt::WindowModal);
    notice->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *resume = notice->addButton(QStringLiteral("Reanudar"), QMessageBox::AcceptRole);
    resume->setObjectName(QStringLiteral("resumeTransfersButton"));
    QPushButton *discard =
        notice->addButton(QStringLiteral("Descartar"), QMessageBox::DestructiveRole);
    discard->setObjectName(QStringLiteral("discardTransfersButton"));
    // Without a button of its own Escape would do nothing: "Más tarde" is what it means.
    QPushButton *later = notice->addButton(QStringLiteral("Más tarde"), QMessageBox::RejectRole);
    later->setObjectName(QStringLiteral("laterTransfersButton"));
    notice->setDefaultButton(resume);
    notice->setEscapeButton(later);
    connect(notice, &QMessageBox::finished, this, [this, notice, resume, discard] {
        if (notice->clickedButton() == resume)
            m_model.resumeUnfinishedTransfers();
        else if (notice->clickedButton() == discard)
            m_model.discardUnfinishedTransfers();
        else
            m_model.postponeUnfinishedTransfers(); // Escape: asked again next time
    });
    m_unfinishedNotice = notice;
    notice->open();
}
