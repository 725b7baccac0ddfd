/*
 * Checks the Spanish texts that LibsshErrors makes from SFTP status codes and from resolver codes,
 * with a table of inputs for each kind and a test that compares description() with the expected
 * text word for word.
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
    void nameResolution_data();
    void nameResolution();
};

// The detail is the server's text behind the fixed prefix "SFTP server: ". In the rows for status
// 4, "Failure" adds nothing and is dropped, while "Directory not empty" is appended after the path
// without the prefix.
void tst_LibsshErrors::serverStatus_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("shown");
    QTest::newRow("failure, OpenSSH's generic word")
        << 4 << "SFTP server: Failure"
        << "El servidor no pudo completar la operación. (/existe)";
    QTest::newRow("failure, words that say more")
        << 4 << "SFTP server: Directory not empty"
        << "El servidor no pudo completar la operación. (/existe) Directory not empty";
    QTest::newRow("no such file") << 2 << "SFTP server: No such file"
                                  << "No existe el archivo o la carpeta. (/existe)";
    // The text for status 3 is complete by itself, so the server's words are dropped even when
    // they are not the usual ones.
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
    // The path is the same for all rows and shows up in parentheses in each expected text.
    QCOMPARE(LibsshErrors::sftpStatus(status, QStringLiteral("/existe"), detail).description(),
             shown);
}

void tst_LibsshErrors::nameResolution_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("shown");
    // This row and the next have the same resolver code; the host alone decides which text is
    // shown.
    QTest::newRow("unknown name") << "nadie.example" << int(EAI_NONAME)
                                  << "No se encuentra el servidor «nadie.example».";
    QTest::newRow("no host given") << "" << int(EAI_NONAME) << "No se ha indicado el servidor.";
    // EAI_AGAIN is a temporary failure: the name may well exist, so the text sends the user to the
    // network and not to the spelling of the host.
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

QTEST_GUILESS_MAIN(tst_LibsshErrors)
#include "tst_LibsshErrors.moc"
