/*
 * Writes a "name=value" line for each change signal of a TabModel, in the order the signals
 * arrive, so a test can compare whole sequences. The constructor connects its signals through one
 * helper, and a slot calls the getter when its signal fires, so the line shows what the model
 * holds at that moment. only() then narrows the list to chosen properties.
 */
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

NotificationLog::NotificationLog(TabModel &model)
{
    TabModel *m = &model;
    const auto record = [this, m](const char *name, void (TabModel::*signal)(),
                                  std::function<QString()> value) {
        // The connection belongs to the model but captures the log, so the log must stay alive and
        // in place while the model can still emit.
        QObject::connect(m, signal, m, [this, name, value] {
            entries << QStringLiteral("%1=%2").arg(QLatin1String(name), value());
        });
    };
    record("status", &TabModel::statusChanged, [m] { return m->status(); });
    record("errorMessage", &TabModel::errorMessageChanged,
           [m] { return m->errorMessage().value_or(QStringLiteral("<none>")); });
    record("connectionState", &TabModel::connectionStateChanged,
           [m] { return describe(m->connectionState()); });
    record("currentPath", &TabModel::currentPathChanged, [m] { return m->currentPath(); });
    record("history", &TabModel::historyChanged,
           [m] { return m->history().join(QLatin1Char(',')); });
    record("items", &TabModel::itemsChanged, [m] { return QString::number(m->items().size()); });
    record("selection", &TabModel::selectionChanged,
           [m] { return m->selection().value_or(QStringLiteral("<none>")); });
    record("activity", &TabModel::activityChanged, [m] {
        if (!m->activity())
            return QStringLiteral("<none>");
        const TransferActivity &a = *m->activity();
        if (a.preparing)
            return QStringLiteral("%1 preparando").arg(a.name);
        // An unknown total shows as a question mark: "a.bin 512/1024", or "a.bin 512/?".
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
    // Only the text before the first '=' is compared: "currentPath=/a=b" counts as currentPath.
    for (const QString &entry : entries)
        if (properties.contains(entry.section(u'=', 0, 0)))
            kept << entry;
    return kept;
}
