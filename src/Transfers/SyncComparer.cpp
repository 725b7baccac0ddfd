#include "SyncComparer.h"

#include "Models/RemoteName.h"
#include "SyncRules.h"

#include <QSet>
#include <algorithm>
#include <vector>

namespace SyncComparer {

namespace {

using Kind = SyncAction::Kind;

// Longer names a Linux file system does not take (NAME_MAX, in bytes).
constexpr qsizetype longestLocalName = 255;

// A path and what each side holds there.
struct Item
{
    QString path;
    const SyncEntry *local = nullptr;
    const SyncEntry *remote = nullptr;
    bool localUnreadable = false;
    bool remoteUnreadable = false;
};

struct Decision
{
    enum class What {
        none,       // nothing to do, the snapshot kept as it is
        equal,      // the same on both sides: recorded
        skipped,    // `reason` says why; nothing below it is touched either
        suppressed, // below a skipped entry or a conflict of a folder
        row
    };
    What what = What::none;
    Kind kind = Kind::upload;
    QString reason;
    bool collapsed = false; // inside a folder that is deleted as a whole

    static Decision of(What what, Kind kind = Kind::upload, QString reason = {})
    {
        Decision made;
        made.what = what;
        made.kind = kind;
        made.reason = std::move(reason);
        return made;
    }
};

// A folder of the walk, open while its contents come.
struct Frame
{
    QString prefix; // its path and "/"
    qsizetype item = 0;
    // One-sided folder whose deletion, or absence of a row, waits for what it holds.
    bool pending = false;
    // On one side only without a snapshot entry: nothing below it was in step before.
    bool fresh = false;
    bool allDeleted = true;
    bool holdsCopies = false;
};

// "a" < "a/b" < "a-b": "/" before every other character, so a folder's contents follow it at
// once and a folder comes before what it holds.
bool treeLess(const Item &a, const Item &b)
{
    const QString &x = a.path;
    const QString &y = b.path;
    const qsizetype n = std::min(x.size(), y.size());
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = x.at(i);
        const QChar d = y.at(i);
        if (c == d)
            continue;
        if (c == u'/')
            return true;
        if (d == u'/')
            return false;
        return c < d;
    }
    return x.size() < y.size();
}

QString parentOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? QString() : path.left(slash);
}

// Names within one folder that one side would take for the other's.
QString foldedKey(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return path.left(slash + 1) + path.mid(slash + 1).toCaseFolded();
}

Decision decisionOf(const SyncRules::Verdict &verdict)
{
    switch (verdict.what) {
    case SyncRules::Verdict::What::none:
        return Decision::of(Decision::What::none);
    case SyncRules::Verdict::What::equal:
        return Decision::of(Decision::What::equal);
    case SyncRules::Verdict::What::row:
        break;
    }
    return Decision::of(Decision::What::row, verdict.kind, verdict.reason);
}

bool isFolder(const SyncEntry *entry)
{
    return entry && entry->kind == SyncEntry::Kind::folder;
}

bool isOdd(const SyncEntry *entry, SyncEntry::Kind kind)
{
    return entry && entry->kind == kind;
}

class Walk
{
public:
    Walk(const SyncPair &pair, const SyncSnapshot &snapshot, const Digests &digests)
        : m_pair(pair), m_snapshot(snapshot), m_digests(digests)
    {}

    SyncPlan run(const SyncTree &local, const SyncTree &remote);

private:
    void collect(const SyncTree &local, const SyncTree &remote);
    void popTo(const QString &path);
    void finish(Frame &frame);
    void report(bool deleted, bool copiesOrConflicts);
    Decision decide(const Item &item, bool &suppress, bool &pending, bool &fresh);
    const SyncSnapshot::Entry *snapshotOf(const QString &path, bool folder) const;
    QString unholdable(const Item &item) const;
    void record(const Item &item);

    const SyncPair &m_pair;
    const SyncSnapshot &m_snapshot;
    const Digests &m_digests;
    std::vector<Item> m_items;
    QHash<QString, qsizetype> m_index; // every path of either side (before the sort)
    std::vector<Decision> m_decisions;
    std::vector<Frame> m_frames;
    QSet<QString> m_localOnlyFolds;
    QSet<QString> m_remoteOnlyFolds;
    QSet<QString> m_untouched; // skipped paths: their snapshot entries below stay
    SyncPlan m_plan;
};

