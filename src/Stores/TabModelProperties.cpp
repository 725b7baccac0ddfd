#include "Remote/SFTPService.h"
#include "TabModel.h"

// "Propiedades": what the server says of the selected entries, the size of folders, and
// changes of permissions.

QFuture<Outcome<QList<EntryProperties>>> TabModel::describeEntries(const QList<RemoteItem> &entries)
{
    return m_deps.service.describe(entries);
}

QFuture<Outcome<FolderSize>> TabModel::measureEntries(const QList<RemoteItem> &entries,
                                                      std::shared_ptr<const TransferCancel> cancel)
{
    return m_deps.service.measure(entries, std::move(cancel));
}

QFuture<Outcome<PermissionReport>>
TabModel::applyPermissions(const QList<RemoteItem> &entries, const PermissionChange &change,
                           std::shared_ptr<const TransferCancel> cancel,
                           std::function<void(quint64 entries)> progress)
{
    // The job tells from the connection's thread; the caller hears it on this one.
    std::function<void(quint64)> told;
    if (progress)
        told = [apply = onModelThread(), progress = std::move(progress)](quint64 seen) {
            apply([progress, seen](TabModel &) { progress(seen); });
        };
    return m_deps.service.applyPermissions(entries, change, std::move(cancel), std::move(told))
        .then(this, [this](const Outcome<PermissionReport> &report) {
            // What changed is relisted whatever the server refused.
            if (m_connectionState.isConnected())
                load(m_currentPath, false);
            return report;
        });
}
