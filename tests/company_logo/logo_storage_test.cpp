/*
 * Checks how logos are classified by shape and how logo pairs are stored, replaced and deleted on
 * disk. The storage tests write a source picture outside the documents directory, hand it to the
 * service, then read the stored files back or compare a listing of the company's folder. Time
 * comes from a manual clock that stands still until a test advances it, so the timestamps in file
 * names can be predicted. Refused input and failed commits are judged by that same listing, which
 * must match the state before the attempt.
 */
#include "features/company_branding/data/logo_storage_service.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QTemporaryDir>

#include "core/app_error.h"
#include "core/storage/app_paths.h"
#include "logo_test_support.h"
#include "support/manual_clock.h"
#include "support/temp_documents_dir.h"

namespace tobrin {
namespace {

// One row of the classification table: a pixel size and the verdict expected for it. The two
// verdicts are separate, so a picture can have a recognised shape and still be too small.
struct ShapeCase {
    int w;
    int h;
    CompanyLogoType type;
    bool tooSmall;
};

TEST(LogoAnalyzer, ClassifiesByAspectRatioAndLeastSize) {
    // The rows sit on or next to the limits. 850 / 1000 = 0.85 still counts as square, while 840 /
    // 1000 = 0.84 falls in the gap and is unknown. The least size depends on the type: 799 x 300
    // is too small for a horizontal logo because of its width, 1000 x 249 because of its height.
    const ShapeCase cases[] = {
        {1600, 500, CompanyLogoType::horizontal, false},
        {2200, 1000, CompanyLogoType::horizontal, false},  // 2.2 exactly
        {799, 300, CompanyLogoType::horizontal, true},
        {1000, 249, CompanyLogoType::horizontal, true},
        {1024, 1024, CompanyLogoType::square, false},
        {511, 511, CompanyLogoType::square, true},
        {850, 1000, CompanyLogoType::square, false},   // 0.85
        {1150, 1000, CompanyLogoType::square, false},  // 1.15
        {900, 1200, CompanyLogoType::vertical, false},
        {599, 800, CompanyLogoType::vertical, true},
        {830, 1000, CompanyLogoType::vertical, false},  // 0.83
        {840, 1000, CompanyLogoType::unknown, false},   // between 0.83 and 0.85
        {1160, 1000, CompanyLogoType::unknown, false},  // between 1.15 and 2.2
        {600, 400, CompanyLogoType::unknown, false},
        {511, 400, CompanyLogoType::unknown, true},
        {0, 0, CompanyLogoType::unknown, true},  // no pixels: not a number
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        const LogoAnalysis analysis = LogoAnalyzerService::analyze(QSize(c.w, c.h));
        EXPECT_EQ(analysis.type, c.type);
        EXPECT_EQ(analysis.tooSmall, c.tooSmall);
    }
    // A null QImage has the size 0 x 0, so the overload for images must agree with the last row of
    // the table.
    EXPECT_EQ(LogoAnalyzerService().analyze(QImage()), (LogoAnalysis{CompanyLogoType::unknown, true}));
}

// The order of the members matters: paths is built from dir, and storage from paths and clock, so
// these must be declared before it. GoogleTest builds a new fixture for each test, so no files or
// clock time carry over.
class LogoStorageTest : public ::testing::Test {
  protected:
    test::TempDocumentsDir dir;
    AppPaths paths{dir.path()};
    test::ManualClock clock;
    LogoStorageService storage{paths, clock};

    QTemporaryDir sources;  // where the user picks pictures: outside the documents directory