void Walk::collect(const SyncTree &local, const SyncTree &remote)
{
    QHash<QString, qsizetype> &index = m_index;
    index.reserve(local.entries.size() + remote.entries.size());
    m_items.reserve(std::size_t(std::max(local.entries.size(), remote.entries.size())));
    const auto itemAt = [&](const QString &path) -> Item & {
        auto found = index.constFind(path);
        if (found == index.cend()) {
            found = index.insert(path, qsizetype(m_items.size()));
            Item item;
            item.path = path;
            m_items.push_back(item);
        }
        return m_items[std::size_t(*found)];
    };
    for (const SyncEntry &entry : local.entries)
        itemAt(entry.path).local = &entry;
    for (const SyncEntry &entry : remote.entries)
        itemAt(entry.path).remote = &entry;
    for (const QString &path : local.unreadable)
        itemAt(path).localUnreadable = true;
    for (const QString &path : remote.unreadable)
        itemAt(path).remoteUnreadable = true;
    std::sort(m_items.begin(), m_items.end(), treeLess);
    for (const Item &item : m_items) {
        if (item.local && !item.remote)
            m_localOnlyFolds.insert(foldedKey(item.path));
        else if (item.remote && !item.local)
            m_remoteOnlyFolds.insert(foldedKey(item.path));
    }
}

const SyncSnapshot::Entry *Walk::snapshotOf(const QString &path, bool folder) const
{
    const auto found = m_snapshot.entries.constFind(path);
    if (found == m_snapshot.entries.cend() || found->folder != folder)
        return nullptr;
    return &*found;
}

QString Walk::unholdable(const Item &item) const
{
    if (item.local || !item.remote)
        return {};
    const QString name = item.path.mid(item.path.lastIndexOf(u'/') + 1);
    if (RemoteName::hasRawBytes(name))
        return QStringLiteral("el nombre no es UTF-8 válido y este disco no lo puede guardar");
    if (name.toUtf8().size() > longestLocalName)
        return QStringLiteral("el nombre es demasiado largo para este disco");
    return {};
}

Decision Walk::decide(const Item &item, bool &suppress, bool &pending, bool &fresh)
{
    const auto skip = [&](const QString &reason) {
        suppress = true;
        return Decision::of(Decision::What::skipped, Kind::upload, reason);
    };
    const auto conflict = [&](const QString &reason) {
        suppress = true;
        return Decision::of(Decision::What::row, Kind::conflict, reason);
    };
    if (item.localUnreadable && item.remoteUnreadable)
        return skip(QStringLiteral("no se pudo leer la carpeta en ninguno de los dos lados"));
    if (item.localUnreadable)
        return skip(QStringLiteral("no se pudo leer la carpeta aquí"));
    if (item.remoteUnreadable)
        return skip(QStringLiteral("no se pudo leer la carpeta en el servidor"));
    if (isOdd(item.local, SyncEntry::Kind::link) || isOdd(item.remote, SyncEntry::Kind::link))
        return skip(QStringLiteral("es un enlace"));
    if (isOdd(item.local, SyncEntry::Kind::other) || isOdd(item.remote, SyncEntry::Kind::other))
        return skip(QStringLiteral("no es un archivo ni una carpeta"));
    if (const QString reason = unholdable(item); !reason.isEmpty())
        return skip(reason);
    if (item.local && item.remote) {
        if (isFolder(item.local) != isFolder(item.remote))
            return conflict(QStringLiteral("Un archivo y una carpeta con el mismo nombre"));
        if (isFolder(item.local))
            return Decision::of(Decision::What::equal);
        const auto digests = m_digests.constFind(item.path);
        return decisionOf(SyncRules::bothFiles(m_pair, *item.local, *item.remote,
                                               snapshotOf(item.path, false),
                                               digests == m_digests.cend() ? nullptr : &*digests));
    }
    const QSet<QString> &otherSide = item.local ? m_remoteOnlyFolds : m_localOnlyFolds;
    if (otherSide.contains(foldedKey(item.path)))
        return conflict(QStringLiteral("Los nombres solo difieren en mayúsculas"));
    const bool inFresh = !m_frames.empty() && m_frames.back().fresh;
    const SyncEntry &entry = item.local ? *item.local : *item.remote;
    const bool folder = isFolder(&entry);
    fresh = folder && (inFresh || !snapshotOf(item.path, true));
    const SyncRules::Verdict verdict = SyncRules::oneSided(
        m_pair, entry, item.local != nullptr, inFresh ? nullptr : snapshotOf(item.path, folder));
    // A folder that is not copied waits for what it holds before it is deleted, or not.
    pending = folder && !(verdict.what == SyncRules::Verdict::What::row &&
                          (verdict.kind == Kind::upload || verdict.kind == Kind::download));
    return decisionOf(verdict);
}

