#pragma once

#include <QString>

#include <optional>

namespace tobrin {

class AppDatabase;
class AppPaths;

// Files of the blob folder ("sync_blobs/<hash>") are shared: every row whose file has that content points
// at the one copy. A delete of a photo, signature or document removes such a file only when this says no
// live row names it any more (call it after the row's deletion has committed). Paths outside the blob
// folder are never shared: false. `exceptRowId` leaves out a row that is about to drop its file.
bool isSharedBlobFileInUse(AppDatabase& database, const AppPaths& paths,
                           const std::optional<QString>& storedPath, const QString& exceptRowId = QString());

// For a path in the blob folder: removes the file when no live row names it any more (through AppPaths,
// which refuses links on the way) and returns true, also when the file stays because it is still named;
// false for any other path, to which the caller's own delete applies.
bool removeBlobFileIfUnused(AppDatabase& database, const AppPaths& paths,
                            const std::optional<QString>& storedPath, const QString& exceptRowId = QString());

}  // namespace tobrin
