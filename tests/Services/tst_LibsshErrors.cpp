/*
 * Checks the exact text of errors built by LibsshErrors, with no connection opened here: the rows
 * supply the status codes, host names and server words. Qt Test runs each slot once per row of the
 * slot with the same name plus _data, so the expected strings live in the data slots and the test
 * bodies only build an error and compare its description(). One group covers SFTP statuses, one
 * covers what is done to text written by a server, and the last covers failed name lookups.
 */
#include "Services/Libssh/LibsshErrors.h"

#include <QTest>
#include <netdb.h>

// The texts a user reads when a request or a connection fails: Spanish, with the library's
// English words only where they tell more than the Spanish text.
class tst_LibsshErrors : public QObject
{
    Q_OBJECT

private slots:
    void serverStatus_data();
    void serverStatus();
    void serverWordsAreShownClean_data();
    void serverWordsAreShownClean();
    void nameResolution_data();
    void nameResolution();
};

// Each expected text is a Spanish sentence for the status followed by the path in brackets. The
// detail is appended only for status 4, and only when it says more than the generic word.
void tst_LibsshErrors::serverStatus_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("shown");
    QTest::newRow("failure, OpenSSH's generic word")
        << 4 << "SFTP server: Failure"
        << "El servidor no pudo completar la operación. (/existe)";
    // The "SFTP server: " prefix is dropped, and what is left, "Directory not empty", follows the
    // path because the Spanish sentence does not tell the reason.
    QTest::newRow("failure, words that say more")
        << 4 << "SFTP server: Directory not empty"
        << "El servidor no pudo completar la operación. (/existe) Directory not empty";
    QTest::newRow("no such file") << 2 << "SFTP server: No such file"
                                  << "No existe el archivo o la carpeta. (/existe)";
    // Status 3 is already fully told by its sentence, so even words other than the usual ones are
    // left out. Compare the row above for status 4, where they are kept.
    QTest::newRow("permission denied, any words") << 3 << "SFTP server: Permission denied, really"
                                                  << "Permiso denegado. (/existe)";
    QTest::newRow("bad message, generic word")
        << 5 << "SFTP server: Bad message"
        << "El servidor ha enviado un mensaje no válido. (/existe)";
    QTest::newRow("unsupported") << 8 << "SFTP server: Operation unsupported"
                                 << "El servidor no admite esta operación. (/existe)";
}

void tst_LibsshErrors::serverStatus()
{
    QFETCH(int, status);
    QFETCH(QString, detail);
    QFETCH(QString, shown);
    // The path is fixed, which is why "(/existe)" stands in each expected text.
    QCOMPARE(LibsshErrors::sftpStatus(status, QStringLiteral("/existe"), detail).description(),
             shown);
}

namespace {

// A server that writes for the user: a terminal's colours, a line of its own that passes for
// Quorvel's, and an override that turns "exe.txt" round.
const QString hostile = QString("\x1b[31mQuorvel: tu sesión ha caducado.\r\nVuelve a escribir tu "
                                "contraseña en ") +
                        QChar(0x202E) + "txt.exe";
// The escape byte goes but the printable "[31m" after it stays. The carriage return and line feed
// become one space, and the override merges with the space before it, so "txt.exe" follows a
// single space.
const QString hostileShown = "[31mQuorvel: tu sesión ha caducado. Vuelve a escribir tu "
                             "contraseña en txt.exe";

// Chooses, row by row, which error function receives the server's words and in which argument.
enum class Text { status, statusPath, handshake, forward, proxyCommand };

} // namespace

