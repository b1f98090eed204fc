#pragma once

#include <QFuture>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

#include "features/documents/domain/photo_quality_profile.h"

namespace tobrin::engine {
class Messenger;
}

namespace tobrin {

// The one place that asks the user for picture files: photos for a photo group, a replacement picture,
// a company logo. Each request reads the photo quality profile first (so a changed setting applies to the
// next request) and passes its longest side and JPEG quality to the host's file panel
// ("tobrin/file_selector"), filtered to images. The desktop panel returns the chosen files unchanged.
//
// Requests run on the UI thread and finish when the user closes the panel. A cancelled panel is no
// error (none, or an empty list); a failing host call fails the future with StateError.
class PhotoPickerService {
  public:
    using QualityReader = std::function<PhotoQualityProfile()>;
    // Saves a taken photo to the system gallery; its result is not used.
    using GallerySaver = std::function<void(const QString& path)>;

    PhotoPickerService(engine::Messenger* messenger, QualityReader quality, GallerySaver saveToGallery = {});

    QFuture<std::optional<QString>> chooseSingleFromGallery() const;
    QFuture<QStringList> chooseFromGallery() const;
    // One picture from the file panel (the desktop has no camera source), then the gallery saver.
    QFuture<std::optional<QString>> takePhoto() const;

    // The panel request for a profile.
    static QVariantMap request(PhotoQualityProfile profile, bool multiple);

  private:
    QFuture<QStringList> pick(bool multiple) const;

    engine::Messenger* messenger_;
    QualityReader quality_;
    GallerySaver saveToGallery_;
};

}  // namespace tobrin
