#pragma once

#include "Models/EntryProperties.h"
#include "Models/Outcome.h"
#include "Models/RemoteItem.h"
#include "SshClient.h"

#include <QList>

class TransferCancel;

// What "Propiedades" shows of remote entries, asked of the server on the connection's thread.
namespace EntryDetails {

// Each entry as the server describes it now, links not followed (a link's target is read, and
// whether it is a folder), with the names of owners and groups where the server tells them.
Outcome<QList<EntryProperties>> describe(SshClient &client, const QList<RemoteItem> &items);

// The files of the entries and of every folder below them, and their bytes; links are not
// followed. Stops with ServiceError::cancelled() once `cancel` is set.
Outcome<FolderSize> measure(SshClient &client, const QList<RemoteItem> &items,
                            const TransferCancel *cancel);

} // namespace EntryDetails
