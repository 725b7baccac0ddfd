#pragma once

#include <QSet>
#include <QString>

// The name of a copy made beside its original: "informe (copia).pdf", then
// "informe (copia 2).pdf" and so on, the first not taken. The extension stays last so the
// copy opens as the original does; ".tar.gz" and its kind count as one extension, a leading
// dot (".bashrc") as none, and a folder has none. A copy of a copy counts on from its number
// instead of growing "(copia) (copia)".
namespace DuplicateName {

QString next(const QString &name, bool folder, const QSet<QString> &taken);

} // namespace DuplicateName
