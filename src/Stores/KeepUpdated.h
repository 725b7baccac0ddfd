#pragma once

#include "Models/SyncPair.h"
#include "Models/SyncPlan.h"
#include "Models/SyncWork.h"
#include "Platform/Clock.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>
#include <QUuid>
#include <chrono>
#include <map>
#include <memory>

class AppModel;
class TabModel;

// "Mantener actualizado": while on for a pair (direction "Subir los cambios"), what changes in
// its local folder goes to the server once it has stayed the same for `stable`, as one job of
// the queue through a tab connected to the pair's server (changes wait while none is, and go
// after the reconnect). A file the server holds changed by someone else since the last upload
// is never overwritten: it is shown as a conflict. Deletions follow only when the pair says
// "Borrar lo que sobra". Confined to the GUI thread.
class KeepUpdated final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)

public:
    KeepUpdated(AppModel &app, std::chrono::milliseconds stable = std::chrono::milliseconds(1200),
                QObject *parent = nullptr);
    Q_DISABLE_COPY_MOVE(KeepUpdated)
    ~KeepUpdated() override;

    // Saved with the pair, so that the next start lists it. Switching on first compares the
    // pair, so that what changed while it was off goes too (without a preview, as changes do:
    // never over a file changed on the server, never a deletion the pair does not allow).
    void switchOn(const QUuid &pairID);
    void switchOff(const QUuid &pairID);
    bool isOn(const QUuid &pairID) const;
    // Pairs that were on when Quorvel last ended and have not been switched on again.
    QList<SyncPair> leftOn() const;
    // At start: `leftOnFound` when there are such pairs, for the window to ask about them.
    void findLeftOn();
    // The files of the pair left alone because the server's copy changed.
    QStringList conflicts(const QUuid &pairID) const;

    // The last thing it did: "Actualizado en el servidor: index.html", "Conflicto: …".
    const QString &message() const { return m_message; }

signals:
    void messageChanged();
    // Switched on or off, or its conflicts changed.
    void stateChanged();
    void leftOnFound();

private:
    struct Watch;
    using TimePoint = Clock::TimePoint;

    Watch *find(const QUuid &pairID) const;
    void stop(const QUuid &pairID, const QString &message);
    void setMessage(const QString &message);
    void watchTab(TabModel *tab);
    void pairsChanged();
    void folderChanged(const QUuid &pairID, const QStringList &paths);
    // Looks at the paths whose wait is over, for every pair; sets the timer for the next.
    void tick();
    void schedule();
    void look(Watch &watch);
    // Sends what settled (or compares first), when a tab is connected and no run of the pair
    // is under way.
    void trySend(Watch &watch);
    void trySendAll();
    void send(Watch &watch, const SyncPlan &plan, const QStringList &paths);
    void queueChanged();
    void runEnded(const QUuid &row, const QUuid &pairID, const SyncResult &result);
    void finishRun(const QUuid &pairID, const QUuid &row);
    void addConflicts(Watch &watch, const QStringList &paths);
    TabModel *tabFor(const SyncPair &pair) const;
    QString serverName(const SyncPair &pair) const;

    AppModel &m_app;
    const std::chrono::milliseconds m_stable;
    QString m_message;
    std::map<QUuid, std::unique_ptr<Watch>> m_watches;
    QTimer m_timer;
    QThreadPool m_workers; // the disk's answers, off the window's thread
};
