/*
 * Keeps its own copy of the saved profiles and serves it as a flat list of rows. The copy is
 * replaced whole whenever the `TabModel` reports a change, so rows, indexes and references from
 * `profileAt` hold only until the next reset.
 */
#include "ServerListModel.h"

#include "Stores/TabModel.h"

ServerListModel::ServerListModel(TabModel &model, QObject *parent)
    : QAbstractListModel(parent), m_model(model), m_profiles(model.profiles())
{
    connect(&m_model, &TabModel::profilesChanged, this, [this] {
        beginResetModel();
        // The copy changes only between the two reset calls, so views never see a row count that
        // differs from the one they were told.
        m_profiles = m_model.profiles();
        endResetModel();
    });
}

int ServerListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_profiles.size());
}

QString ServerListModel::title(const ServerProfile &profile)
{
    return profile.name.isEmpty() ? profile.host : profile.name;
}

QString ServerListModel::detail(const ServerProfile &profile)
{
    // The port in plain digits: never "2.222".
    return QStringLiteral("%1@%2:%3")
        .arg(profile.username, profile.host, QString::number(profile.port));
}

QVariant ServerListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_profiles.size())
        return {};
    const ServerProfile &profile = m_profiles.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return title(profile);
    case DetailRole:
        return detail(profile);
    case Qt::AccessibleTextRole:
    case Qt::ToolTipRole:
        // Both lines in one text, for instance "web, ana@example:22" for a profile named "web".
        return QStringLiteral("%1, %2").arg(title(profile), detail(profile));
    case ProfileIdRole:
        return profile.id;
    default:
        return {};
    }
}

int ServerListModel::rowOf(const QUuid &id) const
{
    // The first match wins; -1 tells the caller that no row has this id.
    for (int row = 0; row < m_profiles.size(); ++row)
        if (m_profiles.at(row).id == id)
            return row;
    return -1;
}
