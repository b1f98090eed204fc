/*
 * Checks the limit on decoding pictures, first as arithmetic on sizes and encoded bytes, then
 * through the application paths that read a picture. The second test takes three small files that
 * claim or hold a huge picture, or have an empty scan, and feeds each to photo add, annotation,
 * PDF and logo reading, in that order. Scene holds the application and one ordinary photo; the
 * annotation step overwrites that photo's stored file, and the PDF step relies on finding it
 * overwritten.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QTemporaryDir>

#include "../photos/photo_fixtures.h"
#include "app/app_core.h"
#include "core/app_error.h"
#include "core/database/app_database.h"
#include "core/image/image_decode_limit.h"
#include "core/storage/app_paths.h"
#include "core/storage/content_hash.h"
#include "features/documents/data/app_repositories.h"
#include "features/documents/data/document_repository.h"
#include "features/documents/data/pdf_branding_service.h"
#include "features/documents/data/photo_annotation_service.h"
#include "features/documents/data/photo_repository.h"
#include "features/documents/pdf/pdf_lifecycle_service.h"
#include "picture_bombs.h"
#include "support/fake_host_services.h"
#include "support/peak_memory.h"
#include "support/temp_documents_dir.h"

namespace tobrin {
namespace {

TEST(ImageDecodeLimit, TheRuleCountsPixelsAndDecodedBytes) {
    EXPECT_TRUE(ImageDecodeLimit::allows(QSize(10'000, 10'000)));   // 100 megapixels, 400 MB
    // One column more gives 100,010,000 pixels. At 4 bytes each that is about 400 MB, well under
    // the 512 MB accepted below, so the pixel count alone has to refuse it.
    EXPECT_FALSE(ImageDecodeLimit::allows(QSize(10'001, 10'000)));
    EXPECT_FALSE(ImageDecodeLimit::allows(QSize(9'000, 9'000), 8));  // 81 MP at 16 bits a channel: 648 MB
    EXPECT_TRUE(ImageDecodeLimit::allows(QSize(8'000, 8'000), 8));   // 512 MB exactly
    EXPECT_TRUE(ImageDecodeLimit::allows(QSize()));                  // unknown: the allocation limit decides

    EXPECT_FALSE(ImageDecodeLimit::refusal(test::encodedImage(64, 48)).has_value());
    EXPECT_FALSE(ImageDecodeLimit::refusal(test::encodedImage(64, 48, "jpg", true)).has_value());  // progressive
    EXPECT_FALSE(ImageDecodeLimit::refusal(test::encodedImage(64, 48, "png")).has_value());
    EXPECT_TRUE(ImageDecodeLimit::refusal(test::jpegClaiming(30'000, 30'000))->startsWith("image too large"));
    // 200 × 100 is far inside the size rule, so only the missing scan data can be the reason here.
    EXPECT_TRUE(ImageDecodeLimit::refusal(test::jpegWithEmptyScan(200, 100))->startsWith("damaged image"));
    EXPECT_FALSE(ImageDecodeLimit::hasEmptyJpegScan(test::encodedImage(200, 100)));

    QBuffer buffer;
    QImageReader reader(&buffer);
    ImageDecodeLimit::apply(reader);
    // In Qt 6 this limit is a static setting counted in MiB, so it holds for the whole process and
    // not just for this reader.
    EXPECT_EQ(reader.allocationLimit(), 512);
}

// A document with one ordinary photo, over a folder of its own.
struct Scene {
    Scene() {
        AppCore::Options options;
        options.documentsRoot = dir.path();
        options.messenger = host.messenger();
        core = std::make_unique<AppCore>(options);
        doc = r().documents().create(DocumentType::defectReport, std::nullopt, {});
        photo = r().photos().addFromPath(std::nullopt, doc, std::nullopt, std::nullopt,
                                         picked("fine.jpg", test::encodedImage(80, 60)));
    }
    AppRepositories& r() { return core->repositories(); }
    // The QFile closes as the function returns, so the bytes are on disk before the caller uses
    // the path.
    QString picked(const QString& name, const QByteArray& bytes) {
        const QString path = QDir(pickedDir.path()).filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    int photoFiles() {
        return QDir(dir.filePath("tobrin/documents/" + doc + "/photos/general")).entryList(QDir::Files).size();
    }

    // Members are destroyed in reverse order, so `core` goes before the folders and the host
    // services it was built with.
    test::TempDocumentsDir dir;
    QTemporaryDir pickedDir;
    test::FakeHostServices host;
    std::unique_ptr<AppCore> core;
    QString doc;
    QString photo;
};

TEST(PictureBombs, AreRefusedBeforeDecodingOnPhotoAddAnnotationAndPdf) {
    struct Bomb {
        const char* name;
        QByteArray bytes;
        const char* reason;
    };
    // The first two come to 900 and 400 million pixels. 6000 × 4000 is only 24 million (96 MB at 4
    // bytes each), which the size rule allows, so the third has to be refused for its empty scan.
    const Bomb bombs[] = {
        {"JPEG claiming 30000 x 30000", test::jpegClaiming(30'000, 30'000), "image too large"},
        {"PNG of 20000 x 20000", test::pngBomb(20'000), "image too large"},
        {"JPEG of 6000 x 4000 with an empty scan",
         test::withFrameSize(test::jpegWithEmptyScan(16, 16), 6'000, 4'000), "damaged image"},
    };
    for (const Bomb& bomb : bombs) {
        SCOPED_TRACE(bomb.name);
        ASSERT_LT(bomb.bytes.size(), 2 * 1024 * 1024);
        Scene scene;
        test::resetPeakResident();

        // Photo add: a clear error, no row, no file.
        try {
            // The picked name has no extension, so it gives no hint of the format.
            scene.r().photos().addFromPath(std::nullopt, scene.doc, std::nullopt, std::nullopt,
                                           scene.picked("bomb", bomb.bytes));
            ADD_FAILURE() << "the photo was added";
        } catch (const FormatError& error) {
            EXPECT_TRUE(error.message().startsWith(bomb.reason)) << error.message().toStdString();
        }
        EXPECT_EQ(scene.r().photos().list(scene.doc).size(), 1);
        EXPECT_EQ(scene.photoFiles(), 1);

        // Annotation: the stored original turned into the bomb (its row naming the bomb's content, so
        // that the file is taken as the photo's).
        const QString original = *scene.r().photos().byId(scene.photo)->originalPath;
        {
            // The inner block closes the file, so the bomb is fully written before the save below
            // reads it.
            QFile file(original);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(bomb.bytes);
        }
        scene.core->database().instance()->execute("UPDATE document_photos SET content_hash = ? WHERE id = ?",
                                                   {sha256OfBytes(bomb.bytes), scene.photo});
        try {
            scene.r().photoAnnotationService().save(
                scene.doc, {PhotoAnnotationElement::arrow("#FF0000", {0.1, 0.1}, {0.9, 0.9})}, scene.photo);
            ADD_FAILURE() << "the annotated copy was rendered";
        } catch (const AppError& error) {
            // Here the reason may stand anywhere in the message, while photo add has to begin with
            // it.
            EXPECT_TRUE(error.message().contains(bomb.reason)) << error.message().toStdString();
        }
        EXPECT_FALSE(scene.r().photos().byId(scene.photo)->annotatedPath.has_value());

        // PDF: the photo prints as unavailable, the document is still made.
        const PdfInputs inputs = scene.r().pdfLifecycle().gatherInputs(*scene.r().documents().byId(scene.doc));
        ASSERT_EQ(inputs.generalPhotos.size(), 1);
        EXPECT_FALSE(inputs.generalPhotos[0].image.has_value());
        EXPECT_EQ(inputs.generalPhotos[0].missingPhotoId, scene.photo);
        EXPECT_NO_THROW(scene.r().pdfLifecycle().generate(scene.doc));

        // A logo is read by the same rule.
        scene.dir.writeFile("companies/c1/logo.png", bomb.bytes);
        DirectoryEntity company;
        company.values.set("logo_path", QStringLiteral("companies/c1/logo.png"));
        EXPECT_FALSE(PdfBrandingService::resolve(company, scene.core->paths()).logoBytes.has_value());

        // Sanitizers take memory of their own, so the bound is checked in ordinary builds only.
        if (!test::kSanitizedBuild) {
            // The 20000 × 20000 grey PNG needs 400,000,000 bytes at one byte a pixel, about 381
            // MiB, so decoding it whole even once would pass this bound.
            EXPECT_LT(test::peakResidentMiB(), 200.0);
        }
    }
}

}  // namespace
}  // namespace tobrin
