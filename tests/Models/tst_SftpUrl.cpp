#include "Models/RemoteName.h"
#include "Models/SftpUrl.h"

#include <QTest>

// sftp:// links as browsers and mail programs hand them over.
class tst_SftpUrl : public QObject
{
    Q_OBJECT

private slots:
    void links_data();
    void links();
    void linksWrittenOpenTheSamePlace_data();
    void linksWrittenOpenTheSamePlace();
    void refusals_data();
    void refusals();
};

void tst_SftpUrl::links_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("path");
    QTest::newRow("host alone") << "sftp://example.org"
                                << ""
                                << "example.org" << 22 << "";
    QTest::newRow("everything") << "sftp://ana@example.org:2222/srv/www"
                                << "ana"
                                << "example.org" << 2222 << "/srv/www";
    QTest::newRow("scheme and host in capitals") << "SFTP://Example.ORG/"
                                                 << ""
                                                 << "example.org" << 22 << "/";
    QTest::newRow("IPv6 in brackets") << "sftp://[2001:db8::1]:2200/datos"
                                      << ""
                                      << "2001:db8::1" << 2200 << "/datos";
    QTest::newRow("IPv6 loopback, default port") << "sftp://luis@[::1]"
                                                 << "luis"
                                                 << "::1" << 22 << "";
    QTest::newRow("percent-encoded user and path")
        << "sftp://ana%40casa@example.org/mis%20documentos/caf%C3%A9"
        << "ana@casa"
        << "example.org" << 22 << "/mis documentos/café";
    QTest::newRow("connection parameters after the user")
        << "sftp://ana;fingerprint=ssh-ed25519-abc@example.org"
        << "ana"
        << "example.org" << 22 << "";
    QTest::newRow("a password is not taken") << "sftp://ana:secreto@example.org/"
                                             << "ana"
                                             << "example.org" << 22 << "/";
    QTest::newRow("spaces around it") << "  sftp://example.org/x  "
                                      << ""
                                      << "example.org" << 22 << "/x";
}

void tst_SftpUrl::links()
{
    QFETCH(QString, text);
    QFETCH(QString, user);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, path);
    const Outcome<SftpUrl> parsed = SftpUrl::parse(text);
    QVERIFY2(parsed.ok(), parsed.ok() ? "" : qPrintable(parsed.error().description()));
    QCOMPARE(parsed.value(), (SftpUrl{user, host, port, path}));
}

void tst_SftpUrl::refusals_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    const QString noHost = QStringLiteral("no dice a qué servidor conectarse.");
    const QString otherScheme = QStringLiteral("Quorvel solo abre enlaces sftp://.");
    const QString badPort = QStringLiteral("el puerto debe ser un número entre 1 y 65535.");
    const QString invalid = QStringLiteral("no es una dirección válida.");
    QTest::newRow("scheme alone") << "sftp://" << noHost;
    QTest::newRow("path without host") << "sftp:///srv" << noHost;
    QTest::newRow("user without host") << "sftp://ana@" << noHost;
    QTest::newRow("web link") << "https://example.org/" << otherScheme;
    QTest::newRow("ssh link") << "ssh://example.org" << otherScheme;
    QTest::newRow("no scheme") << "example.org" << otherScheme;
    QTest::newRow("port 0") << "sftp://example.org:0/" << badPort;
    QTest::newRow("port too large") << "sftp://example.org:99999/" << invalid;
    QTest::newRow("port not a number") << "sftp://example.org:ssh/" << invalid;
    QTest::newRow("unclosed bracket") << "sftp://[::1/" << invalid;
    QTest::newRow("empty") << "" << invalid;
}

void tst_SftpUrl::refusals()
{
    QFETCH(QString, text);
    QFETCH(QString, message);
    const Outcome<SftpUrl> parsed = SftpUrl::parse(text);
    QVERIFY(!parsed.ok());
    QCOMPARE(parsed.error().description(),
             QStringLiteral("No se puede abrir el enlace «%1»: %2").arg(text.trimmed(), message));
}

void tst_SftpUrl::linksWrittenOpenTheSamePlace_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("text");
    QTest::newRow("plain") << "ana"
                           << "example.org" << 22 << "/srv/www/index.html"
                           << "sftp://ana@example.org:22/srv/www/index.html";
    QTest::newRow("blanks, accents, signs of URLs")
        << "ana@casa"
        << "example.org" << 2222 << "/mis documentos/café #1?%.txt"
        << "sftp://ana%40casa@example.org:2222/mis%20documentos/caf%C3%A9%20%231%3F%25.txt";
    QTest::newRow("IPv6") << "luis"
                          << "2001:db8::1" << 22 << "/"
                          << "sftp://luis@[2001:db8::1]:22/";
    QTest::newRow("user with U+FFFE")
        << QString("ana") + QChar(0xFFFE) << "example.org" << 22 << "/"
        << "sftp://ana%EF%BF%BE@example.org:22/";
    QTest::newRow("user with U+FDD0") << QString(QChar(0xFDD0)) + "luis"
                                      << "example.org" << 22 << ""
                                      << "sftp://%EF%B7%90luis@example.org:22";
    QTest::newRow("user with a noncharacter past the first plane")
        << "ana" + QString::fromUcs4(U"\U0010FFFF") << "example.org" << 22 << ""
        << "sftp://ana%F4%8F%BF%BF@example.org:22";
    QTest::newRow("user with a semicolon") << "ana;casa"
                                           << "example.org" << 22 << ""
                                           << "sftp://ana%3Bcasa@example.org:22";
    QTest::newRow("user with a colon") << "ana:casa"
                                       << "example.org" << 22 << ""
                                       << "sftp://ana%3Acasa@example.org:22";
    QTest::newRow("a name that is not UTF-8") << "ana"
                                              << "example.org" << 22
                                              << RemoteName::fromBytes("/datos/a\xe9"
                                                                       "b")
                                              << "sftp://ana@example.org:22/datos/a%E9b";
}

// "Copiar enlace" writes what Quorvel opens back to the same server, user and path.
void tst_SftpUrl::linksWrittenOpenTheSamePlace()
{
    QFETCH(QString, user);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, path);
    QFETCH(QString, text);
    const SftpUrl link{user, host, port, path};
    QCOMPARE(link.text(), text);
    const Outcome<SftpUrl> opened = SftpUrl::parse(link.text());
    QVERIFY(opened.ok());
    QCOMPARE(opened.value().user, link.user);
    QCOMPARE(opened.value(), link);
}

QTEST_GUILESS_MAIN(tst_SftpUrl)
#include "tst_SftpUrl.moc"
