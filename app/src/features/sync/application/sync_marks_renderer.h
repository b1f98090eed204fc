#pragma once

#include <mutex>

#include "features/sync/application/sync_engine_support.h"

namespace tobrin {

class AppDatabase;
class AppPaths;
class PhotoAnnotationService;

// Draws the marked copy of photos whose marks came from another device: a photo with live marks and no
// marked copy here gets one, drawn from the rows. Skipped until the annotation service is set.
class SyncMarksRenderer {
  public:
    SyncMarksRenderer(AppDatabase& database, const AppPaths& paths);

    void setPhotoAnnotations(PhotoAnnotationService* annotations);

    // Returns how many copies were drawn; a photo that fails alone is logged and skipped.
    int renderMissing(const SyncLogger& logger);

  private:
    AppDatabase& database_;
    const AppPaths& paths_;
    std::mutex mutex_;  // guards annotations_
    PhotoAnnotationService* annotations_ = nullptr;
};

}  // namespace tobrin
