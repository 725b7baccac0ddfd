#pragma once

#include <QString>
#include <QStringList>

// What `quorvel [OPCIÓN] [ENLACE]` asks for. Read before the window exists, so that --help and
// --version answer without a display. Qt's own options (-platform, -style, …) are left to Qt.
namespace CommandLine {

struct Request
{
    enum class Action { run, help, version, invalid };
    Action action = Action::run;
    QString link;    // the sftp:// link to open, when one was given
    QString message; // why the command line was refused
};

Request parse(const QStringList &arguments); // without the program's name
QString helpText();
QString versionText();

} // namespace CommandLine
