/*
 * Turns OpenSSH configuration text into a tree of lines that forHost() later walks for one host.
 * read() passes the file to parse(), and lines() cuts each line into keyword and arguments, lets
 * check() look for mistakes, and for an Include goes through include() back into lines() for the
 * files found. No host is known at this stage, so Host and Match lines are only stored, not
 * judged. Mistakes gather in m_problems and the paths looked at in m_seen, which changedOnDisk()
 * compares with the disk. expand() and expandCommand() stand apart: they fill in the tokens of one
 * string and use no stored state.
 */
#include "SshConfig.h"

#include "JumpHost.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <glob.h>

namespace {

// OpenSSH follows Include this deep and refuses deeper: a file that includes itself ends there.
constexpr int includeDepth = 16;

// A configuration is small; anything huge is not one.
constexpr qint64 largestFile = 1024 * 1024;

// Counting the carriage return as a blank lets a file with CRLF line ends read like one with LF.
bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f';
}

// The arguments as OpenSSH's argv_split() cuts them: at blanks outside quotes (single or
// double), a backslash taking the quote, backslash or blank after it; a word that starts with
// "#" begins a comment ("User ana  # work account"), a "#" inside a word does not.
std::optional<QStringList> splitArguments(QStringView text)
{
    // An empty list means only blanks or a comment; an absent one means a quote was left open.
    QStringList result;
    qsizetype i = 0;
    while (i < text.size()) {
        if (text.at(i) == u' ' || text.at(i) == u'\t') {
            ++i;
            continue;
        }
        // Tested only where a word begins, and before quotes are taken away, so a quoted "#work"
        // is still an argument.
        if (text.at(i) == u'#')
            break;
        QString word;
        QChar quote;
        for (; i < text.size(); ++i) {
            const QChar c = text.at(i);
            if (c == u'\\' && i + 1 < text.size()) {
                const QChar next = text.at(i + 1);
                if (next == u'\'' || next == u'"' || next == u'\\' ||
                    (quote.isNull() && next == u' ')) {
                    word += next;
                    ++i;
                } else {
                    word += c;
                }
            } else if (quote.isNull() && (c == u' ' || c == u'\t')) {
                // Leaves i on the blank, which the outer loop then skips.
                break;
            } else if (quote.isNull() && (c == u'"' || c == u'\'')) {
                // A quote may open in the middle of a word and does not end it: a"b c"d gives "ab
                // cd". The other kind of quote inside it is an ordinary character.
                quote = c;
            } else if (!quote.isNull() && c == quote) {
                quote = QChar();
            } else {
                word += c;
            }
        }
        if (!quote.isNull())
            return std::nullopt;
        result << word;
    }
    return result;
}

// "~/.ssh/config, línea 3", as the user knows the file.
QString where(const QString &file, int number)
{
    // The slash belongs to the comparison: without it the home /home/ana would also shorten
    // /home/ana2/config.
    QString shown = file;
    if (shown.startsWith(SshTokens::homeFolder() + u'/'))
        shown = u'~' + shown.mid(SshTokens::homeFolder().size());
    return QStringLiteral("%1, línea %2").arg(shown).arg(number);
}

// The characters glob() treats as wildcards with the flags include() gives it; braces are plain
// text there.
bool hasGlob(const QString &text)
{
    return text.contains(u'*') || text.contains(u'?') || text.contains(u'[');
}

} // namespace

QString SshConfig::localUser()
{
    return SshTokens::localUser();
}

QString SshConfig::defaultPath()
{
    return QDir::homePath() + QStringLiteral("/.ssh/config");
}

SshConfig SshConfig::parse(const QByteArray &text, const QString &fileName)
{
    SshConfig config;
    // Called on the new object because lines() also fills its m_problems and m_seen.
    config.m_lines = config.lines(text, fileName, 0);
    return config;
}

SshConfig SshConfig::read(const QString &path)
{
    // A file that cannot be opened gives an empty configuration and no problem. Of a longer file
    // only the first largestFile bytes are read.
    QFile file(path);
    SshConfig config;
    if (file.open(QIODevice::ReadOnly))
        config = parse(file.read(largestFile), path);
    // Must follow the assignment from parse(), which replaces the whole object and would drop the
    // entry. It is done for a missing file too, so that changedOnDisk() notices when one is
    // created.
    config.remember(path);
    return config;
}

