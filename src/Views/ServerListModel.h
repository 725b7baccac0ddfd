#pragma once

#include "Models/ServerProfile.h"

#include <QAbstractListModel>

class TabModel;

// The saved servers as rows: the name (or the host) as the row's text, and the connection
// ("usuario@host:puerto") as its second line.
class ServerListModel final : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role { ProfileIdRole = Qt::UserRole + 1, DetailRole };

    explicit ServerListModel(TabModel &model, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    const ServerProfile &profileAt(int row) const { return m_profiles.at(row); }
    int rowOf(const QUuid &id) const;

    static QString title(const ServerProfile &profile);
    static QString detail(const ServerProfile &profile);

private:
    TabModel &m_model;
    QList<ServerProfile> m_profiles;
};
