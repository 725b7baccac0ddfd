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
    return waitUntilSettled(*model) && model->connectionState().isConnected();
}
