/*
 * Feeds DuplicateName::next a name, whether it is a folder, and the names already taken, and
 * compares the copy's name it returns. The rows cover two separate decisions: where the suffix
 * goes in names with dots, and which number it carries.
 */
#include "Stores/DuplicateName.h"

#include <QTest>

// The names of copies made beside their originals.
class tst_DuplicateName : public QObject
{
    Q_OBJECT

private slots:
    void names_data();
    void names();
};

void tst_DuplicateName::names_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QStringList>("taken");
    QTest::addColumn<QString>("copy");

    // The first copy has no number, and the next one is 2.
    QTest::newRow("file") << "informe.pdf" << false << QStringList{} << "informe (copia).pdf";
    QTest::newRow("second copy") << "informe.pdf" << false << QStringList{"informe (copia).pdf"}
                                 << "informe (copia 2).pdf";
    // The first free number wins, not the one after the highest: 2 is free although 3 is taken.
    QTest::newRow("a gap is filled")
        << "informe.pdf" << false << QStringList{"informe (copia).pdf", "informe (copia 3).pdf"}
        << "informe (copia 2).pdf";
    // An existing suffix is counted on, not doubled. A plain "(copia)" counts as 1, so the search
    // starts at 2 even with nothing taken.
    QTest::newRow("copy of a copy counts on")
        << "informe (copia).pdf" << false << QStringList{} << "informe (copia 2).pdf";
    // Starts at 3, finds it taken and moves on to 4.
    QTest::newRow("copy of a numbered copy")
        << "informe (copia 2).pdf" << false << QStringList{"informe (copia 3).pdf"}
        << "informe (copia 4).pdf";
    QTest::newRow("folder has no extension") << "fotos" << true << QStringList{} << "fotos (copia)";
    // The same name as a file would be split at its dot, so the folder flag decides here.
    QTest::newRow("dotted folder keeps its dots")
        << "fotos.2024" << true << QStringList{} << "fotos.2024 (copia)";
    QTest::newRow("dot file: the dot is not an extension")
        << ".bashrc" << false << QStringList{} << ".bashrc (copia)";
    QTest::newRow("dot file with an extension")
        << ".config.json" << false << QStringList{} << ".config (copia).json";
    QTest::newRow("archive keeps both suffixes")
        << "a.tar.gz" << false << QStringList{} << "a (copia).tar.gz";
    // Only the last suffix is split off, so "v1.2" stays together.
    QTest::newRow("only .tar pairs up")
        << "v1.2.zip" << false << QStringList{} << "v1.2 (copia).zip";
    QTest::newRow("no extension") << "LEEME" << false << QStringList{} << "LEEME (copia)";
    QTest::newRow("trailing dot") << "raro." << false << QStringList{} << "raro. (copia)";
    // "%2" looks like a place marker of QString::arg, so it would be damaged if the name were used
    // as a format.
    QTest::newRow("percent signs are kept")
        << "100%2.txt" << false << QStringList{"100%2 (copia).txt"} << "100%2 (copia 2).txt";
}

void tst_DuplicateName::names()
{
    QFETCH(QString, name);
    QFETCH(bool, folder);
    QFETCH(QStringList, taken);
    QFETCH(QString, copy);
    // The taken names become a set, so their order and repeats do not matter.
    QCOMPARE(DuplicateName::next(name, folder, QSet<QString>(taken.cbegin(), taken.cend())), copy);
}

QTEST_GUILESS_MAIN(tst_DuplicateName)
#include "tst_DuplicateName.moc"
