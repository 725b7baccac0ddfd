#include "Platform/FolderWatcher.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <cstring>
#include <sched.h>

namespace {

// How many watches this process may hold: set in a user namespace of its own, where the
// kernel counts inotify watches apart and its root may lower the limit (Linux 5.11 and
// later). Empty when that worked; else why not.
QByteArray limitError;
constexpr int watchesAllowed = 3;

bool write(const char *path, const QByteArray &text)
{
    QFile file(QString::fromLatin1(path));
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

void lowerTheLimit()
{
    // Only a process of one thread may enter a new user namespace: before QCoreApplication.
    if (unshare(CLONE_NEWUSER) != 0) {
        limitError = QByteArray("no user namespace: ") + std::strerror(errno);
        return;
    }
    // The folders stay the test's own: root inside is root outside.
    (void)write("/proc/self/setgroups", "deny");
    if (!write("/proc/self/uid_map", "0 0 1\n") || !write("/proc/self/gid_map", "0 0 1\n") ||
        !write("/proc/sys/user/max_inotify_watches", QByteArray::number(watchesAllowed)))
        limitError = "the namespace's inotify limit cannot be set";
}

} // namespace

// The watcher where the system allows only three watches, as a tree with more folders than
// fs.inotify.max_user_watches meets.
class tst_FolderWatcherLimit : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void tooManyFoldersAtStart();
    void tooManyFoldersLater();
};

void tst_FolderWatcherLimit::init()
{
    if (!limitError.isEmpty())
        QSKIP(limitError.constData());
}

void tst_FolderWatcherLimit::tooManyFoldersAtStart()
{
    QTemporaryDir temporary;
    for (const char *folder : {"a", "b", "c"})
        QVERIFY(QDir(temporary.path()).mkdir(QString::fromLatin1(folder)));
    FolderWatcher watcher(temporary.path());
    QVERIFY(!watcher.start());
    QVERIFY2(watcher.errorString().contains(QStringLiteral("fs.inotify.max_user_watches")),
             qPrintable(watcher.errorString()));
    QVERIFY(watcher.watchedFolders().isEmpty());
}

void tst_FolderWatcherLimit::tooManyFoldersLater()
{
    QTemporaryDir temporary;
    FolderWatcher watcher(temporary.path());
    QSignalSpy failed(&watcher, &FolderWatcher::failed);
    QSignalSpy changed(&watcher, &FolderWatcher::changed);
    QVERIFY2(watcher.start(), qPrintable(watcher.errorString()));
    for (const char *folder : {"a", "b", "c"})
        QVERIFY(QDir(temporary.path()).mkdir(QString::fromLatin1(folder)));
    QTRY_COMPARE(failed.count(), 1);
    QVERIFY2(watcher.errorString().startsWith(QStringLiteral("No se pueden vigilar")),
             qPrintable(watcher.errorString()));
    // What is watched still reports.
    QFile file(temporary.filePath(QStringLiteral("a/dentro")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QTRY_VERIFY(std::any_of(changed.cbegin(), changed.cend(), [](const QList<QVariant> &batch) {
        return batch.at(0).toStringList().contains(QStringLiteral("a/dentro"));
    }));
}

int main(int argc, char *argv[])
{
    lowerTheLimit();
    QCoreApplication app(argc, argv);
    tst_FolderWatcherLimit test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_FolderWatcherLimit.moc"