std::vector<SshConfig::Line> SshConfig::lines(const QByteArray &text, const QString &file,
                                              int depth)
{
    std::vector<Line> result;
    int number = 0;
    for (const QByteArray &raw : text.split('\n')) {
        // Counted before anything is skipped, so that blank and comment lines keep the numbers in
        // messages right.
        ++number;
        QString whole = QString::fromUtf8(raw);
        while (!whole.isEmpty() && isBlank(whole.back()))
            whole.chop(1);
        // A view into whole, which must not change from here on; that is why the end is trimmed
        // first.
        QStringView rest = whole;
        while (!rest.isEmpty() && isBlank(rest.front()))
            rest = rest.mid(1);
        if (rest.isEmpty() || rest.front() == u'#')
            continue;
        // The keyword ends at a blank or an "="; one "=" with blanks around it may stand
        // between keyword and value ("HostName = 10.0.0.7").
        qsizetype end = 0;
        while (end < rest.size() && !isBlank(rest.at(end)) && rest.at(end) != u'=')
            ++end;
        Line line;
        line.file = file;
        line.number = number;
        line.keyword = rest.left(end).toString().toLower();
        rest = rest.mid(end);
        while (!rest.isEmpty() && (isBlank(rest.front()) || rest.front() == u'='))
            rest = rest.mid(1);
        // Kept beside the arguments because ProxyCommand, ProxyJump and Match need the text with
        // its quotes and "#" still in it.
        line.rest = rest.toString();
        // Done for every keyword, so a line with an open quote is reported and left out even where
        // only its rest would be used.
        const std::optional<QStringList> arguments = splitArguments(rest);
        if (!arguments) {
            m_problems << where(file, number) + QStringLiteral(": unas comillas no se cierran.");
            continue;
        }
        line.arguments = *arguments;
        // Only notes a problem; the line is stored all the same.
        check(line);
        // Read whatever block the line stands in, as that block can only be judged once a host is
        // known; Pass::run() decides then whether the included lines count.
        if (line.keyword == u"include")
            line.included = include(line, depth + 1);
        result.push_back(std::move(line));
    }
    return result;
}

// What OpenSSH refuses whatever host the line is read for.
void SshConfig::check(const Line &line)
{
    // Adds to m_problems in reading order; forHost() reports the first of them.
    const auto refuse = [&](const QString &why) {
        m_problems << where(line.file, line.number) + QStringLiteral(": ") + why;
    };
    if (line.keyword == u"port") {
        if (line.arguments.size() != 1 || !JumpHost::parsePort(line.arguments.first()))
            refuse(QStringLiteral("el puerto «%1» no es válido: debe estar entre 1 y 65535.")
                       .arg(line.arguments.join(u' ')));
    } else if (line.keyword == u"proxyjump") {
        // Cut at the first "#" from the raw text, the same way Pass::apply() takes the value, so
        // that what is checked is what is used. "none" is accepted without parsing, an empty value
        // is refused.
        QString value = line.rest.section(u'#', 0, 0).trimmed();
        QString wrong;
        if (value.compare(u"none", Qt::CaseInsensitive) != 0 &&
            (value.isEmpty() || !JumpHost::parseList(value, &wrong)))
            refuse(QStringLiteral("«%1» no es un servidor intermedio válido (ProxyJump): "
                                  "escríbelo como usuario@servidor:puerto, con un puerto entre "
                                  "1 y 65535.")
                       .arg(wrong.isEmpty() ? value : wrong));
    }
}

std::vector<std::vector<SshConfig::Line>> SshConfig::include(const Line &line, int depth)
{
    std::vector<std::vector<Line>> files;
    // The top file has depth 0, so files down to depth 16 are read and an Include inside one of
    // those arrives here with 17. This also ends a file that includes itself.
    if (depth > includeDepth) {
        m_problems << where(line.file, line.number) +
                          QStringLiteral(": demasiados Include unos dentro de otros.");
        return files;
    }
    for (const QString &argument : line.arguments) {
        const QString pattern = argument.startsWith(u'~') || argument.startsWith(u'/')
                                    ? argument
                                    : QStringLiteral("~/.ssh/") + argument;
        // Expanded before remember(), since QFileInfo takes "~" as an ordinary name.
        const QString expanded = SshTokens::tildeExpanded(pattern);
        // A name that does not exist yet, or a folder a glob looks in, may appear later.
        if (!hasGlob(expanded))
            remember(expanded);
        else if (const QString folder = QFileInfo(expanded).path(); !hasGlob(folder))
            remember(folder);
        // Zeroed so that globfree() has a valid structure to work on even when glob() finds
        // nothing, which is no problem here: the Include then adds no files.
        glob_t found{};
        // In name order, as glob(3) gives them.
        if (::glob(QFile::encodeName(expanded).constData(), GLOB_TILDE, nullptr, &found) == 0) {
            for (size_t i = 0; i < found.gl_pathc; ++i) {
                const QString path = QFile::decodeName(found.gl_pathv[i]);
                // The folder's time changes when files come or go but not when one is edited, so
                // each file found is watched as well.
                remember(path);
                QFile file(path);
                if (file.open(QIODevice::ReadOnly))
                    files.push_back(lines(file.read(largestFile), path, depth));
            }
        }
        ::globfree(&found);
    }
    return files;
}

