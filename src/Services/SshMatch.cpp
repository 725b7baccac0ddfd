/*
 * Decides whether the condition of a Match line holds for a given context, and supplies the
 * wildcard matching that Host lines use too. evaluate() takes the condition word by word through
 * nextWord() and joins the criteria with "and". Names go to matchList(), which tries each pattern
 * with matchPattern(); an exec criterion has its tokens filled in and goes to run(), which blocks
 * until the command ends or its time is up. Nothing is kept between calls: the answer, a written
 * mistake and the wish for a final pass all travel back in the Result.
 */
#include "SshMatch.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <signal.h>
#include <unistd.h>

namespace {

// The next argument of a Match line as OpenSSH's strdelim() cuts it: up to a blank, or a
// double-quoted run taken whole.
std::optional<QString> nextWord(QStringView &rest)
{
    // The caller's view is moved forward, so each call goes on where the last one stopped.
    while (!rest.isEmpty() && rest.front().isSpace())
        rest = rest.mid(1);
    if (rest.isEmpty())
        return std::nullopt;
    QString word;
    while (!rest.isEmpty() && !rest.front().isSpace()) {
        if (rest.front() == u'"') {
            const qsizetype close = rest.indexOf(u'"', 1);
            // An open quote gives the same absent result as the end of the line; where a criterion
            // needs a value, evaluate() reports it as missing.
            if (close < 0)
                return std::nullopt;
            word += rest.mid(1, close - 1);
            rest = rest.mid(close + 1);
            // The closing quote ends the word even with no blank after it: "a b"c gives "a b" and
            // then "c".
            break;
        }
        word += rest.front();
        rest = rest.mid(1);
    }
    return word;
}

// Values that may come from a link or a typed name: a shell would read anything else.
bool safeForShell(const QString &value)
{
    // An empty value passes as well.
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9._@:\\[\\]+~-]*$"));
    return safe.match(value).hasMatch();
}

bool usesToken(const QString &command, QChar token)
{
    for (qsizetype i = 0; i + 1 < command.size(); ++i)
        if (command.at(i) == u'%') {
            if (command.at(i + 1) == token)
                return true;
            // Steps over the token so that pairs stay aligned: in "%%h" the second "%" belongs to
            // the first, and %h is not used.
            ++i; // "%%" and the others
        }
    return false;
}

} // namespace

// The pattern must cover the whole text, and case counts; callers that want it ignored lower both
// sides first.
bool SshMatch::matchPattern(QStringView text, QStringView pattern)
{
    while (!pattern.isEmpty()) {
        const QChar p = pattern.front();
        if (p == u'*') {
            pattern = pattern.mid(1);
            if (pattern.isEmpty())
                return true;
            // Tries the remaining pattern on every tail, the empty one included. For "web.lan" and
            // "*.lan" the tails from 0 to 2 fail and ".lan" at 3 matches.
            for (qsizetype i = 0; i <= text.size(); ++i)
                if (matchPattern(text.mid(i), pattern))
                    return true;
            return false;
        }
        if (text.isEmpty() || (p != u'?' && p != text.front()))
            return false;
        text = text.mid(1);
        pattern = pattern.mid(1);
    }
    return text.isEmpty();
}

// Gives 1 for a match, -1 when a negated pattern matches and 0 when nothing does. lowerCase
// changes only the patterns, so the caller has to lower the text itself.
int SshMatch::matchList(const QString &text, const QString &patterns, bool lowerCase)
{
    bool positive = false;
    for (QString pattern : patterns.split(u',')) {
        const bool negated = pattern.startsWith(u'!');
        if (negated)
            pattern.remove(0, 1);
        if (lowerCase)
            pattern = pattern.toLower();
        if (matchPattern(text, pattern)) {
            // A negated hit wins wherever it stands: "*,!db" gives -1 for "db". A list of
            // negations alone never gives 1, so "!db" gives 0 for "web".
            if (negated)
                return -1;
            positive = true;
        }
    }
    return positive ? 1 : 0;
}

