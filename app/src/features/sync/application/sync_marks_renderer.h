#pragma once

#include <mutex>

#include "features/sync/application/sync_engine_support.h"

namespace tobrin {

class AppDatabase;
class AppPaths;
class PhotoAnnotationService;

// Keeps the marked copies of photos current with the rows, whichever device changed them: a photo with
// live marks whose copy here is missing or was drawn from another original or other marks (its stamp)
// gets a new one; a photo whose marks are gone loses its copy. A copy is recorded only while the row
// still names the original and copy that were read (else the next cycle looks again). Skipped until the
// annotation service is set.
class SyncMarksRenderer {
  public:
    SyncMarksRenderer(AppDatabase& database, const AppPaths& paths);

    void setPhotoAnnotations(PhotoAnnotationService* annotations);

    // Returns how many copies were drawn and recorded; a photo that fails alone is logged and skipped.
    int renderMissing(const SyncLogger& logger);

  private:
    AppDatabase& database_;
    const AppPaths& paths_;
    std::mutex mutex_;  // guards annotations_
    PhotoAnnotationService* annotations_ = nullptr;
};

}  // namespace tobrin
