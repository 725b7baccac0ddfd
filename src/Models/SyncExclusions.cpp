/*
 * Decides whether an entry is left out of a synchronization. The constructor turns each usable
 * pattern into a rule once, and `excludes` then tries the rules in order until one matches.
 * Patterns that mean nothing give no rule, and `invalid` finds them with the same test.
 */
#include "SyncExclusions.h"

namespace {

bool meaningless(const QString &pattern)
{
    QString body = pattern.trimmed();
    if (body.startsWith(u'/'))
        body.remove(0, 1);
    if (body.endsWith(u'/'))
        body.chop(1);
    if (body.isEmpty())
        return true;
    for (const QStringView step : QStringView(body).split(u'/'))
        if (step.isEmpty() || step == u"." || step == u"..")
            return true;
    return false;
}

// "*" any run of characters other than "/", "?" one of them. The last "*" seen is where a
// mismatch starts over, one character further each time: no pattern takes more than
// length × length steps, and the usual ones ("*.tmp") one pass.
bool matches(QStringView glob, QStringView text)
{
    // With "*.tmp" and "a.tmp.tmp", the first ".tmp" matches but text is left over, so the star
    // takes one more character at a time until the last ".tmp" ends the text.
    qsizetype g = 0;
    qsizetype t = 0;
    qsizetype star = -1;
    qsizetype resume = 0;
    while (t < text.size()) {
        if (g < glob.size() && glob.at(g) == u'*') {
            star = g++;
            resume = t;
        } else if (g < glob.size() &&
                   (glob.at(g) == u'?' ? text.at(t) != u'/' : glob.at(g) == text.at(t))) {
            ++g;
            ++t;
        } else if (star >= 0 && text.at(resume) != u'/') {
            g = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    // The text is used up; trailing stars may still match nothing.
    while (g < glob.size() && glob.at(g) == u'*')
        ++g;
    return g == glob.size();
}

} // namespace

SyncExclusions::SyncExclusions(const QStringList &patterns) : m_patterns(patterns)
{
    for (const QString &pattern : patterns) {
        if (meaningless(pattern))
            continue;
        Rule rule;
        rule.glob = pattern.trimmed();
        if (rule.glob.endsWith(u'/')) {
            rule.foldersOnly = true;
            rule.glob.chop(1);
        }
        if (rule.glob.startsWith(u'/')) {
            rule.wholePath = true;
            rule.glob.remove(0, 1);
        }
        // Tested after the end slash is gone: ".git/" stays a name rule, "build/out/" becomes a
        // path rule.
        if (rule.glob.contains(u'/'))
            rule.wholePath = true;
        m_rules << rule;
    }
}

bool SyncExclusions::excludes(const QString &path, bool folder) const
{
    // Without a "/", `lastIndexOf` gives -1 and the name starts at 0, the whole path.
    const QStringView name = QStringView(path).mid(path.lastIndexOf(u'/') + 1);
    for (const Rule &rule : m_rules) {
        if (rule.foldersOnly && !folder)
            continue;
        if (matches(rule.glob, rule.wholePath ? QStringView(path) : name))
            return true;
    }
    return false;
}

QStringList SyncExclusions::invalid(const QStringList &patterns)
{
    QStringList found;
    for (const QString &pattern : patterns)
        if (meaningless(pattern))
            found << pattern;
    return found;
}
