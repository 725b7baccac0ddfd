// SFTPService: copies of remote entries, on one server and between two.
#include "SFTPService.h"
#include "Services/ServiceConnection.h"
#include "Services/ServiceError.h"
#include "Transfers/CopyJob.h"
#include "Transfers/CopyPlanner.h"

namespace {

// A pass of the plan on one side's connection thread; a closed channel counts as none.
QFuture<Outcome<CopyPlan>> onConnection(const std::shared_ptr<ServiceConnection> &connection,
                                        std::function<Outcome<CopyPlan>(SshClient &client)> pass)
{
    // No connection is answered with a future that is already finished, so callers chain on it
    // exactly as on a pass that really ran.
    if (!connection)
        return QtFuture::makeReadyFuture(Outcome<CopyPlan>(ServiceError::notConnected()));
    return connection->run<CopyPlan>([pass = std::move(pass)](SshClient *client) {
        // Looked at again on the connection's thread, because the channel can close between
        // queueing the pass and running it; the pass can therefore take a reference to an open
        // client.
        if (!client || !client->isSftpOpen())
            return Outcome<CopyPlan>(ServiceError::notConnected());
        return pass(*client);
    });
}

} // namespace

QFuture<Outcome<CopyPlan>> SFTPService::planCopy(const QList<CopySource> &sources,
                                                 const QString &into, SFTPService *target,
                                                 std::shared_ptr<const TransferCancel> cancel)
{
    SFTPService *receiver = target ? target : this;
    // Compares service objects, not hosts: a null target and this service itself both count as one
    // server, while two services logged in to the same host count as two.
    const bool sameServer = receiver == this;
    // The sources walked on this connection's thread, then what the target holds on its own.
    return onConnection(current(),
                        [sources, into, sameServer, cancel](SshClient &client) {
                            // The shared cancel is captured by value so that the raw pointer
                            // handed to the planner stays valid until the walk ends.
                            return CopyPlanner::list(client, sources, into, sameServer,
                                                     cancel.get());
                        })
        .then(QtFuture::Launch::Sync,
              [receiver, into, cancel](const Outcome<CopyPlan> &listed) {
                  // A failed listing is handed on as it is, and the target is never asked.
                  if (!listed)
                      return QtFuture::makeReadyFuture(listed);
                  // The target's connection is fetched only now, after the walk, so one that was
                  // closed or replaced meanwhile is noticed. The receiver is a plain pointer here
                  // and must outlive the listing.
                  return onConnection(receiver->current(),
                                      [plan = listed.value(), into,
                                       cancel](SshClient &client) -> Outcome<CopyPlan> {
                                          // The captured plan is const inside this lambda, so the
                                          // check works on a copy; if it fails, that copy is
                                          // dropped and only the error goes back.
                                          CopyPlan checked = plan;
                                          if (const Outcome<void> done = CopyPlanner::checkTarget(
                                                  client, checked, into, cancel.get());
                                              !done)
                                              return done.error();
                                          return checked;
                                      });
              })
        .unwrap();
}

QFuture<std::vector<Lane>> SFTPService::copyLanes()
{
    const std::shared_ptr<ServiceConnection> connection = current();
    if (!connection)
        return QtFuture::makeReadyFuture(std::vector<Lane>{});
    // With the setting at 1 the job gets a single lane on the tab's own connection; with 4, say,
    // jobLanes() decides what it gets.
    if (channelsPerJob() == 1)
        return QtFuture::makeReadyFuture(std::vector<Lane>{Lane(connection)});
    return jobLanes();
}

QFuture<Outcome<void>> SFTPService::copy(const CopyPlan &plan, TreeProgress progress,
                                         std::shared_ptr<const TransferCancel> cancel,
                                         std::shared_ptr<PartialFolder> partials,
                                         SFTPService *target)
{
    SFTPService *receiver = target ? target : this;
    const bool sameServer = receiver == this;
    // Everything is captured by value because copy() returns before the lanes are there and this
    // runs later.
    const auto run = [plan, progress = std::move(progress), cancel = std::move(cancel),
                      partials = std::move(partials),
                      sameServer](std::vector<Lane> sources, std::vector<Lane> targets) {
        // An empty list is how copyLanes() reports a missing connection; one side without lanes is
        // enough to refuse the job.
        if (sources.empty() || targets.empty())
            return QtFuture::makeReadyFuture(Outcome<void>(ServiceError::notConnected()));
        return CopyJob::start(std::move(sources), std::move(targets), sameServer, plan, progress,
                              cancel, partials);
    };
    // Lanes are requested once and serve as both source and target, rather than asking the same
    // service twice for one job.
    if (sameServer)
        return copyLanes()
            .then(QtFuture::Launch::Sync,
                  [run](std::vector<Lane> lanes) { return run(lanes, lanes); })
            .unwrap();
    // Each side's lanes from its own service: every request of either connection then goes out
    // on that connection's thread.
    return copyLanes()
        .then(QtFuture::Launch::Sync,
              [receiver, run](std::vector<Lane> sources) {
                  // The target's lanes are requested once the source's have arrived. Each level
                  // returns a future inside a future, hence one unwrap here and one outside.
                  return receiver->copyLanes()
                      .then(QtFuture::Launch::Sync,
                            [run, sources](std::vector<Lane> targets) {
                                return run(sources, targets);
                            })
                      .unwrap();
              })
        .unwrap();
}