SshMatch::Result SshMatch::evaluate(const QString &condition, const Context &context)
{
    Result result;
    bool holds = true;
    int criteria = 0;
    QStringView rest = condition;
    // Keeps a wantsFinal already set, so a mistake later in the line does not cancel the second
    // pass.
    const auto bad = [&](const QString &why) {
        result.matches = false;
        result.problem = why;
        return result;
    };
    while (std::optional<QString> word = nextWord(rest)) {
        if (word->startsWith(u'#'))
            break;
        const bool negate = word->startsWith(u'!');
        const QString criterion = (negate ? word->mid(1) : *word).toLower();
        if (criterion == u"all") {
            // Looks ahead on a copy. Only a comment may follow "all", and no criterion may come
            // before it.
            QStringView after = rest;
            const std::optional<QString> next = nextWord(after);
            if (criteria > 0 || (next && !next->startsWith(u'#')))
                return bad(QStringLiteral("«all» no se combina con otros criterios de Match."));
            result.matches = holds && !negate;
            return result;
        }
        ++criteria;
        bool met = false;
        if (criterion == u"canonical" || criterion == u"final") {
            // Asked for even if an earlier criterion failed, since that one may hold with the
            // resolved name. "canonical" holds in the final pass too but does not ask for one.
            if (criterion == u"final")
                result.wantsFinal = true;
            met = context.finalPass;
        } else {
            const std::optional<QString> argument = nextWord(rest);
            if (!argument || argument->isEmpty() || argument->startsWith(u'#'))
                return bad(QStringLiteral("a «%1» le falta su valor.").arg(criterion));
            if (criterion == u"host") {
                // Host names are compared without regard to case; the user names below keep
                // theirs.
                met = matchList(context.host.toLower(), *argument, true) == 1;
            } else if (criterion == u"originalhost") {
                met = matchList(context.originalHost.toLower(), *argument, true) == 1;
            } else if (criterion == u"user") {
                met = matchList(context.user, *argument, false) == 1;
            } else if (criterion == u"localuser") {
                met = matchList(SshTokens::localUser(), *argument, false) == 1;
            } else if (criterion == u"exec") {
                // As OpenSSH: a criterion already false spares the command.
                if (!holds)
                    continue;
                // The values are tested before any is put into the command, and only those whose
                // token it uses, so an odd name does not stop a command that leaves it out.
                const SshTokens &tokens = context.tokens;
                for (const auto &[token, value] :
                     {std::pair{u'h', tokens.host}, std::pair{u'n', tokens.original},
                      std::pair{u'r', tokens.remoteUser}, std::pair{u'k', tokens.keyAlias}})
                    if (usesToken(*argument, QChar(token)) && !safeForShell(value))
                        return bad(QStringLiteral("el nombre «%1» tiene caracteres que la orden "
                                                  "de Match exec podría tomar por otra cosa: "
                                                  "no se ejecuta.")
                                       .arg(value));
                QString problem;
                const std::optional<QString> command =
                    tokens.expand(*argument, SshTokens::pathTokens, false, &problem);
                if (!command)
                    return bad(problem);
                const std::optional<int> status = run(*command, context.execTimeout);
                // A command that did not start, ran out of time or crashed counts as not met, so
                // "!exec" holds in those cases.
                met = status && *status == 0;
            } else {
                return bad(QStringLiteral("«%1» no es un criterio de Match.").arg(criterion));
            }
        }
        // A plain criterion fails when unmet, a negated one when met. The loop goes on after a
        // failure so that later mistakes and "final" are still seen.
        if (met == negate)
            holds = false;
    }
    // Reached with no criteria when the line is empty or holds only a comment.
    if (criteria == 0)
        return bad(QStringLiteral("Match necesita al menos un criterio."));
    result.matches = holds;
    return result;
}

// Gives the exit code, or nothing when the command did not start, ran too long or was ended by a
// signal.
std::optional<int> SshMatch::run(const QString &command, std::chrono::milliseconds timeout)
{
    QString shell = qEnvironmentVariable("SHELL");
    if (shell.isEmpty() || !QFileInfo(shell).isExecutable())
        shell = QStringLiteral("/bin/sh");
    QProcess process;
    process.setProgram(shell);
    process.setArguments({QStringLiteral("-c"), command});
    // The command gets no input and its output is dropped, as only the exit code matters; its
    // errors go to this program's own error stream.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A group of its own, so that a command that outlives its time goes with all it started.
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
    process.start();
    if (!process.waitForStarted())
        return std::nullopt;
    // Taken before the wait, because processId() no longer gives the number once the process has
    // ended.
    const qint64 pid = process.processId();
    // The child leads its own group, so its process number is also the group's, and the minus sign
    // in kill() addresses the whole group. A negative timeout would wait without limit.
    if (!process.waitForFinished(int(timeout.count()))) {
        ::kill(-pid_t(pid), SIGKILL);
        // Collects the killed child, for a second at most, so that the QProcess is not destroyed
        // while it still counts as running.
        process.waitForFinished(1000);
        return std::nullopt;
    }
    // The exit code means something only after a normal exit.
    if (process.exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    return process.exitCode();
}
