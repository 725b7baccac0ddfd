#pragma once

#include "Models/RemoteItem.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

class FilePanels;

// The questions before entries go into a folder where some of their names are taken: one per
// namesake, "Aplicar a todos" answering those after it, "Cancelar" stopping everything. A
// file meeting a folder, or a folder meeting a file, is not asked about: no answer could
// replace it, so it is left out with a word of why. Asked before anything changes.
class NamesakeQuestions final
{
public:
    // An entry and the name it takes in the folder.
    struct Entry
    {
        RemoteItem item;
        QString targetName;
    };
    struct Decision
    {
        bool cancelled = false;
        QList<Entry> kept;       // to move or copy, in the order given
        QSet<QString> replacing; // paths of the kept entries that take a namesake's place
        QStringList refused;     // why each entry of the other kind's name was left out
    };

    // `present` is the target folder's listing.
    static Decision ask(FilePanels &panels, const QList<Entry> &entries,
                        const QList<RemoteItem> &present, const QString &folder, bool copy);
};
