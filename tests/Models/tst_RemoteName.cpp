/*
 * Runs a table of byte strings through RemoteName and back, checking the stored bytes, the text
 * shown and the flag for undecodable bytes together.
 */
#include "Models/RemoteName.h"

#include <QTest>

// Names as bytes: whatever the server sends comes back to it unchanged, and reads sensibly.
class tst_RemoteName : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
};

void tst_RemoteName::roundTrip_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");
    QTest::newRow("ASCII") << QByteArray("informe.txt") << "informe.txt";
    QTest::newRow("UTF-8") << QByteArray("caf\xc3\xa9 \xe2\x82\xac.txt") << "café €.txt";
    QTest::newRow("four-byte UTF-8") << QByteArray("\xf0\x9f\x93\x81") << "\U0001F4C1";
    QTest::newRow("Latin-1 byte") << QByteArray("caf\xe9.txt") << "caf\uFFFD.txt";
    QTest::newRow("lone 0xff") << QByteArray("\xff") << "\uFFFD";
    // c3 a9 is a whole character; e9, ff and the final c3, which lacks its second byte, each give
    // one replacement character.
    QTest::newRow("mixed") << QByteArray("a\xc3\xa9\xe9\xff\xc3") << "aé\uFFFD\uFFFD\uFFFD";
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << "\uFFFD\uFFFD";
    QTest::newRow("encoded surrogate") << QByteArray("\xed\xa0\x80") << "\uFFFD\uFFFD\uFFFD";
    QTest::newRow("what looks like an escape")
        << QByteArray("\xed\xb2\x80") << "\uFFFD\uFFFD\uFFFD";
    // In UTF-16 this character is the pair D800 DC80. It must stay one character, with
    // hasRawBytes() false.
    QTest::newRow("pair whose low half is in the escape range")
        << QByteArray("\xf0\x90\x82\x80") << "\U00010080";
}

void tst_RemoteName::roundTrip()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    const QString name = RemoteName::fromBytes(bytes);
    QCOMPARE(RemoteName::toBytes(name), bytes);
    QCOMPARE(RemoteName::displayed(name), shown);
    // Expects the flag exactly when the shown text has a replacement character, so no row may
    // spell U+FFFD itself in valid UTF-8.
    QCOMPARE(RemoteName::hasRawBytes(name), shown.contains(QChar::ReplacementCharacter));
}

QTEST_GUILESS_MAIN(tst_RemoteName)
#include "tst_RemoteName.moc"
