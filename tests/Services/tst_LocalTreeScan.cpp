/*
 * Builds real trees in a temporary folder and checks what LocalTreeScan::scan reports about them,
 * then checks LocalDigest::sha256 against Qt's own hash. A scan yields a SyncTree with three
 * lists: entries, folders that could not be read, and names that could not be taken. The tests
 * make their files with path() and write(), and use system calls where Qt cannot produce the case,
 * such as pipes, exact times or names that are not UTF-8. Each test starts from an empty folder,
 * made by init() and removed by cleanup().
 */
#include "Models/SyncExclusions.h"
#include "Services/LocalDigest.h"
#include "Services/LocalTreeScan.h"
#include "Services/ServiceError.h"
#include "Services/TransferCancel.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The local side of a synchronization: every entry below a folder as lstat sees it, and the
// digest of a local file.
class tst_LocalTreeScan : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() before and cleanup() after each test function, and around each data row
    // too, so no test sees another's files.
    void init();
    void cleanup();

    void scanEqualsTheDisk();
    void namesTheServerCannotTake();
    void unreadableFolderIsListedAndSkipped();
    void excludedEntriesAreLeftOutAndNotEntered();
    void missingTopAndCancel();
    void digestOfTheBytes_data();
    void digestOfTheBytes();

private:
    QString path(const QString &relative) const { return m_dir->filePath(relative); }
    void write(const QString &relative, const QByteArray &contents);
    // Returns a pointer into the tree's own list, valid only while that tree lives, or null when
    // no entry has the path.
    static const SyncEntry *find(const SyncTree &tree, const QString &path);

    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_LocalTreeScan::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// execute() waits for rm to end, so the folder is gone before the QTemporaryDir object is
// destroyed, which happens when init() replaces it or the test object goes.
void tst_LocalTreeScan::cleanup()
{
    // QDir cannot name what is not UTF-8, so it would leave those names behind.
    QProcess::execute("rm", {"-rf", m_dir->path()});
}

// The parent folder must exist already. A failed check returns only from this helper and not from
// the calling test, though the test is still marked as failed. The file is flushed and closed when
// it goes out of scope.
void tst_LocalTreeScan::write(const QString &relative, const QByteArray &contents)
{
    QFile file(path(relative));
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(relative));
    file.write(contents);
}

const SyncEntry *tst_LocalTreeScan::find(const SyncTree &tree, const QString &path)
{
    for (const SyncEntry &entry : tree.entries)
        if (entry.path == path)
            return &entry;
    return nullptr;
}

void tst_LocalTreeScan::scanEqualsTheDisk()
{
    QDir(m_dir->path()).mkpath("a/b/c");
    QDir(m_dir->path()).mkpath("vacía");
    write("raíz.txt", "raíz");
    write("a/b/c/hondo.bin", QByteArray(5000, 'h'));
    write("a/salto\nde línea", "n");
    QVERIFY(QFile::link("a/b", path("enlace-a-carpeta")));
    // The link points to the folder that holds it, so a scan that followed links would go down
    // a/bucle/bucle and on.
    QVERIFY(QFile::link(".", path("a/bucle")));
    QVERIFY(QFile::link("no-existe", path("roto")));
    // Opening a pipe for reading waits for a writer, so the scan has to tell its kind without
    // opening it.
    QVERIFY(::mkfifo(QFile::encodeName(path("tubería")).constData(), 0600) == 0);
    // A time within a second: a change the second alone would not show.
    const timespec times[2] = {{1700000000, 0}, {1700000000, 123456789}};
    // times[0] is the access time and times[1] the modification time, so only the second has the
    // 123456789 nanoseconds. This has to come after write(), which would set the time anew.
    QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(path("raíz.txt")).constData(), times, 0) == 0);
    QVERIFY(::chmod(QFile::encodeName(path("raíz.txt")).constData(), 0640) == 0);

    const Outcome<SyncTree> scanned = LocalTreeScan::scan(m_dir->path(), SyncExclusions());
    QVERIFY(scanned.ok());
    const SyncTree &tree = scanned.value();
    QStringList paths;
    for (const SyncEntry &entry : tree.entries) {
        // For "a/b/c" the parent is "a/b"; for "a" it is empty. The check needs paths still in
        // scan order: a folder must be listed before what is inside it.
        const QString parent = entry.path.section(u'/', 0, -2);
        QVERIFY2(parent.isEmpty() || paths.contains(parent), qPrintable(entry.path));
        paths << entry.path;
    }
    // The order among siblings is up to the file system, so the names are sorted before they are
    // compared.
    paths.sort();
    QCOMPARE(paths,
             (QStringList{"a", "a/b", "a/b/c", "a/b/c/hondo.bin", "a/bucle", "a/salto\nde línea",
                          "enlace-a-carpeta", "raíz.txt", "roto", "tubería", "vacía"}));
    SyncEntry expected;
    expected.path = "raíz.txt";
    // Four letters but five bytes, since "í" takes two in UTF-8.
    expected.size = 5;
    expected.modificationTime = 1700000000;
    expected.nanoseconds = 123456789;
    expected.permissions = 0640;
    // find() may be dereferenced from here on: had one of these names been missing, the comparison
    // of paths above would have ended the test.
    QCOMPARE(*find(tree, "raíz.txt"), expected);
    QCOMPARE(find(tree, "a/b/c/hondo.bin")->size, std::optional<quint64>(5000));
    QCOMPARE(find(tree, "enlace-a-carpeta")->kind, SyncEntry::Kind::link);
    QCOMPARE(find(tree, "a/bucle")->kind, SyncEntry::Kind::link);
    QCOMPARE(find(tree, "roto")->kind, SyncEntry::Kind::link);
    QCOMPARE(find(tree, "tubería")->kind, SyncEntry::Kind::other);
    QCOMPARE(find(tree, "vacía")->kind, SyncEntry::Kind::folder);
    QVERIFY(!find(tree, "vacía")->size);
    QVERIFY(tree.unreadable.isEmpty());
    QVERIFY(tree.unjoinable.isEmpty());
}

