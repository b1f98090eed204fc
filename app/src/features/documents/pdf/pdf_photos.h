#pragma once

#include <QImage>
#include <QList>
#include <QString>

#include <optional>
#include <vector>

#include "features/documents/domain/document_child_records.h"
#include "platform/pdf/pdf_layout.h"

namespace tobrin {

class AppPaths;
class PdfLabels;

// One photo made ready for a PDF: the upright, shrunk JPEG to embed, or the mark of a photo that cannot
// be shown (its id is printed in the placeholder).
struct PdfPhoto {
    std::optional<pdf::PdfImage> image;
    bool isLandscape = true;  // width >= height; also true for an unavailable photo
    std::optional<QString> missingPhotoId;

    static PdfPhoto missing(const QString& photoId);
};

// The best existing file of a photo: the annotated copy, else the optimized copy, else the original.
class PdfPhotoResolver {
  public:
    static std::optional<QString> resolve(const DocumentPhoto& photo);
    // The same among the files the file locator finds for the photo (its document folders or the blob
    // of its content hash, no symbolic link on the way); a path a row names anywhere else is never read,
    // so such a photo prints as unavailable.
    static std::optional<QString> resolve(const DocumentPhoto& photo, const AppPaths& paths);
    // The photo with each path replaced by the file the locator finds for it (FileLocator::located).
    static DocumentPhoto confined(const DocumentPhoto& photo, const AppPaths& paths);
};

// Reading and shrinking photos for a PDF. One photo after another, in list order; a photo that cannot be
// read or decoded becomes PdfPhoto::missing and never stops the document. A large JPEG is decoded at the
// decoder's exact 1/2, 1/4 or 1/8 reduction (never below 1600 pixels) before the box filter; prepare()
// keeps its buffers from one photo to the next.
class PdfPhotoPreparer {
  public:
    static constexpr int kMaxSide = 1600;
    static constexpr int kJpegQuality = 75;

    static QList<PdfPhoto> prepare(const QList<DocumentPhoto>& photos);
    // prepare() reading only files inside each photo's document folders (PdfPhotoResolver::confined).
    static QList<PdfPhoto> prepare(const QList<DocumentPhoto>& photos, const AppPaths& paths);
    static PdfPhoto prepareOne(const DocumentPhoto& photo);
    // The image, or a box-filtered copy whose longer side is 1600 pixels (sides rounded half away from 0).
    static QImage downscaleForPdf(const QImage& image);
    // How far the JPEG decoder itself shrinks a picture of the stored size for a PDF: 8, 4 or 2 when that
    // divides both sides and leaves the longer side at least 1600 pixels, else 1 (not at all).
    static int decoderReduction(QSize stored);
};

// The lines of a photo group: a landscape photo alone, two consecutive portraits side by side, a portrait
// followed by a landscape (or last) alone.
std::vector<std::vector<int>> photoLayoutRows(const std::vector<bool>& landscapeFlags);

// The layout nodes of a group of photos for the page flow, one below the other: "No photos" for an empty
// group, else the lines of photos each followed by 8 pt, then the comment paragraph when not empty.
std::vector<pdf::Node> photoGroup(const QList<PdfPhoto>& photos, const std::optional<QString>& comment,
                                  const PdfLabels& labels);
// One photo's box: 460 × 260 (landscape alone), 460 × 280 (portrait alone), 210 × 280 (paired portrait);
// an unavailable photo is a framed placeholder filling the box.
pdf::Node photoWidget(const PdfPhoto& photo, const PdfLabels& labels, bool pairedPortrait = false);

// The plain paragraph of the report layouts: the text in the base style ("-" when empty), then 8 pt.
std::vector<pdf::Node> paragraph(const QString& text);

// Appends `more` to `out`.
void appendNodes(std::vector<pdf::Node>& out, std::vector<pdf::Node> more);

}  // namespace tobrin
