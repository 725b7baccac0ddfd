#pragma once

#include "CopyPlan.h"
#include "Models/Error.h"
#include "Models/Outcome.h"
#include "Services/SshClient.h"
#include "Services/TransferCancel.h"

#include <QList>
#include <QString>

// The listing pass of a copy of remote entries into a remote folder. Nothing is created or
// changed: the plan says what the copy will do. A cancel stops it at its next request with
// ServiceError::cancelled().
namespace CopyPlanner {

// The source side, on the source's connection: the entries and everything below their folders,
// links not followed (skipped, as is anything not a file or a folder). On one server
// (`sameServer`) a folder copied into itself or below itself is refused before any request.
Outcome<CopyPlan> list(SshClient &client, const QList<CopySource> &sources, const QString &into,
                       bool sameServer, const TransferCancel *cancel = nullptr);
// The target side, on the target's connection: counts the files the copy replaces, and refuses
// a file that meets a folder of its name or a folder that meets anything but a folder.
Outcome<void> checkTarget(SshClient &client, CopyPlan &plan, const QString &into,
                          const TransferCancel *cancel = nullptr);

Error intoItself(const QString &name);
Error kindsDiffer(const QString &name, bool folderOntoOther);

} // namespace CopyPlanner