void SshConfig::remember(const QString &path)
{
    const QFileInfo info(path);
    // A null time stands for a missing file, so that its later appearance counts as a change.
    m_seen.append({path, info.exists() ? info.lastModified() : QDateTime()});
}

bool SshConfig::changedOnDisk() const
{
    return std::any_of(m_seen.cbegin(), m_seen.cend(), [](const auto &seen) {
        const QFileInfo info(seen.first);
        // Must work out the time just as remember() does: a file that appeared compares null with
        // a time, one that vanished a time with null.
        return (info.exists() ? info.lastModified() : QDateTime()) != seen.second;
    });
}

void SshConfig::collectRunsCommands(const std::vector<Line> &lines, bool &found)
{
    // Looks for "exec" as a word between blanks without parsing the criteria, so "Match user exec"
    // counts as well. A needless yes only means that resolving is treated as slow.
    static const QRegularExpression exec(QStringLiteral("(^|\\s)!?exec(\\s|$)"),
                                         QRegularExpression::CaseInsensitiveOption);
    for (const Line &line : lines) {
        if (line.keyword == u"match" && exec.match(line.rest).hasMatch())
            found = true;
        // found is only ever set, never cleared, so one hit at any depth is enough and the caller
        // must start with false.
        for (const std::vector<Line> &file : line.included)
            collectRunsCommands(file, found);
    }
}

bool SshConfig::runsCommands() const
{
    bool found = false;
    collectRunsCommands(m_lines, found);
    return found;
}

QList<SshConfig::Entry> SshConfig::concreteHosts() const
{
    QStringList names;
    // The lambda gets itself as an argument because it cannot name itself while its type is still
    // being deduced.
    const auto collect = [&](const auto &self, const std::vector<Line> &lines) -> void {
        for (const Line &line : lines) {
            if (line.keyword == u"host")
                for (const QString &pattern : line.arguments)
                    if (!pattern.contains(u'*') && !pattern.contains(u'?') &&
                        !pattern.startsWith(u'!') && !names.contains(pattern))
                        names << pattern;
            // Included files are walked where their Include stands, which keeps the reading order.
            // "Host web *.lan !db" adds only "web", and a name seen before is not added again.
            for (const std::vector<Line> &file : line.included)
                self(self, file);
        }
    };
    collect(collect, m_lines);
    // Each name is resolved against all the lines, so wildcard blocks contribute too, and any
    // Match exec reached runs again for each name.
    QList<Entry> entries;
    for (const QString &name : std::as_const(names))
        entries << forHost(name);
    return entries;
}

std::optional<QString> SshConfig::expandCommand(const QString &command, const QString &host,
                                                const QString &given, const QString &remoteUser,
                                                quint16 port)
{
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9._@:\\[\\]+~-]*$"));
    QString result;
    for (qsizetype i = 0; i < command.size(); ++i) {
        // A "%" at the very end has no token after it and stays as it is.
        if (command.at(i) != u'%' || i + 1 == command.size()) {
            result += command.at(i);
            continue;
        }
        // Moving past the token keeps "%%h" from being read twice: it gives "%h", not "%" and the
        // host. Inserted values are not scanned again either.
        const QChar token = command.at(++i);
        QString value;
        if (token == u'h')
            value = host;
        else if (token == u'n' || token == u'k')
            value = given;
        else if (token == u'r')
            value = remoteUser;
        else if (token == u'p')
            value = QString::number(port);
        else if (token == u'%')
            value = QStringLiteral("%");
        else
            value = u'%' + QString(token);
        if ((token == u'h' || token == u'n' || token == u'k' || token == u'r') &&
            !safe.match(value).hasMatch())
            return std::nullopt;
        result += value;
    }
    return result;
}

QString SshConfig::expand(const QString &path, const QString &host, const QString &remoteUser,
                          quint16 port)
{
    QString result;
    // The tilde goes first, so a "~" that a token brings in is left alone. With the home
    // /home/ana, "~/.ssh/%h_%p" for web and 2222 gives "/home/ana/.ssh/web_2222".
    const QString text = SshTokens::tildeExpanded(path);
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) != u'%' || i + 1 == text.size()) {
            result += text.at(i);
            continue;
        }
        const QChar token = text.at(++i);
        if (token == u'h')
            result += host;
        else if (token == u'u')
            result += localUser();
        else if (token == u'r')
            result += remoteUser;
        else if (token == u'p')
            result += QString::number(port);
        else if (token == u'd')
            result += QDir::homePath();
        else if (token == u'%')
            result += u'%';
        else
            result += u'%' + token;
    }
    return result;
}
