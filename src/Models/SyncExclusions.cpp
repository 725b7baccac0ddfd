#include "SyncExclusions.h"

SyncExclusions::SyncExclusions(const QStringList &patterns) : m_patterns(patterns) {}

bool SyncExclusions::excludes(const QString &path, bool folder) const
{
    (void)path;
    (void)folder;
    return false;
}

QStringList SyncExclusions::invalid(const QStringList &patterns)
{
    (void)patterns;
    return {};
}
