/*
 * Turns the command line into a request: open the window, perhaps with a link, show the help or
 * the version, or refuse with a message for the user. The parser walks the arguments once from
 * left to right and stops at the first one that settles the outcome. Options belonging to Qt are
 * stepped over, together with their values, so that they are neither refused nor taken for the
 * link. Nothing is printed here; the texts are handed back as strings.
 */
#include "CommandLine.h"

namespace CommandLine {

namespace {

// Qt's own options, which QApplication takes out of the command line itself.
bool isQtOption(const QString &argument, bool &takesValue)
{
    static const QStringList withValue{QStringLiteral("-platform"),
                                       QStringLiteral("-platformpluginpath"),
                                       QStringLiteral("-platformtheme"),
                                       QStringLiteral("-plugin"),
                                       QStringLiteral("-qwindowgeometry"),
                                       QStringLiteral("-qwindowicon"),
                                       QStringLiteral("-qwindowtitle"),
                                       QStringLiteral("-style"),
                                       QStringLiteral("-stylesheet"),
                                       QStringLiteral("-display"),
                                       QStringLiteral("-geometry"),
                                       QStringLiteral("-session"),
                                       QStringLiteral("-name"),
                                       QStringLiteral("-title"),
                                       QStringLiteral("-visual")};
    static const QStringList alone{QStringLiteral("-reverse"), QStringLiteral("-widgetcount"),
                                   QStringLiteral("-nograb"), QStringLiteral("-dograb"),
                                   QStringLiteral("-sync")};
    // Written on both outcomes, so the caller never reads a stale value. The match is exact.
    takesValue = withValue.contains(argument);
    return takesValue || alone.contains(argument);
}

Request refused(const QString &message)
{
    return {Request::Action::invalid, {}, message};
}

} // namespace

// Expects the arguments without the program's name: the walk starts at index 0, and the first
// plain word becomes the link.
Request parse(const QStringList &arguments)
{
    Request request;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        bool takesValue = false;
        // Wins over a link already found, but not over a mistake further left: "--foo --help" is
        // refused.
        if (argument == u"-h" || argument == u"--help")
            return {Request::Action::help, {}, {}};
        if (argument == u"-v" || argument == u"--version")
            return {Request::Action::version, {}, {}};
        if (isQtOption(argument, takesValue)) {
            i += takesValue ? 1 : 0;
        } else if (argument.startsWith(u'-') && argument.size() > 1) {
            return refused(QStringLiteral("Opción desconocida: «%1».").arg(argument));
        } else if (!request.link.isEmpty()) {
            return refused(QStringLiteral("Solo se puede abrir un enlace cada vez."));
        } else {
            request.link = argument;
        }
    }
    return request;
}

QString helpText()
{
    return QStringLiteral(
        "Uso: quorvel [OPCIÓN] [ENLACE]\n"
        "\n"
        "Cliente SFTP de escritorio: servidores guardados, navegación, transferencias y edición\n"
        "de archivos remotos.\n"
        "\n"
        "  ENLACE          sftp://[usuario@]servidor[:puerto][/ruta]: se conecta con el servidor\n"
        "                  guardado que coincide, o rellena el formulario de conexión con esos\n"
        "                  datos\n"
        "  -h, --help      muestra esta ayuda y termina\n"
        "  -v, --version   muestra la versión y termina\n"
        "\n"
        "Si Quorvel ya está abierto, el enlace se abre en esa ventana.\n");
}

QString versionText()
{
    // The version macro has to be a string literal, since QStringLiteral builds the string at
    // compile time.
    return QStringLiteral("Quorvel %1\n").arg(QStringLiteral(QUORVEL_VERSION));
}

} // namespace CommandLine