// What a folder's contents tell the folder that waits for them.
void Walk::report(bool deleted, bool copiesOrConflicts)
{
    if (m_frames.empty())
        return;
    Frame &parent = m_frames.back();
    parent.allDeleted = parent.allDeleted && deleted;
    parent.holdsCopies = parent.holdsCopies || copiesOrConflicts;
}

void Walk::finish(Frame &frame)
{
    Decision &decision = m_decisions[std::size_t(frame.item)];
    if (frame.pending) {
        const Item &item = m_items[std::size_t(frame.item)];
        const bool deleting =
            decision.what == Decision::What::row &&
            (decision.kind == Kind::deleteLocal || decision.kind == Kind::deleteRemote);
        if (deleting && frame.allDeleted) {
            // Deleting the folder deletes what it holds: one row.
            for (std::size_t i = std::size_t(frame.item) + 1;
                 i < m_items.size() && m_items[i].path.startsWith(frame.prefix); ++i)
                m_decisions[i].collapsed = true;
        } else if (frame.holdsCopies && m_pair.direction == SyncDirection::both) {
            // Something inside goes over or waits for the user: the folder goes over to hold it.
            decision =
                Decision::of(Decision::What::row, item.local ? Kind::upload : Kind::download);
        } else if (deleting) {
            // What it holds that may not go keeps it; the rest goes one by one.
            decision = Decision::of(Decision::What::none);
        }
    }
    const bool deleted =
        decision.what == Decision::What::row &&
        (decision.kind == Kind::deleteLocal || decision.kind == Kind::deleteRemote);
    const bool copies = decision.what == Decision::What::row && !deleted;
    const bool holds = frame.holdsCopies;
    m_frames.pop_back();
    report(deleted, copies || holds);
}

void Walk::popTo(const QString &path)
{
    while (!m_frames.empty() && !path.startsWith(m_frames.back().prefix))
        finish(m_frames.back());
}

void Walk::record(const Item &item)
{
    ++m_plan.equal;
    const bool folder = isFolder(item.local);
    SyncSnapshot::Entry entry;
    entry.folder = folder;
    // A folder's times and sizes move with its contents and mean nothing for the next run.
    if (!folder) {
        entry.local = SyncRules::sideOf(*item.local, true);
        entry.remote = SyncRules::sideOf(*item.remote, false);
    }
    // Most entries are in step as they were: the snapshot is only copied where one is not.
    const auto found = m_plan.snapshot.entries.constFind(item.path);
    if (found == m_plan.snapshot.entries.cend() || !(*found == entry))
        m_plan.snapshot.entries.insert(item.path, entry);
}

