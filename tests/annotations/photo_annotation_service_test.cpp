/*
 * Checks what saving annotation marks on a photo does to the disk and the database, including
 * saves that are refused or fail halfway. The fixture builds a document with one photo from a 60
 * by 40 PNG, and the tests pass these ids to `service.save`. A save shows in several places that
 * have to agree: the returned path, the rendered JPEG in the `annotations` folder beside the
 * original, the `photo_annotations` rows and the photo's `annotated_path`. The failure tests
 * therefore record the state after a good save, provoke an error and compare those places again.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include "annotation_image_fixtures.h"
#include "core/app_error.h"
#include "core/database/database_error.h"
#include "features/documents/data/document_repository.h"
#include "features/documents/data/photo_annotation_repository.h"
#include "features/documents/data/photo_annotation_service.h"
#include "features/documents/data/photo_repository.h"
#include "support/test_database.h"

namespace tobrin {
namespace {

using Element = PhotoAnnotationElement;

class PhotoAnnotationServiceTest : public ::testing::Test {
  protected:
    PhotoAnnotationServiceTest()
        : documents(*t.database, t.paths, t.clock),
          photos(*t.database, documents, t.paths, t.clock),
          annotations(*t.database, t.clock),
          service(annotations, photos, t.paths) {
        documentId = documents.create(DocumentType::defectReport, std::nullopt);
        const QString picked =
            t.dir.writeFile("picked/photo.png", test::encodeImage(test::filledImage(60, 40), "png"));
        photoId = photos.addFromPath(std::nullopt, documentId, std::nullopt, std::nullopt, picked);
        // Moves time on after the setup, so an `updated_at` written by a later save differs from
        // the one written when the document was created.
        t.clock.advanceSeconds(5);
    }

    DatabaseConnection& db() { return *t.connection(); }
    // Reads the photo again at each call, so `annotatedPath` shows what the last save left. The
    // result of `byId` is dereferenced unchecked, so the photo has to be found.
    DocumentPhoto photo() { return *photos.byId(photoId); }
    // A file that cannot be opened gives an empty array, so a copy that has vanished differs from
    // the non-empty bytes read before.
    QByteArray read(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Hidden files are listed too, so a leftover temporary file with a leading dot would show up.
    QStringList annotationFiles() {
        return QDir(QFileInfo(*photo().originalPath).absolutePath() + "/annotations")
            .entryList(QDir::Files | QDir::Hidden);
    }
    qint64 liveRows() {
        return db()
            .queryValue("SELECT COUNT(*) FROM photo_annotations WHERE photo_id = ? AND deleted_at IS NULL",
                        {photoId})
            .toInt64();
    }

    // Members are built in the order of declaration: `t` supplies the database, paths and clock to
    // the others, `photos` takes `documents`, and `service` takes `annotations` and `photos`.
    // Reordering them would hand out references to objects not yet built.
    test::TestDatabase t;
    DocumentRepository documents;
    PhotoRepository photos;
    PhotoAnnotationRepository annotations;
    PhotoAnnotationService service;
    QString documentId;
    QString photoId;
};

// The tests depend on these values: the first mark puts red at the corner pixel (0, 0), and the
// third is the one with `#0000FF`, the colour the refusing trigger looks for.
const QList<Element> kMarks = {
    Element::rectangle("#FF0000", 0, 0, 1, 1),
    Element::arrow("#00FF00", {0.2, 0.8}, {0.6, 0.3}),
    Element::rectangle("#0000FF", 0.4, 0.4, 0.2, 0.2, 8),
};

TEST_F(PhotoAnnotationServiceTest, SaveWritesTheCopyStoresTheRowsAndRecordsThePath) {
    const QString original = *photo().originalPath;
    const auto path = service.save(documentId, kMarks, photoId);

    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path, QFileInfo(original).absolutePath() + "/annotations/photo_" + photoId + "_annotated.jpg");
    const QImage copy(*path);
    ASSERT_EQ(copy.size(), QSize(60, 40));
    // JPEG is lossy, so the red channel is held against a threshold instead of the exact 255.
    EXPECT_GT(qRed(copy.pixel(0, 0)), 200);
    EXPECT_EQ(photo().annotatedPath, *path);
    // The column holds the form that `t.paths.store` gives, while `photo()` hands back the full
    // path.
    EXPECT_EQ(db().queryValue("SELECT annotated_path FROM document_photos WHERE id = ?", {photoId}).toText(),
              t.paths.store(*path));
    EXPECT_EQ(service.list(photoId), kMarks);
    // The clock has stood still since the save and moved 5 seconds since the document was created,
    // so equality here means the save touched the document.
    EXPECT_EQ(db().queryValue("SELECT updated_at FROM documents WHERE id = ?", {documentId}).toText(),
              t.clock.now().toIsoString());

    // Saving again replaces the same file and leaves no temporary file behind.
    t.clock.advanceSeconds(5);
    EXPECT_EQ(service.save(documentId, {kMarks[1]}, photoId), path);
    EXPECT_EQ(annotationFiles(), QStringList{QFileInfo(*path).fileName()});
    EXPECT_EQ(service.list(photoId), QList<Element>{kMarks[1]});
    // One mark went in after three, so a count of 1 shows that a save replaces the earlier marks
    // and does not add to them.
    EXPECT_EQ(liveRows(), 1);
}

TEST_F(PhotoAnnotationServiceTest, AnEmptySaveResetsThePhoto) {
    const QString path = *service.save(documentId, kMarks, photoId);
    ASSERT_TRUE(QFileInfo::exists(path));

    EXPECT_EQ(service.save(documentId, {}, photoId), std::nullopt);

    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(liveRows(), 0);
    // No value and an empty string both count as having no annotated copy.
    EXPECT_FALSE(photo().annotatedPath.has_value() && !photo().annotatedPath->isEmpty());
    EXPECT_TRUE(service.list(photoId).isEmpty());
}

TEST_F(PhotoAnnotationServiceTest, AFailedRowSaveLeavesThePreviousCopyRowsAndPath) {
    const QString path = *service.save(documentId, {kMarks[0]}, photoId);
    const QByteArray previous = read(path);
    // The trigger is made after the first save and matches on the blue of `kMarks[2]`, so the red
    // mark is already stored and the next save fails inside the database.
    db().execute(
        "CREATE TEMP TRIGGER refuse_marks BEFORE INSERT ON photo_annotations "
        "WHEN NEW.json_data LIKE '%#0000FF%' BEGIN SELECT RAISE(ABORT, 'refused'); END");

    EXPECT_THROW(service.save(documentId, kMarks, photoId), DatabaseError);

    EXPECT_EQ(read(path), previous);
    EXPECT_EQ(annotationFiles(), QStringList{QFileInfo(path).fileName()});
    EXPECT_EQ(service.list(photoId), QList<Element>{kMarks[0]});
    EXPECT_EQ(photo().annotatedPath, path);
}

TEST_F(PhotoAnnotationServiceTest, AMissingOriginalFailsWithTheRenderersMessageAndKeepsTheMarks) {
    const QString path = *service.save(documentId, {kMarks[0]}, photoId);
    const QByteArray previous = read(path);
    // The photo's row stays and just its file goes, so the lookup succeeds and the error comes
    // from rendering: its text names `sourcePath`, not `photoId`.
    ASSERT_TRUE(QFile::remove(*photo().originalPath));

    try {
        service.save(documentId, kMarks, photoId);
        ADD_FAILURE() << "saved";
    } catch (const ArgumentError& error) {
        EXPECT_TRUE(error.message().startsWith("Photo not found (sourcePath:"))
            << error.message().toStdString();
    }
    EXPECT_EQ(read(path), previous);
    EXPECT_EQ(service.list(photoId), QList<Element>{kMarks[0]});
    EXPECT_EQ(photo().annotatedPath, path);
}

TEST_F(PhotoAnnotationServiceTest, PhotosThatAreNotLiveOrLieOutsideAreRefused) {
    photos.remove(documentId, photoId);
    for (const QString& id : {photoId, QString("unknown")}) {
        try {
            service.save(documentId, kMarks, id);
            // `ADD_FAILURE` records the failure without leaving the test, so the second id is
            // still tried.
            ADD_FAILURE() << id.toStdString();
        } catch (const ArgumentError& error) {
            EXPECT_TRUE(error.message().startsWith("Photo not found (photoId:"))
                << error.message().toStdString();
        }
    }

    // A row from elsewhere whose stored original is an absolute path outside the documents directory.
    QTemporaryDir outside;
    const QString foreign = outside.filePath("photo.png");
    QFile file(foreign);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(test::encodeImage(test::filledImage(10, 10), "png"));
    file.close();
    db().execute(
        "INSERT INTO document_photos (id, document_id, original_path, created_at, updated_at) "
        "VALUES ('foreign', ?, ?, '2026-03-01T10:00:00.000', '2026-03-01T10:00:00.000')",
        {documentId, foreign});
    EXPECT_THROW(service.save(documentId, kMarks, "foreign"), ArgumentError);
    // The refusal has to come before the target folder is created, or a folder would appear beside
    // the foreign file.
    EXPECT_FALSE(QFileInfo::exists(outside.filePath("annotations")));
    EXPECT_EQ(db().queryValue("SELECT COUNT(*) FROM photo_annotations WHERE photo_id = 'foreign'").toInt64(),
              0);
}

TEST_F(PhotoAnnotationServiceTest, UnsafeCharactersOfThePhotoIdBecomeUnderscores) {
    // Slash, space, colon and backslash each become one underscore, so `c:\` gives `c__`; letters,
    // digits, dots, hyphens and underscores stay.
    EXPECT_EQ(PhotoAnnotationService::targetPath("/docs/tobrin/documents/d/photos/general/p.jpg",
                                                 "a/b c:\\..d-1_x.y"),
              "/docs/tobrin/documents/d/photos/general/annotations/photo_a_b_c__..d-1_x.y_annotated.jpg");

    const QString original = *photo().originalPath;
    // With its slashes replaced, `../../x y` becomes `.._.._x_y`, a plain file name part that
    // cannot climb out of `annotations`. The row shares the fixture's original, which lies inside
    // the documents directory.
    db().execute(
        "INSERT INTO document_photos (id, document_id, original_path, created_at, updated_at) "
        "VALUES ('../../x y', ?, ?, '2026-03-01T10:00:00.000', '2026-03-01T10:00:00.000')",
        {documentId, t.paths.store(original)});
    const auto path = service.save(documentId, kMarks, "../../x y");
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path, QFileInfo(original).absolutePath() + "/annotations/photo_.._.._x_y_annotated.jpg");
    EXPECT_TRUE(QFileInfo::exists(*path));
}

}  // namespace
}  // namespace tobrin
