/*
 * Runs the photo repository against a real test database and real files, checking three things
 * after each operation: the document_photos row, the files on disk and the outbox entry. The
 * fixture creates one document, and its helpers write picked images into a separate temporary
 * folder, so anything found below the storage root was put there by the repository or by
 * touchFile. Most tests follow one path: a source file is decoded, copied into a folder chosen by
 * its owner, and recorded with a relative path, size and hash. The failure tests check the
 * reverse, that a refused operation leaves neither a row nor a file behind.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#include <set>

#include "../documents/document_test_support.h"
#include "../documents/qstring_printer.h"
#include "core/app_error.h"
#include "core/storage/content_hash.h"
#include "features/documents/data/document_repository.h"
#include "features/documents/data/photo_repository.h"
#include "photo_fixtures.h"
#include "support/test_database.h"

namespace tobrin {
namespace {

using test::countRows;
using test::encodedImage;
using test::insertRow;
using test::outboxOperation;

// Members are initialised in declaration order, not in the order of the constructor's list. The
// database helper t must therefore stay first and documents must stay ahead of photos, because
// each later object is built from the earlier ones.
class PhotoRepositoryTest : public ::testing::Test {
  protected:
    PhotoRepositoryTest()
        : documents(*t.database, t.paths, t.clock), photos(*t.database, documents, t.paths, t.clock) {
        documentId = documents.create(DocumentType::defectReport, std::nullopt);
        // The document is stamped at creation. Moving the clock on by a second means that a later
        // photo change gives it a different updated_at, which the tests compare with the earlier
        // value.
        t.clock.advanceSeconds(1);
    }

    DatabaseConnection& db() { return *t.connection(); }

    // A picked file outside the documents directory.
    QString source(const QString& name, const QByteArray& bytes) {
        // A name may contain subfolders, since the parent directory is created first. The QFile
        // closes when the function ends, which flushes the bytes before a caller can use the path.
        const QString path = picked.filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    QString documentUpdatedAt() {
        return db().queryValue("SELECT updated_at FROM documents WHERE id = ?", {documentId}).toText();
    }

    SqlRow photoRow(const QString& id) {
        // Reads the raw row with no filter on deleted_at, so soft-deleted photos are still visible
        // here, while byId returns nothing for them. The result is dereferenced unchecked: the id
        // must exist in the table.
        return *db().queryOne("SELECT * FROM document_photos WHERE id = ?", {id});
    }

    // Every file below the documents directory except the database files.
    QStringList storedFiles() {
        QStringList files;
        // Hidden files are included so that a leftover with a leading dot would also be noticed.
        // The iterator promises no particular order, so comparing two lists is dependable only for
        // lists of at most one file.
        QDirIterator it(t.paths.root() + "/tobrin", QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            files.append(it.next());
        }
        return files;
    }

    // Creates a one-byte file below the test directory, not a decodable image. It stands for
    // derived files, such as an annotated copy, which the repository only has to delete or point
    // to.
    QString touchFile(const QString& relative) { return t.dir.writeFile(relative, "x"); }

    test::TestDatabase t;
    QTemporaryDir picked;
    DocumentRepository documents;
    PhotoRepository photos;
    QString documentId;
};

TEST_F(PhotoRepositoryTest, AddingToADefectStoresTheCopyInItsFolderAtTheEndOfTheGroup) {
    const QByteArray first = encodedImage(64, 48);
    const QByteArray second = encodedImage(32, 24);
    const QString before = documentUpdatedAt();
    // The arguments are defect id, document id, stage id, explicit photo type and source path. A
    // missing defect or stage is nullopt, and the repository derives the group, folder and type
    // from what is present.
    const QString firstId = photos.addFromPath(QString("d1"), documentId, std::nullopt, std::nullopt,
                                               source("IMG_0001.JPEG", first));
    const QString secondId = photos.addFromPath(QString("d1"), documentId, std::nullopt, std::nullopt,
                                                source("IMG_0002.JPG", second));

    const DocumentPhoto photo = *photos.byId(secondId);
    EXPECT_EQ(photo.photoType, QString("defect"));
    EXPECT_EQ(photo.defectId, QString("d1"));
    EXPECT_EQ(photo.inspectionStageId, std::nullopt);
    // Places start at 1 and a new photo goes after the last one of its group, so the second photo
    // of defect d1 gets 2.
    EXPECT_EQ(photo.sortOrder, 2);
    EXPECT_EQ(photos.byId(firstId)->sortOrder, 1);
    EXPECT_EQ(photo.width, 32);
    EXPECT_EQ(photo.height, 24);
    EXPECT_EQ(photo.fileSize, second.size());
    EXPECT_EQ(photo.comment, std::nullopt);

    const QString folder = t.paths.root() + "/tobrin/documents/" + documentId + "/photos/defects/d1";
    ASSERT_TRUE(photo.originalPath);
    EXPECT_EQ(QFileInfo(*photo.originalPath).absolutePath(), folder);
    // The stored name is generated and keeps only the extension of the picked file, in lower case:
    // IMG_0002.JPG ends in .jpg. The spelling is otherwise kept, so the first photo's .JPEG
    // becomes .jpeg and not .jpg.
    EXPECT_TRUE(QRegularExpression("^photo_\\d{13}_[0-9a-f]{8}\\.jpg$")
                    .match(QFileInfo(*photo.originalPath).fileName())
                    .hasMatch())
        << photo.originalPath->toStdString();
    EXPECT_TRUE(photos.byId(firstId)->originalPath->endsWith(".jpeg"));

    const SqlRow row = photoRow(secondId);
    // The row holds the path relative to the storage root, while byId hands out the absolute one.
    // t.paths.store converts the absolute form into the stored one, so both forms must name the
    // same file.
    EXPECT_EQ(row.text("original_path"), t.paths.store(*photo.originalPath));
    EXPECT_FALSE(QDir::isAbsolutePath(row.text("original_path")));
    EXPECT_EQ(row.text("content_hash"), sha256OfBytes(second));
    EXPECT_EQ(row.text("blob_status"), QString("local"));
    EXPECT_EQ(row.int64("rev"), 1);
    EXPECT_EQ(outboxOperation(db(), "document_photos", secondId), QString("upsert"));
    EXPECT_NE(documentUpdatedAt(), before);
}

TEST_F(PhotoRepositoryTest, TypeAndFolderFollowTheGroup) {
    const QByteArray jpeg = encodedImage(20, 20);
    const QString general =
        photos.addFromPath(std::nullopt, documentId, std::nullopt, std::nullopt, source("g.jpg", jpeg));
    const QString stage =
        photos.addFromPath(std::nullopt, documentId, QString("s1"), std::nullopt, source("s.jpg", jpeg));
    // With both a defect and a stage given, the defect decides the type and the folder. The
    // expected folder is defects/d2, not stages/s1.
    const QString both =
        photos.addFromPath(QString("d2"), documentId, QString("s1"), std::nullopt, source("b.jpg", jpeg));
    // An explicit type replaces only the label. Without a defect or stage the photo still belongs
    // to the general group, so it lies in the general folder and takes place 2 behind the first
    // general photo.
    const QString typed = photos.addFromPath(std::nullopt, documentId, std::nullopt,
                                             QString("pre_defect_inspection"), source("p.jpg", jpeg));
    const QString root = t.paths.root() + "/tobrin/documents/" + documentId + "/photos/";
    struct Case {
        QString id;
        QString type;
        QString folder;
    };
    for (const Case& c :
         {Case{general, "general", root + "general"}, Case{stage, "inspection_stage", root + "stages/s1"},
          Case{both, "defect", root + "defects/d2"},
          Case{typed, "pre_defect_inspection", root + "general"}}) {
        const DocumentPhoto photo = *photos.byId(c.id);
        EXPECT_EQ(photo.photoType, c.type);
        EXPECT_EQ(QFileInfo(*photo.originalPath).absolutePath(), c.folder) << c.type.toStdString();
    }
    EXPECT_EQ(photos.byId(typed)->sortOrder, 2);  // second general photo
}

TEST_F(PhotoRepositoryTest, ListsOneGroupAndCountsOwners) {
    const QByteArray jpeg = encodedImage(16, 16);
    EXPECT_TRUE(photos.countsByDefect(documentId).isEmpty());
    const QString g1 =
        photos.addFromPath(std::nullopt, documentId, std::nullopt, std::nullopt, source("1.jpg", jpeg));
    photos.addFromPath(QString("d1"), documentId, std::nullopt, std::nullopt, source("2.jpg", jpeg));
    photos.addFromPath(QString("d1"), documentId, std::nullopt, std::nullopt, source("3.jpg", jpeg));
    photos.addFromPath(QString("d2"), documentId, std::nullopt, std::nullopt, source("4.jpg", jpeg));
    photos.addFromPath(std::nullopt, documentId, QString("s1"), std::nullopt, source("5.jpg", jpeg));
    // The later creation time is what separates g1 and g2 once the update below gives both of them
    // sort order 1. Without this step the tie would have no defined winner.
    t.clock.advanceSeconds(1);
    const QString g2 =
        photos.addFromPath(std::nullopt, documentId, std::nullopt, std::nullopt, source("6.jpg", jpeg));
    // Two photos with one sort order come in creation order.
    db().execute("UPDATE document_photos SET sort_order = 1 WHERE id = ?", {g2});

    QStringList general;
    // Leaving out the defect and stage selects photos that have neither, not the whole document.
    // Six photos exist at this point, but only g1 and g2 are expected.
    for (const DocumentPhoto& photo : photos.list(documentId)) {
        general.append(photo.id);
    }
    EXPECT_EQ(general, QStringList({g1, g2}));
    EXPECT_EQ(photos.list(documentId, QString("d1")).size(), 2);
    EXPECT_EQ(photos.list(documentId, std::nullopt, QString("s1")).size(), 1);
    // Photos without a defect do not appear under an empty key: of the six photos, three belong to
    // defects and are split 2 and 1. The stage photo is counted only by countsByStage.
    EXPECT_EQ(photos.countsByDefect(documentId), (QHash<QString, qint64>{{"d1", 2}, {"d2", 1}}));
    EXPECT_EQ(photos.countsByStage(documentId), (QHash<QString, qint64>{{"s1", 1}}));

    photos.remove(documentId, g1);
    EXPECT_EQ(photos.list(documentId).size(), 1);
    EXPECT_EQ(photos.byId(g1), std::nullopt);
}

TEST_F(PhotoRepositoryTest, FileNamesAndFoldersAreMadeSafe) {
    struct ExtensionCase {
        QString name;
        QString extension;
    };
    // Only the last suffix counts, so a.tar.PNG gives .png. Seven characters after the dot are
    // still accepted and eight fall back to .jpg, as does a name with no suffix, an empty one
    // after a final dot, or nothing but a leading dot, as in .hidden.
    for (const ExtensionCase& c : {ExtensionCase{"IMG.JPEG", ".jpeg"}, ExtensionCase{"scan", ".jpg"},
                                   ExtensionCase{"a.Heic", ".heic"}, ExtensionCase{"x.abcdefgh", ".jpg"},
                                   ExtensionCase{"x.abcdefg", ".abcdefg"}, ExtensionCase{"dot.", ".jpg"},
                                   ExtensionCase{".hidden", ".jpg"}, ExtensionCase{"a.tar.PNG", ".png"}}) {
        EXPECT_EQ(PhotoStorageService::safeExtension(c.name), c.extension) << c.name.toStdString();
    }
    struct SegmentCase {
        QString id;
        QString segment;
    };
    // Characters outside the accepted set become one underscore each, counted per character and
    // not per byte: the six Cyrillic letters give six underscores. Leading dots are replaced so
    // that ".." cannot climb out of a folder, while the inner dot of Ab-1_2.3 stays. An empty id
    // becomes "_", so it still makes a folder level.
    for (const SegmentCase& c :
         {SegmentCase{"a/b c", "a_b_c"}, SegmentCase{"..", "__"}, SegmentCase{".x", "_x"},
          SegmentCase{"", "_"}, SegmentCase{"Ab-1_2.3", "Ab-1_2.3"}, SegmentCase{"дефект", "______"}}) {
        EXPECT_EQ(PhotoStorageService::safeSegment(c.id), c.segment) << c.id.toStdString();
    }

    // A file without an extension is stored as ".jpg"; hostile owner ids stay inside the document folder.
    const QString id = photos.addFromPath(QString("../../../escape"), documentId, std::nullopt, std::nullopt,
                                          source("scan", encodedImage(10, 10, "png")));
    const QString path = *photos.byId(id)->originalPath;
    EXPECT_TRUE(path.endsWith(".jpg"));
    EXPECT_TRUE(
        AppPaths::isInside(path, t.paths.root() + "/tobrin/documents/" + documentId + "/photos/defects"))
        << path.toStdString();
    // The document id passes through the same replacement as the owner id: "doc/1 x" becomes
    // doc_1_x, with the slash no longer opening a new folder level.
    EXPECT_EQ(photos.storage().folder(std::nullopt, "doc/1 x", std::nullopt),
              t.paths.root() + "/tobrin/documents/doc_1_x/photos/general");
}

TEST_F(PhotoRepositoryTest, BadInputLeavesNoRowAndNoFile) {
    const QByteArray jpeg = encodedImage(200, 150);
    struct Case {
        const char* name;
        std::function<QString()> path;
        bool argumentError;
    };
    const std::vector<Case> cases = {
        {"not an image", [&] { return source("notes.jpg", "just some text, not a picture"); }, false},
        {"truncated jpeg", [&] { return source("cut.jpg", jpeg.left(jpeg.size() / 2)); }, false},
        {"zero bytes", [&] { return source("empty.jpg", QByteArray()); }, false},
        {"missing file", [&] { return picked.filePath("gone.jpg"); }, true},
        {"a folder",
         [&] {
             QDir().mkpath(picked.filePath("folder.jpg"));
             return picked.filePath("folder.jpg");
         },
         true},
    };
    // Each source is created only when its case runs. A path that does not lead to a regular file
    // must give ArgumentError, and a file whose content is no complete picture must give
    // FormatError; an exception of another type escapes and fails the test.
    for (const Case& c : cases) {
        const QString path = c.path();
        try {
            photos.addFromPath(QString("d1"), documentId, std::nullopt, std::nullopt, path);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const ArgumentError& error) {
            EXPECT_TRUE(c.argumentError) << c.name;
            EXPECT_TRUE(error.message().contains("File not found")) << error.message().toStdString();
        } catch (const FormatError& error) {
            EXPECT_FALSE(c.argumentError) << c.name;
            EXPECT_FALSE(error.message().isEmpty());
        }
        EXPECT_EQ(countRows(db(), "SELECT COUNT(*) FROM document_photos"), 0) << c.name;
        // Checked after each case, so a leftover copy is reported with the name of the input that
        // caused it.
        EXPECT_EQ(storedFiles(), QStringList()) << c.name;
    }
    EXPECT_EQ(countRows(db(), "SELECT COUNT(*) FROM sync_outbox WHERE entity_table = 'document_photos'"), 0);
}

TEST_F(PhotoRepositoryTest, AFailedRowWriteRemovesTheCopy) {
    // No document with this id: the foreign key refuses the row after the file was copied.
    EXPECT_THROW(photos.addFromPath(std::nullopt, "no-such-document", std::nullopt, std::nullopt,
                                    source("a.jpg", encodedImage(10, 10))),
                 DatabaseError);
    // The file system takes no part in the database rollback, so the repository has to delete the
    // copy itself when the row is refused.
    EXPECT_EQ(storedFiles(), QStringList());
    EXPECT_EQ(countRows(db(), "SELECT COUNT(*) FROM document_photos"), 0);
}

TEST_F(PhotoRepositoryTest, ReplaceKeepsIdentityAndSyncStateAndRemovesOldFiles) {
    // This first photo exists only to push the one under test to place 2. Replacing must keep that
    // place and neither reset it to 1 nor move the photo to the end as 3.
    photos.addFromPath(QString("d1"), documentId, std::nullopt, std::nullopt,
                       source("a.jpg", encodedImage(10, 10)));
    const QString id = photos.addFromPath(QString("d1"), documentId, std::nullopt, std::nullopt,
                                          source("b.jpg", encodedImage(12, 12)));
    const QString oldOriginal = *photos.byId(id)->originalPath;
    const QString optimized = touchFile("tobrin/documents/" + documentId + "/photos/defects/d1/opt.jpg");
    const QString annotated =
        touchFile("tobrin/documents/" + documentId + "/photos/defects/d1/annotations/a.jpg");
    // The row is set up as if it had already been synchronised and had derived files. The values
    // differ from those of a fresh row, so the checks below can tell which columns replace keeps
    // and which it resets.
    db().execute(
        "UPDATE document_photos SET comment = 'Трещина', optimized_path = ?, annotated_path = ?, "
        "org_id = 'org-7', server_rev = 4, blob_status = 'uploaded', blob_key = 'k1' WHERE id = ?",
        {t.paths.store(optimized), t.paths.store(annotated), id});
    insertRow(db(), "photo_annotations",
              {{"id", QString("a1")},
               {"photo_id", id},
               {"created_at", QString("2026-03-01T10:00:00.000")},
               {"updated_at", QString("2026-03-01T10:00:00.000")}});

    const QByteArray replacement = encodedImage(300, 100, "png");
    photos.replace(documentId, id, source("new.png", replacement));

    const DocumentPhoto photo = *photos.byId(id);
    EXPECT_EQ(photo.sortOrder, 2);
    EXPECT_EQ(photo.comment, QString("Трещина"));
    EXPECT_EQ(photo.photoType, QString("defect"));
    EXPECT_EQ(photo.optimizedPath, std::nullopt);
    EXPECT_EQ(photo.annotatedPath, std::nullopt);
    EXPECT_EQ(photo.width, 300);
    EXPECT_EQ(photo.height, 100);
    EXPECT_EQ(photo.fileSize, replacement.size());
    EXPECT_TRUE(photo.originalPath->endsWith(".png"));
    EXPECT_TRUE(QFileInfo::exists(*photo.originalPath));
    const SqlRow row = photoRow(id);
    EXPECT_EQ(row.text("content_hash"), sha256OfBytes(replacement));
    // The new content has not been uploaded, so the status returns from uploaded to local. The
    // organisation, server revision and blob key belong to the photo's identity on the server and
    // stay as they were.
    EXPECT_EQ(row.text("blob_status"), QString("local"));
    EXPECT_EQ(row.text("org_id"), QString("org-7"));
    EXPECT_EQ(row.int64("server_rev"), 4);
    EXPECT_EQ(row.text("blob_key"), QString("k1"));
    for (const QString& gone : {oldOriginal, optimized, annotated}) {
        EXPECT_FALSE(QFileInfo::exists(gone)) << gone.toStdString();
    }
    // Only the rendered annotated image goes with the old content. The annotation row itself stays
    // live after a replacement, unlike after a deletion.
    EXPECT_EQ(countRows(db(), "SELECT COUNT(*) FROM photo_annotations WHERE deleted_at IS NULL"), 1);
}

TEST_F(PhotoRepositoryTest, ReplaceRefusesBadInputAndUnknownPhotosWithoutChanges) {
    const QString id = photos.addFromPath(std::nullopt, documentId, std::nullopt, std::nullopt,
                                          source("a.jpg", encodedImage(10, 10)));
    // The whole row is kept for comparison, so a refused replace that touched any column would be
    // noticed, not just one that changed the path.
    const SqlRow before = photoRow(id);
    const QStringList filesBefore = storedFiles();
    EXPECT_THROW(photos.replace(documentId, id, picked.filePath("missing.jpg")), ArgumentError);
    EXPECT_THROW(photos.replace(documentId, id, source("bad.jpg", "nope")), FormatError);
    try {
        // The source is a valid picture here, so the refusal can come only from the unknown id.
        // The copy must not remain in storage either, which the final file list confirms.
        photos.replace(documentId, "unknown", source("c.jpg", encodedImage(5, 5)));
        ADD_FAILURE() << "no error";
    } catch (const ArgumentError& error) {
        EXPECT_TRUE(error.message().contains("Photo not found"));
    }
    EXPECT_EQ(RowMap::fromSqlRow(photoRow(id)), RowMap::fromSqlRow(before));
    EXPECT_EQ(storedFiles(), filesBefore);
}

TEST_F(PhotoRepositoryTest, DeleteSoftDeletesAnnotationsWithThePhotoAndRemovesItsFiles) {
    const QString id = photos.addFromPath(std::nullopt, documentId, std::nullopt, std::nullopt,
                                          source("a.jpg", encodedImage(10, 10)));
    const QString original = *photos.byId(id)->originalPath;
    const QString annotated =
        touchFile("tobrin/documents/" + documentId + "/photos/general/annotations/a.jpg");
    // Records the annotated file in the row; without it, remove would have no stored path by which
    // to find and delete that file.
    photos.updateAnnotatedPath(documentId, id, annotated);
    EXPECT_EQ(photoRow(id).text("annotated_path"), t.paths.store(annotated));
    for (const char* annotation : {"a1", "a2"}) {
        insertRow(db(), "photo_annotations",
                  {{"id", QString(annotation)},
                   {"photo_id", id},
                   {"created_at", QString("2026-03-01T10:00:00.000")},
                   {"updated_at", QString("2026-03-01T10:00:00.000")}});
    }
    // Taken after the annotated path was set, so the difference checked at the end comes from
    // remove and not from the earlier update.
    const QString before = documentUpdatedAt();
    t.clock.advanceSeconds(1);

    photos.remove(documentId, id);

    EXPECT_FALSE(photoRow(id).isNull("deleted_at"));
    EXPECT_EQ(
        countRows(db(),
                  "SELECT COUNT(*) FROM photo_annotations WHERE deleted_at IS NOT NULL AND photo_id = ?",
                  {id}),
        2);
    // Deleting the photo must queue a delete for each of its annotations as well as for the photo
    // itself.
    for (const QString& row : {QString("a1"), QString("a2")}) {
        EXPECT_EQ(outboxOperation(db(), "photo_annotations", row), QString("delete"));
    }
    EXPECT_EQ(outboxOperation(db(), "document_photos", id), QString("delete"));
    EXPECT_FALSE(QFileInfo::exists(original));
    EXPECT_FALSE(QFileInfo::exists(annotated));
    EXPECT_NE(documentUpdatedAt(), before);
}

TEST_F(PhotoRepositoryTest, DeleteWithFilesAlreadyGoneAndDeleteOfAGroup) {
    const QByteArray jpeg = encodedImage(10, 10);
    const QString lonely =
        photos.addFromPath(std::nullopt, documentId, std::nullopt, std::nullopt, source("a.jpg", jpeg));
    // The file is removed behind the repository's back. A missing file must not stop the deletion,
    // or such a photo could never be removed from its document.
    QFile::remove(*photos.byId(lonely)->originalPath);
    photos.remove(documentId, lonely);
    EXPECT_FALSE(photoRow(lonely).isNull("deleted_at"));

    for (const char* name : {"1.jpg", "2.jpg", "3.jpg"}) {
        photos.addFromPath(QString("d1"), documentId, std::nullopt, std::nullopt, source(name, jpeg));
    }
    const QString stagePhoto =
        photos.addFromPath(std::nullopt, documentId, QString("s1"), std::nullopt, source("4.jpg", jpeg));
    // Removing the group of one defect leaves the other photos of the document alone, which the
    // stage photo proves. Only after removeForStage is the storage empty.
    photos.removeForDefect(documentId, "d1");
    EXPECT_TRUE(photos.list(documentId, QString("d1")).isEmpty());
    EXPECT_TRUE(photos.countsByDefect(documentId).isEmpty());
    EXPECT_TRUE(photos.byId(stagePhoto));
    photos.removeForStage(documentId, "s1");
    EXPECT_EQ(storedFiles(), QStringList());
}

TEST_F(PhotoRepositoryTest, AnnotatedPathIsStoredRelativeAndCleared) {
    const QString id = photos.addFromPath(std::nullopt, documentId, std::nullopt, std::nullopt,
                                          source("a.jpg", encodedImage(10, 10)));
    // No file is created at this path. The method only records the location and does not require
    // the image to exist yet.
    const QString annotated =
        t.paths.root() + "/tobrin/documents/" + documentId + "/photos/general/annotations/x.jpg";
    photos.updateAnnotatedPath(documentId, id, annotated);
    EXPECT_EQ(photos.byId(id)->annotatedPath, annotated);
    // The insert wrote revision 1 and the update raised it to 2, so a changed annotation path
    // counts as a change of the photo row.
    EXPECT_EQ(photoRow(id).int64("rev"), 2);
    photos.updateAnnotatedPath(documentId, id, std::nullopt);
    EXPECT_TRUE(photoRow(id).isNull("annotated_path"));
}

TEST_F(PhotoRepositoryTest, ConcurrentAddsToOneGroupGetDistinctPlaces) {
    const QByteArray jpeg = encodedImage(40, 30);
    QStringList sources;
    // The sources are written before the first task starts, so the tasks share only the repository
    // and the document, not the creation of test files.
    for (int i = 0; i < 6; ++i) {
        sources.append(source(QString("p%1.jpg").arg(i), jpeg));
    }
    QList<QFuture<QString>> adds;
    for (const QString& path : sources) {
        // Finding the next place and inserting the row must act as one step. If two tasks both saw
        // 2 as the highest place, both would take 3 and the set below would hold fewer than six
        // values.
        adds.append(QtConcurrent::run([this, path] {
            return photos.addFromPath(QString("d1"), documentId, std::nullopt, std::nullopt, path);
        }));
    }
    std::set<qint64> orders;
    for (auto& add : adds) {
        // result() waits for the task, so no task still uses the fixture once this loop has
        // finished.
        orders.insert(photos.byId(add.result())->sortOrder);
    }
    EXPECT_EQ(orders, (std::set<qint64>{1, 2, 3, 4, 5, 6}));
    // The six pictures have identical content and go to one folder, so this shows that no copy
    // overwrote another.
    EXPECT_EQ(storedFiles().size(), 6);
}

}  // namespace
}  // namespace tobrin
