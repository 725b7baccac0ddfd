#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The patterns of a pair that leave entries out of it, on both sides. "*.tmp" and "Thumbs.db"
// match a name in any folder; a pattern ending in "/" matches folders only (".git/",
// "node_modules/"); a pattern with a "/" before its end matches a path from the pair's folder
// ("build/out/", "docs/*.pdf"; a leading "/" changes nothing). "*" and "?" never match "/";
// every other character stands for itself. Case counts. Blanks around a pattern are dropped.
class SyncExclusions final
{
public:
    SyncExclusions() = default;
    explicit SyncExclusions(const QStringList &patterns);

    // `path` from the pair's folder ("css/site.css"); what is inside an excluded folder is
    // never looked at, so only the entry's own path is tested.
    bool excludes(const QString &path, bool folder) const;
    const QStringList &patterns() const { return m_patterns; }
    // The patterns that mean nothing (empty, only "/", an empty or "." or ".." step of a path,
    // which no entry has), to say so in the dialog.
    static QStringList invalid(const QStringList &patterns);

private:
    struct Rule
    {
        QString glob;
        bool foldersOnly = false;
        bool wholePath = false;
    };

    QStringList m_patterns;
    QList<Rule> m_rules;
};