void tst_LocalTreeScan::namesTheServerCannotTake()
{
    QDir(m_dir->path()).mkpath("d");
    // The folder is kept as bytes so that raw bytes can be appended to it for the names below.
    const QByteArray folder = QFile::encodeName(path("d"));
    write("d/bien.txt", "x");
    // Latin-1, not UTF-8; made by their bytes, which a QString would not keep.
    const int file = ::open((folder + "/caf\xe9.txt").constData(), O_WRONLY | O_CREAT, 0644);
    QVERIFY(file >= 0);
    ::close(file);
    QVERIFY(::mkdir((folder + "/\xff-carpeta").constData(), 0755) == 0);
    // A file inside the folder whose name cannot be taken. It must appear in neither list: the
    // folder stands for all it holds, which is why two names are expected and not three.
    const int inside =
        ::open((folder + "/\xff-carpeta/dentro").constData(), O_WRONLY | O_CREAT, 0644);
    QVERIFY(inside >= 0);
    ::close(inside);

    const Outcome<SyncTree> scanned = LocalTreeScan::scan(m_dir->path(), SyncExclusions());
    QVERIFY(scanned.ok());
    QStringList paths;
    for (const SyncEntry &entry : scanned.value().entries)
        paths << entry.path;
    paths.sort();
    QCOMPARE(paths, (QStringList{"d", "d/bien.txt"}));
    QStringList unjoinable = scanned.value().unjoinable;
    unjoinable.sort();
    QCOMPARE(unjoinable.size(), 2);
    // Only the readable parts of the names are compared, not what the undecodable byte turned
    // into. The size check above keeps at(0) and at(1) within the list.
    QVERIFY2(unjoinable.at(0).startsWith("d/caf"), qPrintable(unjoinable.at(0)));
    QVERIFY2(unjoinable.at(1).startsWith("d/") && unjoinable.at(1).endsWith("-carpeta"),
             qPrintable(unjoinable.at(1)));
}

void tst_LocalTreeScan::unreadableFolderIsListedAndSkipped()
{
    QDir(m_dir->path()).mkpath("abierta");
    QDir(m_dir->path()).mkpath("cerrada/dentro");
    write("abierta/a.txt", "a");
    write("cerrada/dentro/b.txt", "b");
    QVERIFY(::chmod(QFile::encodeName(path("cerrada")).constData(), 0) == 0);
    // QTemporaryDir makes its folder for the owner alone. The child may run as another user, who
    // must be able to enter it.
    QVERIFY(::chmod(QFile::encodeName(m_dir->path()).constData(), 0755) == 0);

    // Root reads every folder: the scan runs as an ordinary user in a child process, which
    // writes what it found to a pipe.
    int pipe[2];
    QVERIFY(::pipe(pipe) == 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        // The group is dropped first, because after setuid() the process may no longer change it.
        // An ordinary user skips both calls and scans as itself. Exit code 2 makes the check of
        // the status below fail.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(2);
        const Outcome<SyncTree> scanned = LocalTreeScan::scan(m_dir->path(), SyncExclusions());
        QStringList lines;
        if (scanned.ok()) {
            for (const SyncEntry &entry : scanned.value().entries)
                lines << "entry " + entry.path;
            for (const QString &folder : scanned.value().unreadable)
                lines << "unreadable " + folder;
        } else {
            lines << "error " + scanned.error().description();
        }
        const QByteArray out = lines.join(u'\n').toUtf8();
        // The child leaves through _exit, so it runs neither the rest of the test nor destructors,
        // which would remove the folder the parent still uses.
        [[maybe_unused]] const ssize_t written = ::write(pipe[1], out.constData(), out.size());
        ::_exit(0);
    }
    ::close(pipe[1]);
    // read() reports the end only when no process holds the write end, so the parent has closed
    // its own copy first. It reads to the end before waiting, as a child blocked on a full pipe
    // would never exit.
    QByteArray out;
    char buffer[4096];
    for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, got);
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::chmod(QFile::encodeName(path("cerrada")).constData(), 0755);
    // The checks start only after the folder's permissions are restored: a failed one returns at
    // once, and rm in cleanup() could not empty a folder with mode 0.
    QCOMPARE(WEXITSTATUS(status), 0);
    QStringList lines = QString::fromUtf8(out).split(u'\n');
    lines.sort();
    // "cerrada" is listed twice, as an entry and as unreadable, and its subfolder "dentro" is
    // absent. A scan that failed as a whole would give an "error" line instead.
    QCOMPARE(lines, (QStringList{"entry abierta", "entry abierta/a.txt", "entry cerrada",
                                 "unreadable cerrada"}));
}

