/*
 * Settles the command line first, then the single-instance claim, and only then builds the
 * application. Help and version exit with 0, a refused command line with 2, a link handed to
 * another process with 0, and an unresponsive one with 1. A malformed link is reported but stops
 * nothing.
 */
#include "App/CommandLine.h"
#include "App/QuorvelApp.h"
#include "App/SingleInstance.h"
#include "Models/SftpUrl.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char *argv[])
{
    // Copied before QApplication exists, since its constructor removes the options it recognizes
    // from argv.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const CommandLine::Request request = CommandLine::parse(arguments);
    switch (request.action) {
    case CommandLine::Request::Action::help:
        std::fputs(CommandLine::helpText().toLocal8Bit().constData(), stdout);
        return 0;
    case CommandLine::Request::Action::version:
        std::fputs(CommandLine::versionText().toLocal8Bit().constData(), stdout);
        return 0;
    case CommandLine::Request::Action::invalid:
        std::fprintf(stderr, "quorvel: %s\nPrueba «quorvel --help» para ver las opciones.\n",
                     request.message.toLocal8Bit().constData());
        return 2;
    case CommandLine::Request::Action::run:
        break;
    }
    // A link that is no sftp:// link is said here too; the window says it as well.
    if (!request.link.isEmpty())
        if (const Outcome<SftpUrl> url = SftpUrl::parse(request.link); !url)
            std::fprintf(stderr, "quorvel: %s\n",
                         url.error().description().toLocal8Bit().constData());

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorvel"));
    // Claimed before QuorvelApp is built, so a process that hands over its link never opens the
    // settings or stores.
    SingleInstance instance(QDBusConnection::sessionBus());
    switch (instance.claim(request.link)) {
    case SingleInstance::Role::handedOver:
        return 0;
    case SingleInstance::Role::unanswered:
        std::fputs("quorvel: Quorvel ya está abierto en esta sesión, pero no responde.\n", stderr);
        return 1;
    case SingleInstance::Role::first:
    case SingleInstance::Role::alone:
        break;
    }
    // Declared after `application`, so the window and model are destroyed while QApplication still
    // exists.
    QuorvelApp app;
    return app.run(application, instance, request.link);
}
