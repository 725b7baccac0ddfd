// BrowserSidebar: the section "Sincronizaciones", the saved pairs of the server connected.
#include "BrowserSidebar.h"
#include "BrowserSidebarRows.h"
#include "Icons.h"
#include "Stores/AppModel.h"
#include "Stores/KeepUpdated.h"
#include "Stores/SyncPairStore.h"
#include "Stores/TabModel.h"

#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

using namespace SidebarRows;

namespace {

// The case for both leaves the switch for the last return, so every path gives a text; with no
// default, compilers can warn when a new direction has no case here.
QString directionText(SyncDirection direction)
{
    switch (direction) {
    case SyncDirection::upload:
        return QStringLiteral("Subir los cambios");
    case SyncDirection::download:
        return QStringLiteral("Bajar los cambios");
    case SyncDirection::both:
        break;
    }
    return QStringLiteral("En los dos sentidos");
}

} // namespace

// Removes the section first and builds it again only when a known profile is connected and has
// pairs, so it vanishes on disconnecting or once the last pair is forgotten.
void BrowserSidebar::rebuildSyncs()
{
    setDropItem(nullptr);
    delete m_syncs;
    m_syncs = nullptr;
    const std::optional<QUuid> &profile = m_model.connectedProfileID();
    if (!profile || !m_model.connectionState().isConnected())
        return;
    const QList<SyncPair> pairs = m_model.app().syncPairs().pairsOf(*profile);
    if (pairs.isEmpty())
        return;
    // Made without a parent, unlike in section(), because an item constructed with the tree is
    // appended at the end and would land below the recent folders. Index 1 is valid even without
    // those, as the places stay at 0; the insertion hands the item to the tree.
    m_syncs = new QTreeWidgetItem({QStringLiteral("Sincronizaciones")});
    m_syncs->setFlags(Qt::ItemIsEnabled);
    QFont font = m_syncs->font(0);
    font.setBold(true);
    m_syncs->setFont(0, font);
    // Below the places, above the recent folders.
    m_tree->insertTopLevelItem(1, m_syncs);
    const KeepUpdated &keepUpdated = m_model.app().keepUpdated();
    for (const SyncPair &pair : pairs) {
        const bool kept = keepUpdated.isOn(pair.id);
        const QString text = kept ? pair.title() + QStringLiteral(" · al día") : pair.title();
        // The path is left empty here: these rows are found again by their pair id, so folderOf
        // gives no folder for them.
        QTreeWidgetItem *item =
            row(m_syncs, text, kept ? Icons::sync() : Icons::refresh(), syncPair);
        item->setData(0, pairRole, pair.id);
        // Replaces the tooltip row() made from the text alone. The folders and the direction are
        // always there; the last run and the upkeep each add a line when they apply, so a tip has
        // two to four lines.
        QStringList tip{pair.localFolder + QStringLiteral(" ⇄ ") + pair.remoteFolder,
                        directionText(pair.direction)};
        if (pair.lastRun)
            tip << QStringLiteral("Última vez: %1")
                       .arg(QLocale().toString(pair.lastRun->toLocalTime(), QLocale::ShortFormat));
        if (kept)
            tip << QStringLiteral("Se mantiene actualizado");
        item->setToolTip(0, plainTip(tip.join(u'\n')));
    }
    // Has an effect only on an item that is already in a tree, so it comes after the insertion.
    m_syncs->setExpanded(true);
}

void BrowserSidebar::openSyncMenu(const QUuid &pairID, QPoint globalPosition)
{
    // Looked up by id at this moment, since the pair may have gone from the store after its row
    // was built; then no menu opens.
    const std::optional<SyncPair> pair = m_model.app().syncPairs().find(pairID);
    if (!pair)
        return;
    KeepUpdated &keepUpdated = m_model.app().keepUpdated();
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("syncPairMenu"));
    menu->setAccessibleName(QStringLiteral("Acciones de la sincronización"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *now = menu->addAction(QStringLiteral("Sincronizar ahora"));
    now->setObjectName(QStringLiteral("syncNowAction"));
    // The id is captured by value here and in the other actions: popup() returns at once, and the
    // caller's QUuid is gone by the time an action is chosen.
    connect(now, &QAction::triggered, this, [this, pairID] { emit syncRunRequested(pairID); });
    QAction *kept = menu->addAction(QStringLiteral("Mantener actualizado"));
    kept->setObjectName(QStringLiteral("syncKeepUpdatedAction"));
    kept->setCheckable(true);
    kept->setChecked(keepUpdated.isOn(pairID));
    // Only what changes here goes up by itself; a pair that brings changes down is run by hand.
    kept->setEnabled(pair->direction == SyncDirection::upload);
    // Connected after setChecked, so that showing the present state does not emit toggled and
    // switch anything.
    connect(kept, &QAction::toggled, this, [this, pairID](bool on) {
        KeepUpdated &keep = m_model.app().keepUpdated();
        if (on)
            keep.switchOn(pairID);
        else
            keep.switchOff(pairID);
    });
    QAction *edit = menu->addAction(QStringLiteral("Editar…"));
    edit->setObjectName(QStringLiteral("syncEditAction"));
    connect(edit, &QAction::triggered, this, [this, pairID] { emit syncEditRequested(pairID); });
    menu->addSeparator();
    QAction *forget = menu->addAction(QStringLiteral("Olvidar"));
    forget->setObjectName(QStringLiteral("syncForgetAction"));
    connect(forget, &QAction::triggered, this, [this, pairID] { askToForget(pairID); });
    menu->popup(globalPosition);
}

// Asks before a pair is removed, without blocking: the work is done in the button's handler, after
// this method has returned.
void BrowserSidebar::askToForget(const QUuid &pairID)
{
    const std::optional<SyncPair> pair = m_model.app().syncPairs().find(pairID);
    if (!pair)
        return;
    // One question at a time: the earlier box deletes itself on closing, and the QPointer turns
    // null with it, so a box already answered is not touched here.
    if (m_forgetQuestion)
        m_forgetQuestion->close();
    const QString question = QStringLiteral("¿Olvidar «%1»?").arg(pair->title());
    auto *box =
        new QMessageBox(QMessageBox::Question, question, question, QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("syncForgetQuestion"));
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(
        QStringLiteral("Deja de aparecer aquí. Las carpetas y sus archivos no se tocan."));
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *forget = box->addButton(QStringLiteral("Olvidar"), QMessageBox::DestructiveRole);
    forget->setObjectName(QStringLiteral("confirmForgetButton"));
    QPushButton *cancel = box->addButton(QStringLiteral("Cancelar"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelForgetButton"));
    // Return in the freshly opened box and Esc both mean Cancelar, so forgetting takes a
    // deliberate choice of the other button.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // The state is read when the button is clicked, as it may have changed while the box was open.
    // The upkeep is switched off before the pair is removed, so it is not still on for a pair the
    // store no longer has.
    connect(forget, &QPushButton::clicked, this, [this, pairID] {
        AppModel &app = m_model.app();
        if (app.keepUpdated().isOn(pairID))
            app.keepUpdated().switchOff(pairID);
        app.syncPairs().remove(pairID);
    });
    m_forgetQuestion = box;
    box->open();
}