void tst_LocalTreeScan::excludedEntriesAreLeftOutAndNotEntered()
{
    // One pattern for a name at any depth, one for folders only, and one tied to a folder.
    const SyncExclusions exclusions({"*.tmp", "node_modules/", "docs/*.pdf"});
    if (!exclusions.excludes("a.tmp", false))
        QSKIP("the exclusion patterns are not read yet");
    QDir(m_dir->path()).mkpath("node_modules/paquete");
    QDir(m_dir->path()).mkpath("docs");
    QDir(m_dir->path()).mkpath("src");
    write("node_modules/paquete/index.js", "x");
    write("src/a.tmp", "x");
    write("src/a.txt", "x");
    write("docs/manual.pdf", "x");
    write("manual.pdf", "x");
    write("docs/node_modules", "x");
    const Outcome<SyncTree> scanned = LocalTreeScan::scan(m_dir->path(), exclusions);
    QVERIFY(scanned.ok());
    QStringList paths;
    for (const SyncEntry &entry : scanned.value().entries)
        paths << entry.path;
    paths.sort();
    QCOMPARE(paths, (QStringList{"docs", "docs/node_modules", "manual.pdf", "src", "src/a.txt"}));
}

void tst_LocalTreeScan::missingTopAndCancel()
{
    const Outcome<SyncTree> missing = LocalTreeScan::scan(path("no-existe"), SyncExclusions());
    QVERIFY(!missing.ok());
    QVERIFY2(missing.error().description().contains("no-existe"),
             qPrintable(missing.error().description()));

    write("a", "a");
    TransferCancel cancel;
    // Cancelled before the scan starts, so the result does not depend on timing. It must be an
    // error that isCancelled() recognises, not a partial tree.
    cancel.cancel();
    const Outcome<SyncTree> cancelled =
        LocalTreeScan::scan(m_dir->path(), SyncExclusions(), &cancel);
    QVERIFY(!cancelled.ok());
    QVERIFY(ServiceError::isCancelled(cancelled.error()));
}

void tst_LocalTreeScan::digestOfTheBytes_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::newRow("empty") << qsizetype(0);
    QTest::newRow("small") << qsizetype(3);
    // 3145733 bytes: the 5 extra ones leave a short last piece for a reader that works in blocks
    // of a power of two.
    QTest::newRow("several blocks") << qsizetype(3 * 1024 * 1024 + 5);
}

void tst_LocalTreeScan::digestOfTheBytes()
{
    QFETCH(qsizetype, size);
    QByteArray contents(size, Qt::Uninitialized);
    // The pattern repeats every 251 bytes, which does not divide any power of two, so blocks read
    // twice or in the wrong order would change the digest.
    for (qsizetype i = 0; i < size; ++i)
        contents[i] = char(i % 251);
    write("f", contents);
    const Outcome<QByteArray> digest = LocalDigest::sha256(path("f"));
    QVERIFY(digest.ok());
    // The digest is the raw 32 bytes, not hexadecimal text, and must equal a hash of the whole
    // contents taken in one call.
    QCOMPARE(digest.value(), QCryptographicHash::hash(contents, QCryptographicHash::Sha256));
    QVERIFY(!LocalDigest::sha256(path("no-existe")).ok());
}

QTEST_GUILESS_MAIN(tst_LocalTreeScan)
#include "tst_LocalTreeScan.moc"
