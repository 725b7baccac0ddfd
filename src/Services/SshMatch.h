#pragma once

#include "SshTokens.h"

#include <QString>
#include <chrono>
#include <optional>

// One `Match` line of ssh_config(5) as OpenSSH 9 reads it: the criteria all, canonical, final,
// host, originalhost, user, localuser and exec, each one negated with "!", several on one line
// (all of them must hold). Host names compare without regard to case, user names with it.
class SshMatch final
{
public:
    struct Context
    {
        QString host;         // the name resolved so far (HostName with %h, else as given)
        QString originalHost; // as given
        QString user;         // the remote user so far, else the local one
        bool finalPass = false;
        SshTokens tokens; // for exec's command
        std::chrono::milliseconds execTimeout{10000};
    };
    struct Result
    {
        bool matches = false;
        bool wantsFinal = false; // "final" was named: the configuration is read a second time
        QString problem;         // the line cannot be read, or its command not be run
    };
    static Result evaluate(const QString &condition, const Context &context);

    // A pattern list ("a*,!b") as OpenSSH's match_pattern_list: 1 a positive match, -1 a
    // negated one, 0 none.
    static int matchList(const QString &text, const QString &patterns, bool lowerCase);
    // OpenSSH's `*` and `?` wildcards, case as given.
    static bool matchPattern(QStringView text, QStringView pattern);

    // Runs `command` as OpenSSH runs Match exec: the user's shell with -c, no input, its output
    // dropped. Its exit status; absent when it could not run, ended by a signal or was still
    // running after `timeout` (then killed, with all it started).
    static std::optional<int> run(const QString &command, std::chrono::milliseconds timeout);
};