void tst_LibsshErrors::serverWordsAreShownClean_data()
{
    QTest::addColumn<Text>("where");
    QTest::addColumn<QString>("said");
    QTest::addColumn<QString>("shown");
    const QString failure = "El servidor no pudo completar la operación. (/existe) ";
    QTest::newRow("status: escapes, new lines, override")
        << Text::status << "SFTP server: " + hostile << failure + hostileShown;
    // U+2028 and U+2029 break lines without being control characters such as \n, so they need a
    // row of their own. Each becomes a space.
    QTest::newRow("status: line and paragraph separators")
        << Text::status << QString("uno") + QChar(0x2028) + "dos" + QChar(0x2029) + "tres"
        << failure + "uno dos tres";
    // A run of removed characters becomes one space, and none is left at the ends: U+2069 and
    // U+200F between "abc" and "d" give "abc d", while the leading U+2067 and the trailing U+061C
    // leave nothing.
    QTest::newRow("status: isolates and marks")
        << Text::status
        << QString(QChar(0x2067)) + "abc" + QChar(0x2069) + QChar(0x200F) + "d" + QChar(0x061C)
        << failure + "abc d";
    // The server's words are cut at 300 characters, with no mark where the cut fell. The Spanish
    // sentence before them does not count towards the 300.
    QTest::newRow("status: as long as the packet")
        << Text::status << QString(100000, u'x') << failure + QString(300, u'x');
    // The path is cleaned as well: a line feed in a file name would otherwise put "Permiso
    // concedido." on a line of its own.
    QTest::newRow("status: a path with a line of its own")
        << Text::statusPath << "/srv/a\nPermiso concedido."
        << "No existe el archivo o la carpeta. (/srv/a Permiso concedido.)";
    // Here the escape byte stands between "2:" and "[31m", so it shows as a space, "2: [31m". In
    // the status row it came first, and the space was trimmed.
    QTest::newRow("disconnect message")
        << Text::handshake << "Received SSH_MSG_DISCONNECT: 2:" + hostile
        << "No se pudo establecer la conexión SSH con servidor (Received SSH_MSG_DISCONNECT: "
           "2: " +
               hostileShown + ").";
    QTest::newRow("refused channel")
        << Text::forward << "Channel open failure: " + hostile
        << "El servidor intermedio salto no ha abierto el camino hasta servidor: Channel open "
           "failure: " +
               hostileShown;
    QTest::newRow("ProxyCommand's errors")
        << Text::proxyCommand << hostile
        << "La orden ProxyCommand de ~/.ssh/config no ha llevado hasta servidor. Ha dicho: " +
               hostileShown;
}

// Whatever a server writes reaches the alert on one line, without control or direction
// characters, and not longer than a few lines of the alert.
void tst_LibsshErrors::serverWordsAreShownClean()
{
    QFETCH(Text, where);
    QFETCH(QString, said);
    QFETCH(QString, shown);
    // The return type is spelled out so that each branch yields an Error. The return after the
    // switch covers a value outside the enum.
    const auto text = [&]() -> Error {
        switch (where) {
        case Text::status:
            return LibsshErrors::sftpStatus(4, "/existe", said);
        case Text::statusPath:
            // The hostile text goes in as the path and the detail stays empty, so only the
            // cleaning of the path is tested.
            return LibsshErrors::sftpStatus(2, said, {});
        case Text::handshake:
            return LibsshErrors::handshakeError(-1, said, "servidor", 22);
        case Text::forward:
            return LibsshErrors::forwardRefused("salto", "servidor", 22, said);
        case Text::proxyCommand:
            return LibsshErrors::proxyCommandFailed("servidor", said);
        }
        return LibsshErrors::connectionLost();
    };
    QCOMPARE(text().description(), shown);
}

// The codes are those of getaddrinfo, from netdb.h. int() makes each cell the type its column was
// declared with.
void tst_LibsshErrors::nameResolution_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("shown");
    QTest::newRow("unknown name") << "nadie.example" << int(EAI_NONAME)
                                  << "No se encuentra el servidor «nadie.example».";
    // An empty host wins over the code: the same EAI_NONAME as in the row above gives a different
    // sentence, without empty quotation marks.
    QTest::newRow("no host given") << "" << int(EAI_NONAME) << "No se ha indicado el servidor.";
    QTest::newRow("resolver silent")
        << "sftp.example" << int(EAI_AGAIN)
        << "No se puede buscar el servidor «sftp.example»: el servicio de nombres no responde. "
           "Comprueba la conexión a la red.";
}

void tst_LibsshErrors::nameResolution()
{
    QFETCH(QString, host);
    QFETCH(int, code);
    QFETCH(QString, shown);
    QCOMPARE(LibsshErrors::resolveError(host, code).description(), shown);
}

// Runs with a QCoreApplication, so no display is needed. The moc file is included because the
// Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_LibsshErrors)
#include "tst_LibsshErrors.moc"
