#pragma once

#include <QString>
#include <QUuid>
#include <optional>

// Identifiers of profiles, transfers and temporary files: 128-bit random values written in the
// canonical 36-character form (8-4-4-4-12 hexadecimal digits), upper-case when written.
namespace Identifier {

QUuid make();
QString toText(const QUuid &id);
// Accepts exactly the canonical form in either case: no braces, no URN prefix, no other length.
std::optional<QUuid> fromText(const QString &text);

} // namespace Identifier
