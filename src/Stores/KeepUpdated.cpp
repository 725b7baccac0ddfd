#include "KeepUpdated.h"

#include "AppModel.h"

KeepUpdated::KeepUpdated(AppModel &app, std::chrono::milliseconds stable, QObject *parent)
    : QObject(parent), m_app(app), m_stable(stable)
{}

KeepUpdated::~KeepUpdated() = default;

void KeepUpdated::switchOn(const QUuid &pairID)
{
    (void)pairID;
}

void KeepUpdated::switchOff(const QUuid &pairID)
{
    (void)pairID;
}

bool KeepUpdated::isOn(const QUuid &pairID) const
{
    (void)pairID;
    return false;
}

QList<SyncPair> KeepUpdated::leftOn() const
{
    return {};
}

QStringList KeepUpdated::conflicts(const QUuid &pairID) const
{
    (void)pairID;
    return {};
}
