#pragma once

#include "Models/SyncPair.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <chrono>
#include <memory>

class AppModel;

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

    // Saved with the pair, so that the next start lists it.
    void switchOn(const QUuid &pairID);
    void switchOff(const QUuid &pairID);
    bool isOn(const QUuid &pairID) const;
    // Pairs that were on when Quorvel last ended and have not been switched on again.
    QList<SyncPair> leftOn() const;
    // The files of the pair left alone because the server's copy changed.
    QStringList conflicts(const QUuid &pairID) const;

    // The last thing it did: "Actualizado en el servidor: index.html", "Conflicto: …".
    const QString &message() const { return m_message; }

signals:
    void messageChanged();
    // Switched on or off, or its conflicts changed.
    void stateChanged();

private:
    AppModel &m_app;
    const std::chrono::milliseconds m_stable;
    QString m_message;
};
