#pragma once

#include <QFileInfo>
#include <QString>

#include <functional>

namespace tobrin {

// Walks the regular files below `root`, depth first in name order, without following symbolic links:
// a linked file or folder is skipped (never entered), so a link loop ends and nothing outside `root` is
// reached. `visit` receives the path relative to `root` with "/" between segments. `enter`, when given,
// is asked for each folder's relative path and may skip it. A folder that cannot be listed throws
// StateError. Nothing happens when `root` does not exist.
void walkRegularFiles(const QString& root, const std::function<void(const QString&, const QFileInfo&)>& visit,
                      const std::function<bool(const QString&)>& enter = {});

}  // namespace tobrin
