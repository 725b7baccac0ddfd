#pragma once

#include "Models/Outcome.h"
#include "Models/RemoteItem.h"
#include "Services/SshClient.h"
#include "Services/TransferCancel.h"
#include "TreePlan.h"

#include <QList>
#include <QString>
#include <QStringList>

// The listing pass of a transfer of folders and several files. Nothing is created or changed:
// the plan says what the transfer will do.
namespace TreePlanner {

// Remote entries of one folder into the local folder `into`, folders with all they hold. A
// remote link is copied as the file it points to; a link to a folder is not entered, and a link
// that leads nowhere or in a loop is skipped, as are names this computer cannot hold. Runs on
// the connection's thread.
// A cancel stops the pass at its next request with ServiceError::cancelled().
Outcome<TreePlan> download(SshClient &client, const QList<RemoteItem> &items, const QString &into,
                           const TransferCancel *cancel = nullptr);
// Local files and folders into the remote folder `into`. A local link to a file is copied as
// that file; a link to a folder is not followed, so no loop can keep it going.
// A cancel stops the walk at its next entry; the plan is then incomplete and not to be used.
TreePlan upload(const QStringList &localPaths, const QString &into,
                const TransferCancel *cancel = nullptr);
// Counts the files of an upload plan that are on the server already (`replaced`), listing the
// remote folders the plan writes into that exist. Runs on the connection's thread.
Outcome<void> countReplaced(SshClient &client, TreePlan &plan, const QString &into,
                            const TransferCancel *cancel = nullptr);

} // namespace TreePlanner
