#include "ContentView.h"

#include "ConnectionsView.h"
#include "Models/RemoteName.h"
#include "RemoteBrowserView.h"
#include "Stores/AppModel.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

ContentView::ContentView(AppModel &model, KeychainStore &keychain, QWidget *parent)
    : QWidget(parent), m_model(model), m_keychain(keychain), m_layout(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("contentView"));
    m_layout->setContentsMargins(0, 0, 0, 0);
    connect(&m_model, &AppModel::connectionStateChanged, this, &ContentView::showScreen);
    connect(&m_model, &AppModel::errorMessageChanged, this, &ContentView::showError);
    connect(&m_model, &AppModel::unsentEditsChanged, this, &ContentView::showUnsentEdits);
    connect(&m_model, &AppModel::unfinishedTransfersChanged, this,
            &ContentView::showUnfinishedTransfers);
    showScreen();
    showError();
}

void ContentView::showScreen()
{
    const bool browsing = m_model.connectionState().isConnected();
    if (m_screen && browsing == m_browsing)
        return;
    m_browsing = browsing;
    // The screen that is left keeps nothing: the next one starts from the beginning. It goes
    // once control is back in the event loop: this may run inside one of its own handlers.
    if (m_screen) {
        m_screen->hide();
        m_layout->removeWidget(m_screen);
        m_screen->setParent(nullptr);
        m_screen->deleteLater();
    }
    if (browsing)
        m_screen = new RemoteBrowserView(m_model, this);
    else
        m_screen = new ConnectionsView(m_model, m_keychain, this);
    m_layout->addWidget(m_screen);
    m_screen->show();
    m_screen->setFocus();
}

void ContentView::showError()
{
    const std::optional<QString> &message = m_model.errorMessage();
    if (!message) {
        if (m_alert)
            m_alert->close();
        return;
    }
    if (m_alert) {
        m_alert->setText(*message);
        return;
    }
    auto *alert = new QMessageBox(QMessageBox::Warning, QStringLiteral("Quorvel"), *message,
                                  QMessageBox::NoButton, window());
    alert->setObjectName(QStringLiteral("errorAlert"));
    alert->setTextFormat(Qt::PlainText);
    alert->setWindowModality(Qt::WindowModal);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *accept = alert->addButton(QStringLiteral("Aceptar"), QMessageBox::RejectRole);
    accept->setObjectName(QStringLiteral("alertAcceptButton"));
    alert->setDefaultButton(accept);
    alert->setEscapeButton(accept);
    // However it goes away (the button, Escape, closing the window), the message is cleared.
    connect(alert, &QMessageBox::finished, this, [this] {
        // Gone: a later error opens a new alert.
        m_alert = nullptr;
        if (m_model.errorMessage())
            m_model.setErrorMessage(std::nullopt);
    });
    m_alert = alert;
    alert->open();
}

void ContentView::showUnsentEdits()
{
    const QStringList copies = m_model.unsentEdits();
    if (copies.isEmpty() || m_unsentNotice)
        return;
    QStringList names;
    for (const QString &copy : copies)
        names << QStringLiteral("· %1").arg(QFileInfo(copy).fileName());
    auto *notice = new QMessageBox(QMessageBox::Information, QStringLiteral("Quorvel"),
                                   QStringLiteral("Hay cambios que no llegaron al servidor"),
                                   QMessageBox::NoButton, window());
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

void ContentView::showUnfinishedTransfers()
{
    const QList<QueuedTransfer> jobs = m_model.unfinishedTransfers();
    if (jobs.isEmpty() || m_unfinishedNotice)
        return;
    QStringList names;
    constexpr qsizetype named = 8;
    for (const QueuedTransfer &job : jobs.mid(0, named))
        names << QStringLiteral("· %1 %2 (%3)")
                     .arg(job.request.direction == Direction::upload ? QStringLiteral("Subida:")
                                                                     : QStringLiteral("Descarga:"),
                          RemoteName::displayed(job.name), job.server);
    if (jobs.size() > named)
        names << QStringLiteral("y %1 más").arg(jobs.size() - named);
    auto *notice = new QMessageBox(QMessageBox::Information, QStringLiteral("Quorvel"),
                                   QStringLiteral("Hay transferencias sin terminar"),
                                   QMessageBox::NoButton, window());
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
    notice->setDefaultButton(resume);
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
