/*
 * Turns three announcements of the model into questions over the window. Each takes the same path:
 * read the list, stop if it is empty or its notice is already open, build a message box, open it
 * without waiting, and pass the answer on when it finishes. A QPointer per question remembers the
 * open box and goes null when the box deletes itself after closing, so a later announcement can
 * ask again. The pointers are independent, so one open question doesn't hold back another.
 */
#include "StartupNotices.h"

#include "Models/RemoteName.h"
#include "Stores/AppModel.h"
#include "Stores/KeepUpdated.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

StartupNotices::StartupNotices(AppModel &model, QWidget *parent)
    : QObject(parent), m_model(model), m_parent(parent)
{
    // Nothing is asked at construction, only when a signal comes, so this object has to exist
    // before the model announces what it found.
    connect(&m_model, &AppModel::unsentEditsChanged, this, &StartupNotices::showUnsentEdits);
    connect(&m_model, &AppModel::unfinishedTransfersChanged, this,
            &StartupNotices::showUnfinishedTransfers);
    connect(&m_model.keepUpdated(), &KeepUpdated::leftOnFound, this,
            &StartupNotices::showKeepUpdatedLeftOn);
}

void StartupNotices::showUnsentEdits()
{
    const QStringList copies = m_model.unsentEdits();
    // An empty list asks nothing, and a signal that comes while the box is up is ignored: the open
    // box keeps the list it was built with.
    if (copies.isEmpty() || m_unsentNotice)
        return;
    QStringList names;
    // The message shows bare file names to stay short. The full paths go into the details below,
    // which tell apart two files of the same name.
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
    // Only the parent window and those above it are blocked, not every window of the application.
    notice->setWindowModality(Qt::WindowModal);
    // Closing deletes the box, and that clears m_unsentNotice. Without this the box would live on
    // hidden and the guard above would turn away later signals.
    notice->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *show = notice->addButton(QStringLiteral("Mostrar en el gestor de archivos"),
                                          QMessageBox::AcceptRole);
    show->setObjectName(QStringLiteral("showUnsentButton"));
    QPushButton *later = notice->addButton(QStringLiteral("Más tarde"), QMessageBox::RejectRole);
    later->setObjectName(QStringLiteral("laterUnsentButton"));
    notice->setDefaultButton(show);
    // Escape and the window's close button count as this button, so they end in the dismiss branch
    // below.
    notice->setEscapeButton(later);
    connect(notice, &QMessageBox::finished, this, [this, notice, show] {
        if (notice->clickedButton() == show)
            m_model.showUnsentEdits();
        else
            m_model.dismissUnsentEdits();
    });
    // Remembered before it opens, so the guard at the top already holds while the box is on
    // screen.
    m_unsentNotice = notice;
    // Returns at once; the answer comes later through finished, which is why the buttons are
    // captured there.
    notice->open();
}

void StartupNotices::showUnfinishedTransfers()
{
    const QList<QueuedTransfer> jobs = m_model.unfinishedTransfers();
    if (jobs.isEmpty() || m_unfinishedNotice)
        return;
    QStringList names;
    // Bounds the height of the box. With 11 jobs there are eight lines and then "y 3 más"; with
    // exactly 8 there is no extra line, and a shorter list is taken whole by mid().
    constexpr qsizetype named = 8;
    // A copy is recognised before the direction is looked at, so it never reads as an upload or a
    // download. It names both servers, "A → B", if it has a source server, and otherwise just the
    // job's own. The three values go into one arg() call, so a file name containing "%3" is shown
    // as it is and not filled in.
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
        // The buttons are told apart by pointer, since clickedButton() returns the very object
        // added above. Whatever is neither resume nor discard postpones, so discarding takes a
        // click on its own button.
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

void StartupNotices::showKeepUpdatedLeftOn()
{
    const QList<SyncPair> pairs = m_model.keepUpdated().leftOn();
    if (pairs.isEmpty() || m_keepUpdatedNotice)
        return;
    QStringList lines;
    for (const SyncPair &pair : pairs) {
        QString server;
        // Finds the server by the pair's profile id. A blank name gives way to user and host, so a
        // name of two spaces with user "ana" on host "web1" reads "ana@web1". If no profile has
        // the id, the text stays empty and the line below shows the title alone.
        for (const ServerProfile &profile : m_model.profiles())
            if (profile.id == pair.profileID)
                server = profile.name.trimmed().isEmpty() ? profile.username + u'@' + profile.host
                                                          : profile.name.trimmed();
        lines << (server.isEmpty() ? QStringLiteral("· %1").arg(pair.title())
                                   : QStringLiteral("· %1 (%2)").arg(pair.title(), server));
    }
    auto *notice = new QMessageBox(QMessageBox::Information, QStringLiteral("Quorvel"),
                                   QStringLiteral("Mantener actualizado estaba activado"),
                                   QMessageBox::NoButton, m_parent);
    notice->setObjectName(QStringLiteral("keepUpdatedNotice"));
    notice->setTextFormat(Qt::PlainText);
    notice->setInformativeText(
        QStringLiteral("Al cerrarse Quorvel, estas carpetas se estaban subiendo al servidor a "
                       "medida que cambiaban. No se vigilan hasta que lo actives de nuevo; al "
                       "activarlo se sube también lo que cambió mientras tanto:\n") +
        lines.join(u'\n'));
    notice->setWindowModality(Qt::WindowModal);
    notice->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *again =
        notice->addButton(QStringLiteral("Activar de nuevo"), QMessageBox::AcceptRole);
    again->setObjectName(QStringLiteral("keepUpdatedAgainButton"));
    QPushButton *off = notice->addButton(QStringLiteral("Dejar apagado"), QMessageBox::RejectRole);
    off->setObjectName(QStringLiteral("keepUpdatedOffButton"));
    notice->setDefaultButton(again);
    // Nothing is watched without the user's word: Escape leaves it off.
    notice->setEscapeButton(off);
    // The list is captured by value, so the answer goes to exactly the pairs named in the box,
    // even if leftOn() returns something else by then or changes as they are switched.
    connect(notice, &QMessageBox::finished, this, [this, notice, again, pairs] {
        KeepUpdated &keepUpdated = m_model.keepUpdated();
        for (const SyncPair &pair : pairs) {
            // One answer serves all the pairs listed. Leaving them off is also reported pair by
            // pair; closing the box is not enough by itself.
            if (notice->clickedButton() == again)
                keepUpdated.switchOn(pair.id);
            else
                keepUpdated.switchOff(pair.id);
        }
    });
    m_keepUpdatedNotice = notice;
    notice->open();
}
