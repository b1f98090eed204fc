/*
 * Runs document, photo, signature and PDF operations on a document whose folders are links to
 * elsewhere or whose database rows name files it does not own, and checks that the other files
 * survive. The table test pairs each entry of layouts() with each entry of operations(). For a
 * pair it builds a fresh HostileLayouts, plants the layout, takes a snapshot of the outside
 * folder, runs the operation and compares; planting comes after the constructor has made real
 * files, since it replaces or redirects them. Two further tests follow single cases closely: the
 * error raised, what a delete removes and what the PDF receives.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>

#include "../documents/document_test_support.h"
#include "../photos/photo_fixtures.h"
#include "app/app_core.h"
#include "core/app_error.h"
#include "core/database/app_database.h"
#include "core/storage/app_paths.h"
#include "features/documents/data/app_repositories.h"
#include "features/documents/data/document_repository.h"
#include "features/documents/data/photo_annotation_service.h"
#include "features/documents/data/photo_repository.h"
#include "features/documents/data/signature_repository.h"
#include "features/documents/pdf/pdf_lifecycle_service.h"
#include "support/fake_host_services.h"
#include "support/temp_documents_dir.h"

namespace tobrin {
namespace {

// A snapshot of a folder: every file below it with its bytes (links are listed, not followed).
QMap<QString, QByteArray> snapshot(const QString& folder) {
    // Keys are relative paths in a sorted map, so two snapshots compare equal whatever order the
    // folder was listed in.
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        // Folders get a fixed marker, so creating or removing one changes the snapshot even when
        // it is empty. A file that can't be opened gets the same marker.
        files.insert(QDir(folder).relativeFilePath(path),
                     QFileInfo(path).isFile() && file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<dir>"));
    }
    return files;
}

// One document with a general photo, a signed signature and a PDF, a second document with a PDF of its own
// (the victim of a row that names it), and a folder outside the documents directory with a file in it.
struct HostileLayouts {
    HostileLayouts() {
        AppCore::Options options;
        options.documentsRoot = dir.path();
        options.messenger = host.messenger();
        core = std::make_unique<AppCore>(options);
        outsideFile = QDir(outside.path()).filePath("precious.txt");
        QFile file(outsideFile);
        // EXPECT_ and not ASSERT_: the latter returns without a value, which neither a constructor
        // nor picked() allows.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("do not touch");
        // Closed by hand because `file` lives until the constructor ends, and the text should be
        // on disk before the operations below run.
        file.close();

        victim = r().documents().create(DocumentType::defectReport, std::nullopt, {});
        victimPdf = r().pdfLifecycle().generate(victim).filePath;
        doc = r().documents().create(DocumentType::defectReport, std::nullopt, {});
        photo = r().photos().addFromPath(std::nullopt, doc, std::nullopt, std::nullopt,
                                         picked("a.jpg", test::encodedImage(80, 60)));
        signature = r().signatures().save({doc, "Иванов", std::nullopt, "executor"});
        r().signatures().saveImage(signature, test::encodedImage(40, 20, "png"));
        // Taken last, once the rows above are written, so that it can serve as a lower bound for
        // the file's later size.
        databaseBytes = databaseFile();
    }

    AppRepositories& r() { return core->repositories(); }
    DatabaseConnection& db() { return *core->database().instance(); }
    QString databasePath() { return core->database().databasePath(); }
    qint64 databaseFile() { return QFileInfo(databasePath()).size(); }

    QString picked(const QString& name, const QByteArray& bytes) {
        const QString path = QDir(pickedDir.path()).filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // Replaces `relative` (a folder of the document) by a link to the outside folder.
    void linkOut(const QString& relative) {
        const QString path = dir.filePath(relative);
        // The real folder has to go first, contents included, because a link can't be made over an
        // existing name. mkpath then makes sure that the parent is there.
        QDir(path).removeRecursively();
        QDir().mkpath(QFileInfo(path).absolutePath());
        // A failed ASSERT_ returns from linkOut only; the calling test or lambda carries on.
        ASSERT_TRUE(QFile::link(outside.path(), path)) << path.toStdString();
    }

    // Nothing outside the document's own folders was read into its files, written or deleted: the outside
    // folder, the other document's PDF and the database are as they were.
    void expectNothingElseTouched(const QString& what, const QMap<QString, QByteArray>& outsideBefore) {
        SCOPED_TRACE(what.toStdString());
        EXPECT_EQ(snapshot(outside.path()), outsideBefore);
        EXPECT_TRUE(QFileInfo(victimPdf).isFile());
        // Checked apart from the queries below: on Unix an open connection can go on reading a
        // database file that has already been deleted, so a good answer would not prove that the
        // file is still there.
        ASSERT_TRUE(QFileInfo(databasePath()).isFile());
        EXPECT_EQ(db().queryValue("PRAGMA integrity_check").toText(), "ok");
        EXPECT_EQ(db().queryValue("SELECT COUNT(*) FROM documents WHERE id = ?", {victim}).toInt64(), 1);
    }

    // `core` is declared after the folders and the host, so it is destroyed before them and the
    // folders outlast the application that uses them.
    test::TempDocumentsDir dir;
    QTemporaryDir outside;
    QTemporaryDir pickedDir;
    test::FakeHostServices host;
    std::unique_ptr<AppCore> core;
    QString outsideFile;
    QString victim;
    QString victimPdf;
    QString doc;
    QString photo;
    QString signature;
    qint64 databaseBytes = 0;
};

// `run` gets the whole fixture by reference and captures nothing, so the same entry can be used on
// a new fixture each time. It may throw; the table test takes that as a refusal.
struct Operation {
    const char* name;
    std::function<void(HostileLayouts&)> run;
};

std::vector<Operation> operations() {
    return {
        {"photo add", [](HostileLayouts& t) {
             t.r().photos().addFromPath(std::nullopt, t.doc, std::nullopt, std::nullopt,
                                        t.picked("b.jpg", test::encodedImage(64, 48)));
         }},
        {"photo replace", [](HostileLayouts& t) {
             t.r().photos().replace(t.doc, t.photo, t.picked("c.jpg", test::encodedImage(50, 40)));
         }},
        {"annotation save", [](HostileLayouts& t) {
             t.r().photoAnnotationService().save(
                 t.doc, {PhotoAnnotationElement::arrow("#FF0000", {0.1, 0.1}, {0.9, 0.9})}, t.photo);
         }},
        {"annotation reset", [](HostileLayouts& t) { t.r().photoAnnotationService().reset(t.doc, t.photo); }},
        {"signature save", [](HostileLayouts& t) {
             t.r().signatures().saveImage(t.signature, test::encodedImage(30, 10, "png"));
         }},
        {"signature clear", [](HostileLayouts& t) { t.r().signatures().clearImage(t.signature); }},
        {"pdf generate", [](HostileLayouts& t) { t.r().pdfLifecycle().generate(t.doc); }},
        {"photo remove", [](HostileLayouts& t) { t.r().photos().remove(t.doc, t.photo); }},
        {"document delete", [](HostileLayouts& t) { t.r().documents().remove(t.doc); }},
    };
}

// `plant` runs once on a finished fixture, before the operation. The table test also reads `name`:
// a name starting with "link" gets an additional check.
struct Layout {
    const char* name;
    std::function<void(HostileLayouts&)> plant;
};

std::vector<Layout> layouts() {
    // The same path goes into all three columns, so an operation meets it whether it reads the
    // original, the annotated or the optimized picture.
    const auto setPhotoPaths = [](HostileLayouts& t, const SqlValue& path) {
        t.db().execute("UPDATE document_photos SET original_path = ?, annotated_path = ?, optimized_path = ? "
                       "WHERE id = ?",
                       {path, path, path, t.photo});
    };
    // Adds the signature and PDF columns, so that signature, PDF and delete operations meet the
    // path too. The helpers are captured by value because the returned std::function objects
    // outlive these local variables.
    const auto setRowPaths = [setPhotoPaths](HostileLayouts& t, const QString& path) {
        setPhotoPaths(t, path);
        t.db().execute("UPDATE signatures SET signature_image_path = ? WHERE id = ?", {path, t.signature});
        t.db().execute("UPDATE documents SET pdf_path = ? WHERE id = ?", {path, t.doc});
    };
    return {
        {"link as documents/<id>", [](HostileLayouts& t) { t.linkOut("documents/" + t.doc); }},
        {"link as generated/<id>", [](HostileLayouts& t) { t.linkOut("generated/" + t.doc); }},
        {"link as photos/general", [](HostileLayouts& t) { t.linkOut("tobrin/documents/" + t.doc + "/photos/general"); }},
        {"link as signatures", [](HostileLayouts& t) { t.linkOut("documents/" + t.doc + "/signatures"); }},
        {"row names the database", [setRowPaths](HostileLayouts& t) { setRowPaths(t, "tobrin_v0_001.sqlite"); }},
        {"row names another document's PDF",
         [setRowPaths](HostileLayouts& t) { setRowPaths(t, t.core->paths().store(t.victimPdf)); }},
        {"row names an absolute outside file", [setRowPaths](HostileLayouts& t) { setRowPaths(t, t.outsideFile); }},
        {"row names ../outside", [setRowPaths](HostileLayouts& t) {
             setRowPaths(t, "../" + QFileInfo(t.outside.path()).fileName() + "/precious.txt");
         }},
    };
}

TEST(HostileLayoutsTable, NoOperationReachesOutsideTheDocumentsOwnFolders) {
    for (const Layout& layout : layouts()) {
        // Eight layouts by nine operations make 72 runs. Each has its own fixture, so a delete in
        // one can't hide what the next would do.
        for (const Operation& operation : operations()) {
            HostileLayouts t;
            layout.plant(t);
            // Taken after planting and before the operation, so that a difference can only come
            // from the operation.
            const auto outsideBefore = snapshot(t.outside.path());
            QString failure;
            try {
                operation.run(t);
            } catch (const std::exception& error) {
                // The text ends up in the trace, as in "link as signatures × signature save
                // (...)"; the brackets stay empty when the operation went through.
                failure = QString::fromUtf8(error.what());  // refusing is fine; reaching out is not
            }
            t.expectNothingElseTouched(QStringLiteral("%1 × %2 (%3)").arg(layout.name, operation.name, failure),
                                       outsideBefore);
            if (QString(layout.name).startsWith("link")) {
                // Whatever the operation did, no file of it landed behind the link.
                EXPECT_EQ(QDir(t.outside.path()).entryList(QDir::Files | QDir::NoDotAndDotDot),
                          QStringList{"precious.txt"})
                    << layout.name << " × " << operation.name;
            }
        }
    }
}

TEST(HostileLayoutsCases, AWriteThroughALinkFailsClearlyAndADeleteRemovesOnlyTheLink) {
    HostileLayouts t;
    auto& r = t.r();
    auto& doc = t.doc;
    auto& signature = t.signature;
    auto& outsideFile = t.outsideFile;
    auto& dir = t.dir;
    const auto linkOut = [&](const QString& relative) { t.linkOut(relative); };
    // Only the innermost folder is a link here; documents/<id> above it is still a real folder.
    linkOut("documents/" + doc + "/signatures");
    try {
        r.signatures().saveImage(signature, test::encodedImage(30, 10, "png"));
        // FAIL leaves the test at once, so the delete below is not tried after a write that went
        // through.
        FAIL() << "the signature was written through a link";
    } catch (const StateError& error) {
        EXPECT_TRUE(error.message().contains("symbolic link")) << error.message().toStdString();
    }
    linkOut("generated/" + doc);
    EXPECT_THROW(r.pdfLifecycle().generate(doc), StateError);

    // The delete now meets both links: one inside documents/<id>, the other standing in place of
    // generated/<id> itself.
    r.documents().remove(doc);
    EXPECT_TRUE(QFileInfo(outsideFile).isFile());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("documents/" + doc)));
    // isSymLink looks at the entry itself and not at its target, so a link left behind would show
    // up here.
    EXPECT_FALSE(QFileInfo(dir.filePath("generated/" + doc)).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("tobrin/documents/" + doc)));
}

TEST(HostileLayoutsCases, ARowNamingTheDatabaseLeavesItAndThePdfPrintsThePlaceholder) {
    HostileLayouts t;
    auto& r = t.r();
    auto& doc = t.doc;
    auto& photo = t.photo;
    auto& outside = t.outside;
    const auto db = [&]() -> DatabaseConnection& { return t.db(); };
    // The annotated path is cleared so that the original path, now naming the database, is the one
    // left to act on.
    db().execute("UPDATE document_photos SET original_path = ?, annotated_path = NULL WHERE id = ?",
                 {"tobrin_v0_001.sqlite", photo});
    r.photos().remove(doc, photo);
    ASSERT_TRUE(QFileInfo(t.databasePath()).isFile());
    // At least the old size, not the same size: the row changes made since then may let the file
    // grow, but it must not be cut short or replaced by something smaller.
    EXPECT_GE(t.databaseFile(), t.databaseBytes);
    EXPECT_EQ(db().queryValue("PRAGMA integrity_check").toText(), "ok");

    // A live photo whose row names a picture outside: the PDF does not print that picture.
    const QString outsidePicture = QDir(outside.path()).filePath("outside.jpg");
    QFile picture(outsidePicture);
    ASSERT_TRUE(picture.open(QIODevice::WriteOnly));
    picture.write(test::encodedImage(300, 200));
    // A complete, readable JPEG is in place, so an absent image below can't be put down to a
    // broken file.
    picture.close();
    const QString second = r.photos().addFromPath(std::nullopt, doc, std::nullopt, std::nullopt,
                                                  t.picked("d.jpg", test::encodedImage(90, 70)));
    // The first photo has been removed, so this is the only one the PDF should list. Its own 90 ×
    // 70 file was stored normally; just the row is redirected.
    db().execute("UPDATE document_photos SET original_path = ? WHERE id = ?", {outsidePicture, second});
    const PdfInputs inputs = r.pdfLifecycle().gatherInputs(*r.documents().byId(doc));
    ASSERT_EQ(inputs.generalPhotos.size(), 1);
    EXPECT_FALSE(inputs.generalPhotos[0].image.has_value());
    // The entry is kept under the photo's id without an image, so the photo is reported as missing
    // and not silently dropped.
    EXPECT_EQ(inputs.generalPhotos[0].missingPhotoId, second);
}

}  // namespace
}  // namespace tobrin
