/*
 * Checks that a path names an existing file, then passes it to the host through one messenger, as
 * a shared file or as a file URL to launch. Both methods run the same check first, so a bad path
 * gives an already failed future and no channel call. The messenger is a bare pointer dereferenced
 * in both calls, so it must still be alive whenever either is made.
 */
#include "features/documents/pdf/pdf_share_service.h"

#include <QFileInfo>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <exception>

#include "core/app_error.h"
#include "platform/host/host_files.h"
#include "tobrin/engine/host_channels.h"
#include "tobrin/engine/messenger.h"

namespace tobrin {

namespace ch = host_channels;

namespace {

// A PDF that was deleted (or a folder in its place) must be reported before a host service is asked.
std::exception_ptr missingFileError(const QString& path) {
    if (!path.isEmpty() && QFileInfo(path).isFile()) {
        return nullptr;
    }
    return std::make_exception_ptr(ArgumentError(QStringLiteral("PDF file not found (path: %1)").arg(path)));
}

}  // namespace

PdfShareService::PdfShareService(engine::Messenger* messenger) : messenger_(messenger) {}

QFuture<void> PdfShareService::share(const QString& path) const {
    if (std::exception_ptr error = missingFileError(path)) {
        return QtFuture::makeExceptionalFuture(error);
    }
    return shareFileWithHost(*messenger_, path, kPdfMimeType);
}

QFuture<void> PdfShareService::open(const QString& path) const {
    if (std::exception_ptr error = missingFileError(path)) {
        return QtFuture::makeExceptionalFuture(error);
    }
    const QString url = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString();
    return messenger_
        ->invokeMethod(ch::kUrlLauncher, ch::kUrlLauncherLaunch, QVariantMap{{QStringLiteral("url"), url}})
        .then([path](const engine::ChannelReply& reply) {
            // A host failure is thrown first, so the boolean below is read from a successful
            // answer; a value that does not convert to true counts as a refusal.
            throwIfHostFailed(reply);
            if (!reply.value.toBool()) {
                throw StateError(QStringLiteral("No application is registered to open ") + path);
            }
        });
}

bool GallerySaverService::saveImage(const QString& /*path*/) const {
    return false;
}

}  // namespace tobrin