SyncPlan Walk::run(const SyncTree &local, const SyncTree &remote)
{
    m_plan.pair = m_pair;
    m_plan.snapshot = m_snapshot;
    // Nothing is known of either tree: nothing is copied, deleted or forgotten.
    if (local.unreadable.contains(QString()))
        m_plan.skipped << m_pair.localFolder + QStringLiteral(": no se pudo leer la carpeta");
    if (remote.unreadable.contains(QString()))
        m_plan.skipped << m_pair.remoteFolder + QStringLiteral(": no se pudo leer la carpeta");
    if (!m_plan.skipped.isEmpty())
        return m_plan;
    collect(local, remote);
    m_decisions.resize(m_items.size());
    QString suppressed; // the prefix below a skipped entry or a folder in conflict
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        const Item &item = m_items[i];
        if (!suppressed.isEmpty() && item.path.startsWith(suppressed)) {
            m_decisions[i].what = Decision::What::suppressed;
            continue;
        }
        suppressed.clear();
        popTo(item.path);
        bool suppress = false;
        bool pending = false;
        bool fresh = false;
        m_decisions[i] = decide(item, suppress, pending, fresh);
        const Decision &decision = m_decisions[i];
        if (decision.what == Decision::What::skipped)
            m_untouched.insert(item.path);
        if (suppress) {
            suppressed = item.path + u'/';
            report(false, decision.what == Decision::What::row);
        } else if (isFolder(item.local) || isFolder(item.remote)) {
            Frame frame;
            frame.prefix = item.path + u'/';
            frame.item = qsizetype(i);
            frame.pending = pending;
            frame.fresh = fresh || (!m_frames.empty() && m_frames.back().fresh);
            m_frames.push_back(frame);
        } else {
            const bool row = decision.what == Decision::What::row;
            const bool deleted =
                row && (decision.kind == Kind::deleteLocal || decision.kind == Kind::deleteRemote);
            report(deleted, row && !deleted);
        }
    }
    while (!m_frames.empty())
        finish(m_frames.back());

    for (std::size_t i = 0; i < m_items.size(); ++i) {
        const Item &item = m_items[i];
        const Decision &decision = m_decisions[i];
        switch (decision.what) {
        case Decision::What::equal:
            record(item);
            break;
        case Decision::What::skipped:
            m_plan.skipped << RemoteName::displayed(item.path) + QStringLiteral(": ") +
                                  decision.reason;
            break;
        case Decision::What::row:
            if (!decision.collapsed) {
                SyncAction action;
                action.kind = decision.kind;
                action.path = item.path;
                action.folder = item.local ? isFolder(item.local) : isFolder(item.remote);
                if (item.local)
                    action.local = *item.local;
                if (item.remote)
                    action.remote = *item.remote;
                action.reason = decision.reason;
                m_plan.actions << action;
            }
            break;
        case Decision::What::none:
        case Decision::What::suppressed:
            break;
        }
    }
    for (const QString &name : local.unjoinable)
        m_plan.skipped << name + QStringLiteral(": el nombre no se puede usar en una ruta");
    for (const QString &name : remote.unjoinable)
        m_plan.skipped << RemoteName::displayed(name) +
                              QStringLiteral(": el nombre no se puede usar en una ruta");

    // Entries gone from both sides leave the snapshot, but not what lies below a folder that
    // could not be read or was skipped: nothing is known of it now.
    QStringList gone;
    for (auto it = m_snapshot.entries.cbegin(); it != m_snapshot.entries.cend(); ++it) {
        bool keep = m_index.contains(it.key());
        for (QString folder = parentOf(it.key()); !keep && !folder.isEmpty();
             folder = parentOf(folder))
            keep = m_untouched.contains(folder);
        if (!keep)
            gone << it.key();
    }
    for (const QString &path : std::as_const(gone))
        m_plan.snapshot.entries.remove(path);
    return m_plan;
}

} // namespace

QStringList needsContents(const SyncPair &pair, const SyncTree &local, const SyncTree &remote,
                          const SyncSnapshot &snapshot)
{
    if (pair.comparison != SyncComparison::contents)
        return {};
    QHash<QString, const SyncEntry *> remoteFiles;
    remoteFiles.reserve(remote.entries.size());
    for (const SyncEntry &entry : remote.entries)
        if (entry.kind == SyncEntry::Kind::file)
            remoteFiles.insert(entry.path, &entry);
    QStringList paths;
    for (const SyncEntry &entry : local.entries) {
        if (entry.kind != SyncEntry::Kind::file || !entry.size)
            continue;
        const SyncEntry *other = remoteFiles.value(entry.path);
        if (!other || other->size != entry.size)
            continue;
        const auto before = snapshot.entries.constFind(entry.path);
        const bool settled = before != snapshot.entries.cend() && !before->folder &&
                             before->local == SyncRules::sideOf(entry, true) &&
                             before->remote == SyncRules::sideOf(*other, false);
        if (!settled)
            paths << entry.path;
    }
    return paths;
}

SyncPlan compare(const SyncPair &pair, const SyncTree &local, const SyncTree &remote,
                 const SyncSnapshot &snapshot, const Digests &digests)
{
    return Walk(pair, snapshot, digests).run(local, remote);
}

} // namespace SyncComparer
