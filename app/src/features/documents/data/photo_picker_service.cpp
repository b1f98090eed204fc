/*
 * Asks the host's file panel for pictures and hands back the chosen paths as futures. The public
 * calls all go through one private step that builds the panel request from the current quality
 * profile and sends it over the messenger. They differ only in whether several files may be chosen
 * and in what happens to the result.
 */
#include "features/documents/data/photo_picker_service.h"

#include <QVariantList>

#include "core/app_error.h"
#include "platform/host/host_files.h"
#include "tobrin/engine/host_channels.h"
#include "tobrin/engine/messenger.h"

namespace tobrin {

namespace ch = host_channels;

namespace {

std::optional<QString> firstOf(const QStringList& files) {
    if (files.isEmpty()) {
        return std::nullopt;
    }
    return files.first();
}

}  // namespace

PhotoPickerService::PhotoPickerService(engine::Messenger* messenger, QualityReader quality,
                                       GallerySaver saveToGallery)
    : messenger_(messenger), quality_(std::move(quality)), saveToGallery_(std::move(saveToGallery)) {}

QVariantMap PhotoPickerService::request(PhotoQualityProfile profile, bool multiple) {
    static const QStringList extensions = {
        QStringLiteral("jpg"),  QStringLiteral("jpeg"), QStringLiteral("png"), QStringLiteral("webp"),
        QStringLiteral("heic"), QStringLiteral("heif"), QStringLiteral("bmp"), QStringLiteral("gif"),
        QStringLiteral("tif"),  QStringLiteral("tiff")};
    QVariantMap arguments{
        {QStringLiteral("title"), QString()},
        {QStringLiteral("filters"),
         QVariantList{QVariantMap{{QStringLiteral("label"), QStringLiteral("Images")},
                                  {QStringLiteral("extensions"), extensions}}}},
        {QStringLiteral("multiple"), multiple},
        {ch::kFileSelectorImageQuality, imageQuality(profile)},
    };
    // The same side goes into width and height, so the longer edge is limited in either
    // orientation. A profile without a limit leaves both keys out.
    if (const std::optional<int> side = maxDimension(profile)) {
        arguments.insert(ch::kFileSelectorMaxWidth, static_cast<double>(*side));
        arguments.insert(ch::kFileSelectorMaxHeight, static_cast<double>(*side));
    }
    return arguments;
}

// An exception from the quality reader becomes a failed future, so callers handle errors in one
// place. Without a reader the standard profile applies. The messenger is dereferenced here and
// must not be null.
QFuture<QStringList> PhotoPickerService::pick(bool multiple) const {
    QVariantMap arguments;
    try {
        arguments = request(quality_ ? quality_() : PhotoQualityProfile::standard, multiple);
    } catch (...) {
        return QtFuture::makeExceptionalFuture<QStringList>(std::current_exception());
    }
    return chooseFilesWithHost(*messenger_, arguments);
}

QFuture<std::optional<QString>> PhotoPickerService::chooseSingleFromGallery() const {
    return pick(false).then([](const QStringList& files) { return firstOf(files); });
}

QFuture<QStringList> PhotoPickerService::chooseFromGallery() const {
    return pick(true);
}

QFuture<std::optional<QString>> PhotoPickerService::takePhoto() const {
    // The saver is captured by copy, so the continuation does not need this object to be alive
    // when the panel closes. A cancelled panel gives no file and skips the saver.
    return pick(false).then([saveToGallery = saveToGallery_](const QStringList& files) {
        const std::optional<QString> file = firstOf(files);
        if (file && saveToGallery) {
            saveToGallery(*file);
        }
        return file;
    });
}

}  // namespace tobrin
