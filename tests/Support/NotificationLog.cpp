#include "ModelFixture.h"

namespace {
QString describe(const ConnectionState &state)
{
    switch (state.kind()) {
    case ConnectionState::Case::disconnected:
        return QStringLiteral("disconnected");
    case ConnectionState::Case::connecting:
        return QStringLiteral("connecting");
    case ConnectionState::Case::connected:
        return QStringLiteral("connected(%1)").arg(state.label());
    }
    return {};
}
} // namespace

NotificationLog::NotificationLog(AppModel &model)
{
    AppModel *m = &model;
    const auto record = [this, m](const char *name, void (AppModel::*signal)(),
                                  std::function<QString()> value) {
        QObject::connect(m, signal, m, [this, name, value] {
            entries << QStringLiteral("%1=%2").arg(QLatin1String(name), value());
        });
    };
    record("status", &AppModel::statusChanged, [m] { return m->status(); });
    record("errorMessage", &AppModel::errorMessageChanged,
           [m] { return m->errorMessage().value_or(QStringLiteral("<none>")); });
    record("connectionState", &AppModel::connectionStateChanged,
           [m] { return describe(m->connectionState()); });
    record("currentPath", &AppModel::currentPathChanged, [m] { return m->currentPath(); });
    record("history", &AppModel::historyChanged,
           [m] { return m->history().join(QLatin1Char(',')); });
    record("items", &AppModel::itemsChanged, [m] { return QString::number(m->items().size()); });
    record("selection", &AppModel::selectionChanged,
           [m] { return m->selection().value_or(QStringLiteral("<none>")); });
    record("activity", &AppModel::activityChanged, [m] {
        if (!m->activity())
            return QStringLiteral("<none>");
        const TransferActivity &a = *m->activity();
        if (a.preparing)
            return QStringLiteral("%1 preparando").arg(a.name);
        QString shown =
            QStringLiteral("%1 %2/%3")
                .arg(a.name)
                .arg(a.completedBytes)
                .arg(a.totalBytes ? QString::number(*a.totalBytes) : QStringLiteral("?"));
        if (a.filesTotal)
            shown +=
                QStringLiteral(" %1/%2 archivos").arg(a.filesDone.value_or(0)).arg(*a.filesTotal);
        return shown;
    });
}

QStringList NotificationLog::only(const QStringList &properties) const
{
    QStringList kept;
    for (const QString &entry : entries)
        if (properties.contains(entry.section(u'=', 0, 0)))
            kept << entry;
    return kept;
}
