#include "SyncPlan.h"

std::optional<SyncAction::Kind> SyncAction::effective() const
{
    if (!included)
        return std::nullopt;
    if (kind == Kind::conflict)
        return resolution;
    return kind;
}

QString SyncAction::label(Kind kind)
{
    switch (kind) {
    case Kind::upload:
        return QStringLiteral("Subir");
    case Kind::download:
        return QStringLiteral("Bajar");
    case Kind::deleteRemote:
        return QStringLiteral("Borrar en el servidor");
    case Kind::deleteLocal:
        return QStringLiteral("Borrar aquí");
    case Kind::conflict:
        return QStringLiteral("Conflicto");
    }
    return {};
}

QString SyncPlan::summary() const
{
    return {};
}

bool SyncPlan::deletes() const
{
    return false;
}
