#pragma once

#include "Models/Outcome.h"
#include "Models/SyncPlan.h"

#include <QFuture>
#include <functional>
#include <memory>

class QObject;
class SFTPService;
class TransferCancel;

// One comparison of a pair: the local tree read on a worker and the remote one on the
// service's connection at the same time, then, when the pair compares contents, the digests of
// the files that need them (the server's where it computes them), then the comparer. Used by
// the tab's model; nothing here touches the window.
namespace SyncSession {

// What the comparison is doing, for the preview while it waits: "Leyendo la carpeta local…".
using Progress = std::function<void(const QString &step)>;

// `progress` is called on the GUI thread. Finishes with the plan for the preview. `owner`, when
// given, is what the service lives and dies with (its tab): a comparison whose tab closed before
// its scans came back asks the service for nothing more and ends as not connected.
QFuture<Outcome<SyncPlan>> compare(SFTPService &service, const SyncPair &pair,
                                   const SyncSnapshot &snapshot,
                                   std::shared_ptr<const TransferCancel> cancel = {},
                                   Progress progress = {}, const QObject *owner = nullptr);

} // namespace SyncSession
