/*
 * Sorts entries bound for a folder into those that go, those that also replace something, and
 * those refused. A first pass counts the namesakes, then a second takes the entries in order and
 * asks the panels about each namesake until an answer covers the rest. It changes nothing itself;
 * the Decision it returns is for the caller to act on.
 */
#include "NamesakeQuestions.h"

#include "Platform/FilePanels.h"
#include "Services/RemoteMove.h"

#include <QHash>

NamesakeQuestions::Decision NamesakeQuestions::ask(FilePanels &panels, const QList<Entry> &entries,
                                                   const QList<RemoteItem> &present,
                                                   const QString &folder, bool copy)
{
    QHash<QString, bool> taken; // name → is a folder
    for (const RemoteItem &item : present)
        taken.insert(item.name, item.isDirectory);
    qsizetype namesakes = 0;
    // Counts only names taken by the same kind, the ones the second pass can ask about.
    for (const Entry &entry : entries) {
        const auto there = taken.constFind(entry.targetName);
        if (there != taken.cend() && *there == entry.item.isDirectory)
            ++namesakes;
    }

    Decision decision;
    std::optional<NamesakeAnswer> forAll;
    for (const Entry &entry : entries) {
        const auto there = taken.constFind(entry.targetName);
        if (there == taken.cend()) {
            decision.kept << entry;
            continue;
        }
        if (*there != entry.item.isDirectory) {
            decision.refused << RemoteMove::otherKind(entry.targetName, *there).description();
            continue;
        }
        // Lowered before asking, so the question carries how many namesakes are still to come:
        // with 3, the first says 2 and the last 0.
        --namesakes;
        NamesakeAnswer answer;
        if (forAll) {
            answer = *forAll;
        } else {
            answer = panels.askNamesake(
                {entry.targetName, folder, entry.item.isDirectory, *there, copy, namesakes});
            if (answer.applyToAll)
                forAll = answer;
        }
        switch (answer.choice) {
        case NamesakeAnswer::Choice::cancel:
            // Drops what earlier answers had gathered, so a cancelled decision holds no entries.
            return Decision{true, {}, {}, {}};
        case NamesakeAnswer::Choice::skip:
            break;
        case NamesakeAnswer::Choice::replace:
            decision.kept << entry;
            decision.replacing << entry.item.path();
            break;
        }
    }
    return decision;
}
