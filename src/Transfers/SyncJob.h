#pragma once

#include "FilesJob.h"
#include "Lane.h"
#include "Models/Outcome.h"
#include "Models/SyncWork.h"

#include <QFuture>
#include <memory>
#include <vector>

class PartialFolder;
class TransferCancel;

// Carries out a run of a pair as one job: the folders each side lacks, then the files up and
// down over all the lanes, several at a time (each as a single transfer copies it: the hidden
// file, the safe replace, the source's times), then the deletions, deepest first; last, what
// the server reports of every file it wrote, for the snapshot.
namespace SyncJob {

QFuture<Outcome<SyncResult>> start(std::vector<Lane> lanes, SyncWork work, TreeProgress progress,
                                   std::shared_ptr<const TransferCancel> cancel,
                                   std::shared_ptr<PartialFolder> partials = {});

} // namespace SyncJob
