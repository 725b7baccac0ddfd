#pragma once

#include "Models/Outcome.h"

#include <QString>

// Removes an entry below a local folder, a folder with everything it holds, without ever
// following a link: each folder on the way is opened relative to the one above it and refused
// when it is a link, so a link that appeared anywhere in the path, or inside the folder being
// removed, leads nowhere outside. A link is removed as a link.
namespace LocalRemoval {

// `relative` from `root`, names joined by "/" ("fotos/2024"). `root` itself is taken as it is.
Outcome<void> remove(const QString &root, const QString &relative);

} // namespace LocalRemoval
