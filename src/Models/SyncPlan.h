#pragma once

#include "SyncEntry.h"
#include "SyncPair.h"
#include "SyncSnapshot.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// One entry that differs between the two sides, and what a run does with it.
struct SyncAction final
{
    enum class Kind {
        upload,       // "Subir"
        download,     // "Bajar"
        deleteRemote, // "Borrar en el servidor"
        deleteLocal,  // "Borrar aquí"
        conflict      // "Conflicto": settled by the user, per file
    };

    Kind kind = Kind::upload;
    QString path; // from the pair's folders, as in SyncEntry
    bool folder = false;
    std::optional<SyncEntry> local;  // absent when the local side has none
    std::optional<SyncEntry> remote; // absent when the server has none
    // For a conflict, why it is one: "Cambiado en los dos lados desde la última vez".
    QString reason;
    // The preview's box: a row left out does nothing.
    bool included = true;
    // How the user settled a conflict: upload or download; absent while unsettled.
    std::optional<Kind> resolution;

    // What a run does: the kind, or a conflict's resolution; absent for a row left out or an
    // unsettled conflict. A conflict settled towards the side that lacks the entry (the other
    // side deleted it meanwhile) is that side's deletion: "Bajar" of a file the server no
    // longer has deletes it here.
    std::optional<Kind> effective() const;
    // "Subir", "Bajar", "Borrar en el servidor", "Borrar aquí", "Conflicto".
    static QString label(Kind kind);

    friend bool operator==(const SyncAction &, const SyncAction &) = default;
};

// What a comparison found: the rows of the preview, by path.
struct SyncPlan final
{
    SyncPair pair;
    QList<SyncAction> actions; // sorted by path, a folder before what it holds
    // Entries neither copied nor deleted, each "ruta: motivo" (a link, a name the other side
    // cannot hold, a folder that could not be read).
    QStringList skipped;
    qsizetype equal = 0; // entries found the same on both sides
    // The pair's snapshot with the entries found equal now recorded and those gone from both
    // sides dropped; saved when the run ends.
    SyncSnapshot snapshot;

    // The included rows: "12 archivos para subir, 3,4 MB; 2 para borrar en el servidor", or
    // "Las dos carpetas son iguales." when there is nothing to do.
    QString summary() const;
    // Whether an included row deletes something: the second confirmation is then asked.
    bool deletes() const;
};