    // A name used twice overwrites the earlier source file, so tests can reuse names such as
    // "a.png".
    QString source(const QString& name, const QByteArray& bytes) {
        return test::writeBytes(sources.path(), name, bytes);
    }
    QString folder(const QString& company = QStringLiteral("c1")) const {
        return storage.logoFolder(company);
    }
    // Every entry under the company's folder, relative to it, sorted and joined by ", ".
    QString entries(const QString& company = QStringLiteral("c1")) const {
        QStringList names;
        // Hidden and system entries are included so that a leftover temporary file cannot escape
        // the comparison.
        QDirIterator it(dir.path() + QStringLiteral("/companies/") + company,
                        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            // Cuts off the documents path, "/companies/", the company id and one slash, so
            // ".../companies/c1/logo/x.png" becomes "logo/x.png".
            names << it.next().mid(dir.path().size() + QStringLiteral("/companies/").size() + company.size() +
                                   1);
        }
        // QDirIterator promises no order, so the names are sorted to make the text comparable.
        names.sort();
        return names.join(u", ");
    }
};

TEST_F(LogoStorageTest, StoresAFullSizePngAndAFittedCopyUnderOneTime) {
    struct Case {
        int w;
        int h;
        const char* format;
        QSize optimized;
        CompanyLogoType type;
    };
    // The copy is fitted into a box with its proportions kept and is not enlarged. 2200 x 1000 is
    // limited by its width: 1000 * 1600 / 2200 = 727.3, stored as 727. 1000 x 2000 is limited by
    // its height of 1200, which gives 600 x 1200.
    const Case cases[] = {
        {1600, 500, "png", QSize(1600, 500), CompanyLogoType::horizontal},
        {2200, 1000, "png", QSize(1600, 727), CompanyLogoType::horizontal},
        {4000, 3000, "jpg", QSize(1600, 1200), CompanyLogoType::unknown},
        {1000, 2000, "jpg", QSize(600, 1200), CompanyLogoType::vertical},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " " << c.format);
        // A company of its own for each size, so every save starts without an earlier pair; on a
        // standing clock a second pair would need other names than the ones expected below.
        const QString company = QStringLiteral("c_%1x%2").arg(c.w).arg(c.h);
        const QString path = source(QStringLiteral("logo.") + c.format,
                                    test::encodeImage(test::logoImage(c.w, c.h), c.format));
        const StoredLogo stored = storage.saveLogo(company, path);

        const qint64 millis = clock.now().toQDateTime().toMSecsSinceEpoch();
        EXPECT_EQ(stored.originalPath, folder(company) + QStringLiteral("/logo_original_%1.png").arg(millis));
        EXPECT_EQ(stored.optimizedPath,
                  folder(company) + QStringLiteral("/logo_optimized_%1.png").arg(millis));
        EXPECT_EQ(stored.analysis.type, c.type);
        const test::PictureInfo original = test::pictureInfo(stored.originalPath);
        const test::PictureInfo optimized = test::pictureInfo(stored.optimizedPath);
        // The format is read from the content, so for the JPEG sources this proves a real
        // conversion and not just a new extension.
        EXPECT_EQ(original.format, "png");
        EXPECT_EQ(original.size, QSize(c.w, c.h));
        EXPECT_EQ(optimized.format, "png");
        EXPECT_EQ(optimized.size, c.optimized);
        // The size calculation on its own must agree with the file that was written.
        EXPECT_EQ(LogoStorageService::optimizedSize(QSize(c.w, c.h)), c.optimized);
    }
}

TEST_F(LogoStorageTest, TheExtensionDecidesWhatIsTakenAndTheContentHowItDecodes) {
    const QByteArray png = test::encodeImage(test::logoImage(600, 600), "png");
    const QByteArray jpeg = test::encodeImage(test::logoImage(600, 600), "jpg");

    // The case of the extension does not matter.
    EXPECT_NO_THROW(storage.saveLogo("c1", source("logo.PNG", png)));
    EXPECT_NO_THROW(storage.saveLogo("c2", source("logo.JpEg", jpeg)));
    // JPEG bytes under a PNG name: decoded by content, stored as PNG.
    const StoredLogo fromJpeg = storage.saveLogo("c3", source("jpeg_inside.png", jpeg));
    EXPECT_EQ(test::pictureInfo(fromJpeg.originalPath).format, "png");
    EXPECT_EQ(test::pictureInfo(fromJpeg.originalPath).size, QSize(600, 600));

    // The last extension counts, so "logo.png.txt" is refused although it contains ".png".
    for (const char* name : {"logo.gif", "logo.svg", "logo", "logo.png.txt"}) {
        SCOPED_TRACE(name);
        try {
            storage.saveLogo("c4", source(name, png));  // decodable content, refused by its name
            ADD_FAILURE() << "accepted";
        } catch (const FormatError& error) {
            EXPECT_TRUE(error.message().contains("unsupported_logo_format")) << error.message().toStdString();
        }
    }
    // The refusal comes before the company's folder is created.
    EXPECT_FALSE(QFileInfo::exists(folder("c4")));
}

TEST_F(LogoStorageTest, AStoreReplacesThePairItFindsAndLeavesSubfolders) {
    const QString first = source("a.png", test::encodeImage(test::logoImage(1600, 500), "png"));
    const QString second = source("b.jpg", test::encodeImage(test::logoImage(1024, 1024), "jpg"));
    const StoredLogo a = storage.saveLogo("c1", first);
    // Two things the service did not write: a file in a subfolder, which must survive the next
    // store, and a loose file beside the logos, which must be gone after it.
    dir.writeFile("companies/c1/logo/keep/inner.txt", "x");
    dir.writeFile("companies/c1/logo/stray.tmp", "x");
    // The clock stands still: the second pair still gets names of its own and is not overwritten.
    const StoredLogo b = storage.saveLogo("c1", second);
    EXPECT_NE(a.originalPath, b.originalPath);
    // The optimized file is listed before the original because "logo_op" sorts before "logo_or".
    EXPECT_EQ(entries(), "logo, logo/keep, logo/keep/inner.txt, logo/" +
                             QFileInfo(b.optimizedPath).fileName() + ", logo/" +
                             QFileInfo(b.originalPath).fileName());
    EXPECT_EQ(test::pictureInfo(b.originalPath).size, QSize(1024, 1024));
}

TEST_F(LogoStorageTest, BadInputKeepsThePreviousLogoAndLeavesNoFile) {
    const StoredLogo old =
        storage.saveLogo("c1", source("old.png", test::encodeImage(test::logoImage(900, 1200), "png")));
    // The listing of the valid pair is the reference for every refusal below.
    const QString before = entries();
    const QByteArray png = test::encodeImage(test::logoImage(300, 300), "png");
    const QByteArray jpeg = test::encodeImage(test::logoImage(300, 300), "jpg");
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* key;
    };
    // The extensions are all accepted ones, so the content causes each refusal. Empty or cut data
    // counts as damaged, while text that matches no picture format counts as unsupported. The last
    // file is tiny but its header claims 30000 x 30000, or 900 million pixels, so it must be
    // refused for the claimed size.
    const Case cases[] = {
        {"empty.png", QByteArray(), "logo_damaged"},
        {"cut.png", png.left(png.size() / 2), "logo_damaged"},
        {"cut.jpg", jpeg.left(jpeg.size() / 2), "logo_damaged"},
        {"text.png", QByteArray("this is not a picture at all\n"), "unsupported_logo_format"},
        {"huge.png", test::pngClaiming(30000, 30000), "logo_too_large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Moves the time on so that a file left behind would carry a new timestamp and show up in
        // the listing, not hide under the old pair's name.
        clock.advanceSeconds(1);
        try {
            storage.saveLogo("c1", source(c.name, c.bytes));
            ADD_FAILURE() << "accepted";
        } catch (const FormatError& error) {
            EXPECT_TRUE(error.message().startsWith(QLatin1String(c.key))) << error.message().toStdString();
        }
        EXPECT_EQ(entries(), before);
    }
    try {
        // A missing source is a StateError, not a FormatError; another exception type would leave
        // this block and fail the test.
        storage.saveLogo("c1", dir.path() + QStringLiteral("/missing.png"));
        ADD_FAILURE() << "accepted";
    } catch (const StateError& error) {
        EXPECT_TRUE(error.message().contains("logo_file_not_found"));
    }
    EXPECT_EQ(entries(), before);
    EXPECT_TRUE(QFileInfo(old.originalPath).isFile());
}

TEST_F(LogoStorageTest, AFailedCommitTakesTheNewFilesBackAndKeepsTheOldPair) {
    const StoredLogo old =
        storage.saveLogo("c1", source("a.png", test::encodeImage(test::logoImage(600, 600), "png")));
    clock.advanceSeconds(3);
    // Takes the paths out of the callback, since saveLogo throws here and returns nothing.
    StoredLogo seen;
    EXPECT_THROW(storage.saveLogo("c1", source("b.png", test::encodeImage(test::logoImage(800, 800), "png")),
                                  [&](const StoredLogo& stored) {
                                      seen = stored;
                                      // The new pair is complete when the commit runs, the old one still
                                      // there.
                                      EXPECT_TRUE(QFileInfo(stored.originalPath).isFile());
                                      EXPECT_TRUE(QFileInfo(stored.optimizedPath).isFile());
                                      EXPECT_TRUE(QFileInfo(old.originalPath).isFile());
                                      // Stands for a failing database write; the exception must
                                      // reach the caller of saveLogo after the new files are
                                      // removed.
                                      throw StateError("database is locked");
                                  }),
                 StateError);
    // Proves that the callback ran. With empty paths the two checks below would pass without
    // testing anything.
    EXPECT_FALSE(seen.originalPath.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(seen.originalPath));
    EXPECT_FALSE(QFileInfo::exists(seen.optimizedPath));
    EXPECT_EQ(entries(), "logo, logo/" + QFileInfo(old.optimizedPath).fileName() + ", logo/" +
                             QFileInfo(old.originalPath).fileName());
}

TEST_F(LogoStorageTest, DeleteRemovesTheFolderAndAnUnsafeIdReachesNothing) {
    storage.saveLogo("c1", source("a.png", test::encodeImage(test::logoImage(600, 600), "png")));
    storage.deleteLogoFiles("c1");
    EXPECT_FALSE(QFileInfo::exists(folder("c1")));
    // Deleting is repeatable: a folder already gone, or one that never existed, is no error.
    EXPECT_NO_THROW(storage.deleteLogoFiles("c1"));
    EXPECT_NO_THROW(storage.deleteLogoFiles("never_had_one"));

    // Lies beside "companies" in the documents directory, where an id of "../victim" would lead if
    // it were simply joined to the path.
    dir.writeFile("victim/logo/keep.png", "x");
    for (const char* id : {"..", "../victim", "a/b", ""}) {
        SCOPED_TRACE(id);
        // The picture is a valid PNG and the expected type is ArgumentError, so the id is what
        // gets refused, not the file.
        EXPECT_THROW(storage.saveLogo(id, source("a.png", test::encodeImage(test::logoImage(10, 10), "png"))),
                     ArgumentError);
        EXPECT_THROW(storage.deleteLogoFiles(id), ArgumentError);
    }
    EXPECT_TRUE(dir.exists("victim/logo/keep.png"));
}

}  // namespace
}  // namespace tobrin
