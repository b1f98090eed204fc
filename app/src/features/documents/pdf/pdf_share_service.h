#pragma once

#include <QFuture>
#include <QString>

namespace tobrin::engine {
class Messenger;
}

namespace tobrin {

// Hands a generated PDF on: to the system share sheet ("tobrin/share") or to the application the system
// opens PDF files with ("tobrin/url_launcher").
//
// Both calls are made from the UI thread and return at once; the future finishes when the host has
// answered. A path with no file behind it fails the future with ArgumentError("PDF file not found
// (path: ...)") before the host is asked anything; a host failure fails it with StateError carrying the
// host's message.
class PdfShareService {
  public:
    static inline const QString kPdfMimeType = QStringLiteral("application/pdf");

    explicit PdfShareService(engine::Messenger* messenger);

    // Shows the share sheet with the one file, typed "application/pdf". Its answer is not read.
    QFuture<void> share(const QString& path) const;
    // Opens the file's absolute file URL; when no application accepts it, fails with
    // StateError("No application is registered to open <path as passed>").
    QFuture<void> open(const QString& path) const;

  private:
    engine::Messenger* messenger_;
};

// Saving a taken photo to the system's picture library. The desktop has none: nothing is saved, the
// host is not asked, and the answer is always false.
class GallerySaverService {
  public:
    bool saveImage(const QString& path) const;
};

}  // namespace tobrin
