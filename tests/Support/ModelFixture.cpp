#include "ModelFixture.h"

#include <QTest>

bool waitUntilSettled(const AppModel &model, int milliseconds)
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
