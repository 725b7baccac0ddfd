#include "FolderWatcher.h"

FolderWatcher::FolderWatcher(QString top, QObject *parent) : QObject(parent)
{
    (void)top;
}

FolderWatcher::~FolderWatcher() = default;

bool FolderWatcher::start()
{
    return false;
}

QString FolderWatcher::errorString() const
{
    return QStringLiteral("Todavía no disponible.");
}
