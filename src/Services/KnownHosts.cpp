#include "KnownHosts.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <optional>

namespace {

// OpenSSH's patterns: "*" any run of characters, "?" any one; host names in any case. A "*"
// of the pattern is always a wildcard, also where the name holds a "*" too: taken there as
// the character, it would leave no run to retry and lines would miss names OpenSSH matches
// (and a "!" pattern that misses lets the line match).
bool globMatches(QStringView pattern, QStringView text)
{
    qsizetype p = 0, t = 0, star = -1, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == u'*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() &&
                   (pattern[p] == u'?' || pattern[p].toLower() == text[t].toLower())) {
            ++p;
            ++t;
        } else if (star >= 0) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

// "|1|salt|hash": the name's HMAC-SHA1 keyed with the salt, both in base64.
bool hashedMatches(QStringView entry, const QString &name)
{
    // The leading bar makes an empty first part, hence four parts: "", "1", salt and hash.
    const QList<QStringView> parts = entry.split(u'|');
    if (parts.size() != 4 || parts[1] != u"1")
        return false;
    const QByteArray salt = QByteArray::fromBase64(parts[2].toLatin1());
    const QByteArray hash = QByteArray::fromBase64(parts[3].toLatin1());
    return !salt.isEmpty() &&
           QMessageAuthenticationCode::hash(name.toUtf8(), salt, QCryptographicHash::Sha1) == hash;
}

// A line's host field: a match unless one of its "!" patterns matches too.
bool hostsMatch(QStringView field, const QString &name)
{
    // A hashed field holds one name and is tested whole, without commas, patterns or negations.
    if (field.startsWith(u'|'))
        return hashedMatches(field, name);
    bool matched = false;
    for (QStringView pattern : field.split(u',')) {
        const bool negated = pattern.startsWith(u'!');
        if (negated)
            pattern = pattern.mid(1);
        if (!globMatches(pattern, name))
            continue;
        // A negation decides at once, wherever it stands: "*.lan,!db.lan" and "!db.lan,*.lan" both
        // reject db.lan. A field with nothing but negations matches no host.
        if (negated)
            return false;
        matched = true;
    }
    return matched;
}

struct Line
{
    QString marker; // "@revoked", "@cert-authority", or empty
    QString type;
    QString key; // base64
};

// The line's marker, type and key when it names `name`.
std::optional<Line> lineFor(const QByteArray &raw, const QString &name)
{
    // simplified() turns tabs and runs of blanks into one space and trims the ends, a trailing
    // carriage return included, so a split at single spaces gives clean fields.
    const QString text = QString::fromUtf8(raw).simplified();
    if (text.isEmpty() || text.startsWith(u'#'))
        return std::nullopt;
    QStringList fields = text.split(u' ');
    Line line;
    if (fields.first().startsWith(u'@'))
        line.marker = fields.takeFirst();
    // With the marker taken off, the host field is first on marked and plain lines alike. Host,
    // type and key are required; whatever follows is ignored.
    if (fields.size() < 3 || !hostsMatch(fields[0], name))
        return std::nullopt;
    line.type = fields[1];
    line.key = fields[2];
    return line;
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

QString KnownHosts::lineName(const QString &host, quint16 port)
{
    // Lookups must use this form: on port 2222 a line for plain "host" does not match, one for
    // "[host]:2222" does.
    return port == 22 ? host : QStringLiteral("[%1]:%2").arg(host).arg(port);
}

KnownHosts::Finding KnownHosts::checkText(const QByteArray &text, const QString &file,
                                          const QString &host, quint16 port, const Key &key)
{
    const QString name = lineName(host, port);
    Finding found;
    for (const QByteArray &raw : text.split('\n')) {
        const std::optional<Line> line = lineFor(raw, name);
        // Host certificates are not checked: an authority's line says nothing of a plain key.
        if (!line || (!line->marker.isEmpty() && line->marker != u"@revoked"))
            continue;
        // Compares decoded bytes, since `key.blob` is in wire form while the line holds base64.
        const bool sameKey =
            line->type == key.type && QByteArray::fromBase64(line->key.toLatin1()) == key.blob;
        if (line->marker == u"@revoked") {
            // Returns at once because nothing found later can outweigh a revocation. The loop does
            // not stop at a known key for the same reason: a revoking line may still follow.
            if (sameKey)
                return {Verdict::revoked, file};
            continue;
        }
        // The verdict only moves up. For an ed25519 key, an RSA line gives otherTypes, a different
        // ed25519 line then raises it to changed, and a line with the key itself to known; a later
        // different key leaves it known.
        if (sameKey)
            found = {Verdict::known, file};
        else if (line->type == key.type && found.verdict != Verdict::known)
            found = {Verdict::changed, file};
        else if (found.verdict == Verdict::unknown)
            found = {Verdict::otherTypes, file};
    }
    return found;
}

KnownHosts::Texts KnownHosts::read(const QStringList &files)
{
    Texts texts;
    for (const QString &path : files)
        texts.append({path, contents(path)});
    return texts;
}

QStringList KnownHosts::typesFor(const Texts &files, const QString &host, quint16 port)
{
    const QString name = lineName(host, port);
    QStringList types;
    for (const auto &[path, text] : files)
        for (const QByteArray &raw : text.split('\n'))
            if (const std::optional<Line> line = lineFor(raw, name);
                line && line->marker.isEmpty() && !types.contains(line->type))
                types << line->type;
    return types;
}

KnownHosts::Finding KnownHosts::check(const Texts &files, const QString &host, quint16 port,
                                      const Key &key)
{
    // As OpenSSH: a revoked key is refused whatever else is known; the key itself anywhere
    // makes it known; else another key of its type anywhere makes it changed.
    Finding result;
    // Follows the strength of the verdicts, not their order in the enum, where otherTypes comes
    // after changed.
    const auto rank = [](Verdict verdict) {
        switch (verdict) {
        case Verdict::revoked:
            return 4;
        case Verdict::known:
            return 3;
        case Verdict::changed:
            return 2;
        case Verdict::otherTypes:
            return 1;
        case Verdict::unknown:
            break;
        }
        return 0;
    };
    // Only a strictly higher rank replaces the result, so among equal verdicts the first file in
    // the list is the one named.
    for (const auto &[path, text] : files) {
        const Finding found = checkText(text, path, host, port, key);
        if (rank(found.verdict) > rank(result.verdict))
            result = found;
    }
    return result;
}

QStringList KnownHosts::defaultUserFiles()
{
    const QString ssh = QDir::homePath() + QStringLiteral("/.ssh/");
    return {ssh + QStringLiteral("known_hosts"), ssh + QStringLiteral("known_hosts2")};
}

QStringList KnownHosts::systemFiles()
{
    return {QStringLiteral("/etc/ssh/ssh_known_hosts"),
            QStringLiteral("/etc/ssh/ssh_known_hosts2")};
}
