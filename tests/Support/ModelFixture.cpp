#include "ModelFixture.h"

#include <QFile>
#include <QTest>

bool waitUntilSettled(const TabModel &model, int milliseconds)
{
    return QTest::qWaitFor(
        [&] {
            return !model.activity() && !model.status().startsWith(QStringLiteral("Leyendo")) &&
                   !model.status().startsWith(QStringLiteral("Conectando"));
        },
        milliseconds);
}

bool ModelFixture::connect(const QString &initialPath)
{
    ServerProfile profile;
    profile.host = QStringLiteral("memoria");
    profile.username = QStringLiteral("ana");
    profile.initialPath = initialPath;
    model->connect(profile, server.password);
    // A job of the connection before may still put its last word in the status line while
    // this one connects: the connection's own state says when it is done.
    return QTest::qWaitFor([&] { return !model->connectionState().isConnecting(); }, 20000) &&
           waitUntilSettled(*model) && model->connectionState().isConnected();
}

QUrl writeLocalFile(const QString &folder, const QString &name, const QByteArray &contents)
{
    QFile file(folder + u'/' + name);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write the local file");
    file.write(contents);
    return QUrl::fromLocalFile(file.fileName());
}

RemoteItem listedItem(const TabModel &model, const QString &name)
{
    for (const RemoteItem &entry : model.items())
        if (entry.name == name)
            return entry;
    qFatal("no such entry");
}
