#pragma once

#include <QList>
#include <QString>
#include <utility>

// A change of permissions asked for in "Propiedades": the bits the user decided, and what to
// do with the contents of folders.
struct PermissionChange
{
    enum class Contents { all, files, folders };

    quint32 mask = 0; // the bits the user set one way or the other; the others stay
    quint32 bits = 0; // their values
    // Also everything below the folders, of the kinds `contents` names. The kinds then hold
    // for the chosen entries too, so that "solo archivos" never takes a folder's execute bit.
    bool includeContents = false;
    Contents contents = Contents::all;

    quint32 applyTo(quint32 permissions) const
    {
        return ((permissions & ~mask) | (bits & mask)) & 07777;
    }
    bool reaches(bool folder) const
    {
        if (!includeContents || contents == Contents::all)
            return true;
        return folder == (contents == Contents::folders);
    }
};

// How a change of permissions went: entries it set, and those the server refused (path and
// reason). It goes on past refusals, so every one of them is listed.
struct PermissionReport
{
    quint64 changed = 0;
    QList<std::pair<QString, QString>> failures;
    bool cancelled = false;
};
