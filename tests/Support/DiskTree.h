#pragma once

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStringList>

// Trees on the test server's disk in one notation: "a/" a folder, "a/b=text" a file with its
// contents. The suite runs as root; the trees are given to the server's user.
namespace DiskTree {

// A new folder below `home` holding `tree`.
inline QString make(const QString &home, const QString &user, const QStringList &tree)
{
    const QString top =
        home + QStringLiteral("/arbol-%1")
                   .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    QDir().mkpath(top);
    for (const QString &line : tree) {
        if (line.endsWith(u'/')) {
            QDir().mkpath(top + u'/' + line);
            continue;
        }
        const QString path = top + u'/' + line.section(u'=', 0, 0);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write the tree");
        file.write(line.section(u'=', 1).toUtf8());
    }
    QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), user, top});
    return top;
}

// What lies below `folder`, sorted.
inline QStringList of(const QString &folder)
{
    QStringList tree;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info = it.nextFileInfo();
        const QString relative = QDir(folder).relativeFilePath(info.filePath());
        if (info.isDir()) {
            tree << relative + u'/';
            continue;
        }
        QFile file(info.filePath());
        if (!file.open(QIODevice::ReadOnly))
            qFatal("cannot read the tree");
        tree << relative + u'=' + QString::fromUtf8(file.readAll());
    }
    tree.sort();
    return tree;
}

} // namespace DiskTree
