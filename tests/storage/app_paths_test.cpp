#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/app_error.h"
#include "core/storage/app_paths.h"
#include "core/storage/content_hash.h"
#include "support/temp_documents_dir.h"

namespace tobrin::test {
namespace {

const QString kRoot = "/Users/u/Library/Containers/app/Data/Documents";

TEST(AppPaths, StoreIsTextualAndRelativeBelowTheRoot) {
    AppPaths paths(kRoot);
    const struct {
        QString input;
        QString stored;
    } cases[] = {
        {kRoot + "/photos/p1.jpg", "photos/p1.jpg"},
        {kRoot + "/.//photos/p1.jpg", "photos/p1.jpg"},
        {kRoot + "/a/../photos/p1.jpg", "photos/p1.jpg"},
        {kRoot, ""},
        {kRoot + "/", ""},
        {"/tmp/x.png", "/tmp/x.png"},
        {kRoot + "/../Documents2/x", "/Users/u/Library/Containers/app/Data/Documents2/x"},
        {kRoot + "/../x.png", "/Users/u/Library/Containers/app/Data/x.png"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(paths.store(c.input), c.stored) << c.input.toStdString();
    }
}

TEST(AppPaths, UnsetRootPassesPathsThroughAndRootFails) {
    AppPaths paths;
    EXPECT_EQ(paths.store("/a/b"), "/a/b");
    EXPECT_EQ(paths.resolve("photos/a.jpg"), "photos/a.jpg");
    try {
        paths.root();
        FAIL();
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), "AppPaths.init() has not run yet");
    }
}

TEST(AppPaths, ResolveJoinsRelativePathsAndNeverClimbsOut) {
    AppPaths paths(kRoot);
    EXPECT_EQ(paths.resolve("photos/p1.jpg"), kRoot + "/photos/p1.jpg");
    EXPECT_EQ(paths.resolve(""), "");
    for (const QString climbing : {"../x", "photos/../../x", "..", "a/../../../etc/passwd"}) {
        EXPECT_EQ(paths.resolve(climbing), "") << climbing.toStdString();
    }
    EXPECT_EQ(paths.resolveOrNull(std::nullopt), std::nullopt);
    EXPECT_EQ(paths.resolveOrNull(QString("")), QString(""));
    EXPECT_EQ(paths.resolveOrNull(QString("a.jpg")), kRoot + "/a.jpg");
}

TEST(AppPaths, ResolveReRootsMissingAbsolutePathsWhenTheFileIsThere) {
    TempDocumentsDir base;
    const QString root = base.filePath("Data/Documents");
    QDir().mkpath(root);
    AppPaths paths(root);
    base.writeFile("Data/Documents/photos/p1.jpg", "x");
    base.writeFile("Data/Documents/p.jpg", "x");
    const QString existingOutside = base.writeFile("elsewhere/x.png", "x");

    const struct {
        QString stored;
        QString resolved;
    } cases[] = {
        {"/Users/old/Containers/other/Data/Documents/photos/p1.jpg", root + "/photos/p1.jpg"},
        {"/Users/old/Containers/other/Data/Documents/photos/missing.jpg",
         "/Users/old/Containers/other/Data/Documents/photos/missing.jpg"},
        {"/Volumes/x/Documents/archive/Documents/p.jpg", root + "/p.jpg"},
        {"/Volumes/x/Documents", "/Volumes/x/Documents"},
        {"/Volumes/x/nothing/p.jpg", "/Volumes/x/nothing/p.jpg"},
        {existingOutside, existingOutside},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(paths.resolve(c.stored), c.resolved) << c.stored.toStdString();
    }
}

TEST(AppPaths, WritersStayInsideTheRootAndUseSafeSegments) {
    TempDocumentsDir dir;
    AppPaths paths(dir.path());
    const QString target = paths.pathIn({"documents", "d-1", "photos"}) + "/a.jpg";
    paths.writeFile(target, "one");
    paths.writeFile(target, "two");
    EXPECT_EQ(dir.readFile("documents/d-1/photos/a.jpg"), "two");
    EXPECT_EQ(QDir(dir.filePath("documents/d-1/photos")).entryList(QDir::Files), QStringList{"a.jpg"});

    const QString outside = QFileInfo(dir.path()).absolutePath() + "/tobrin-outside-probe.txt";
    for (const QString& bad : {outside, dir.path() + "/../x", dir.path(), QString("relative/x")}) {
        EXPECT_THROW(paths.writeFile(bad, "x"), ArgumentError) << bad.toStdString();
        EXPECT_THROW(paths.removeFile(bad), ArgumentError) << bad.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(outside));
    for (const QString& bad : QStringList{"", ".", "..", "a/b", "a\\b", ".hidden", "x y", QString(201, QChar('a'))}) {
        EXPECT_FALSE(AppPaths::isSafeSegment(bad)) << bad.toStdString();
        EXPECT_THROW(paths.pathIn({"documents", bad}), ArgumentError);
    }
    EXPECT_TRUE(AppPaths::isSafeSegment("3f2c1a5e-0b7d-4c1e-9a77-1f0e2d3c4b5a"));

    EXPECT_TRUE(paths.removeFile(target));
    EXPECT_FALSE(dir.exists("documents/d-1/photos/a.jpg"));
    EXPECT_TRUE(paths.removeFile(target));  // already gone
}

TEST(AppPaths, SymbolicLinksAreNeverFollowedByWritesOrDeletes) {
    TempDocumentsDir dir;
    TempDocumentsDir outside;
    const QString precious = outside.writeFile("keep/precious.txt", "precious");
    AppPaths paths(dir.path());
    ASSERT_TRUE(QDir().mkpath(dir.filePath("documents")));
    ASSERT_TRUE(QFile::link(outside.filePath("keep"), dir.filePath("documents/d-1")));
    ASSERT_TRUE(QFile::link(precious, dir.filePath("file-link.txt")));
    dir.writeFile("generated/d-2/real.pdf", "pdf");
    ASSERT_TRUE(QFile::link(outside.filePath("keep"), dir.filePath("generated/d-2/inner-link")));

    // Writes through a link fail clearly and write nothing.
    for (const QString& target : {dir.filePath("documents/d-1/new.txt"), dir.filePath("documents/d-1/precious.txt"),
                                  dir.filePath("documents/d-1/sub/new.txt"), dir.filePath("file-link.txt")}) {
        try {
            paths.writeFile(target, "x");
            ADD_FAILURE() << "written through a link: " << target.toStdString();
        } catch (const StateError& error) {
            EXPECT_TRUE(error.message().contains("symbolic link")) << error.message().toStdString();
        }
    }
    EXPECT_THROW(paths.ensureDirectory(dir.filePath("documents/d-1/photos")), StateError);
    EXPECT_EQ(QDir(outside.filePath("keep")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{"precious.txt"});
    EXPECT_EQ(outside.readFile("keep/precious.txt"), "precious");

    // A file behind a link is not removed; a link itself is removed as a link.
    EXPECT_THROW(paths.removeFile(dir.filePath("documents/d-1/precious.txt")), StateError);
    EXPECT_TRUE(paths.removeFile(dir.filePath("file-link.txt")));
    EXPECT_FALSE(QFileInfo(dir.filePath("file-link.txt")).isSymLink());

    // Recursive deletes remove links inside a folder and a link in the folder's place, never their targets.
    EXPECT_TRUE(paths.removeDirectory(dir.filePath("generated/d-2")));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("generated/d-2")));
    EXPECT_TRUE(paths.removeDirectory(dir.filePath("documents/d-1")));
    EXPECT_FALSE(QFileInfo(dir.filePath("documents/d-1")).isSymLink());
    EXPECT_EQ(outside.readFile("keep/precious.txt"), "precious");

    // The inside test looks at the disk as well as at the text.
    ASSERT_TRUE(QFile::link(outside.filePath("keep"), dir.filePath("documents/d-3")));
    EXPECT_FALSE(paths.isSafelyInside(dir.filePath("documents/d-3/precious.txt"), dir.filePath("documents")));
    EXPECT_TRUE(paths.isSafelyInside(dir.filePath("documents/d-4/a.png"), dir.filePath("documents")));
    EXPECT_FALSE(paths.isSafelyInside(dir.filePath("documents/../x"), dir.filePath("documents")));
    EXPECT_FALSE(paths.isSafelyInside(outside.filePath("keep/precious.txt"), outside.filePath("keep")));
}

// A pass over many files looks at each folder once: it must still refuse every link on the way, a link
// planted in place of a file of a folder it already found real, and give isSafelyInside's answer for each
// case (both asked of the same layout, in the order a pass meets them).
TEST(AppPaths, AFolderCheckRefusesTheLinksIsSafelyInsideRefuses) {
    TempDocumentsDir dir;
    TempDocumentsDir outside;
    const QString precious = outside.writeFile("keep/precious.txt", "precious");
    AppPaths paths(dir.path());
    dir.writeFile("documents/d-1/photos/a.jpg", "a");
    dir.writeFile("documents/d-1/photos/b.jpg", "b");
    ASSERT_TRUE(QFile::link(precious, dir.filePath("documents/d-1/photos/linked.jpg")));
    ASSERT_TRUE(QDir().mkpath(dir.filePath("documents/d-2")));
    ASSERT_TRUE(QFile::link(outside.filePath("keep"), dir.filePath("documents/d-2/photos")));
    ASSERT_TRUE(QFile::link(outside.filePath("keep"), dir.filePath("documents/d-3")));
    dir.writeFile("documents/d-4/file-as-folder", "x");

    const QString documents = dir.filePath("documents");
    struct Case {
        const char* path;
        const char* directory;
        bool inside;
    };
    const Case cases[] = {
        {"documents/d-1/photos/a.jpg", "documents", true},
        {"documents/d-1/photos/b.jpg", "documents/d-1", true},
        {"documents/d-1/photos/linked.jpg", "documents", false},  // a link in a folder found real
        {"documents/d-1/photos/missing.jpg", "documents", true},
        {"documents/d-2/photos/precious.txt", "documents", false},  // a linked folder below a real one
        {"documents/d-2/photos/precious.txt", "documents/d-2", false},
        {"documents/d-3/precious.txt", "documents", false},  // a linked document folder
        {"documents/d-3/new/x.jpg", "documents", false},
        {"documents/d-5/photos/x.jpg", "documents", true},  // nothing there yet
        {"documents/d-4/file-as-folder/x.jpg", "documents", true},
        {"documents/d-1/photos/a.jpg", "generated", false},
        {"documents/../outside.jpg", "documents", false},
    };
    AppPaths::FolderCheck check(paths);
    for (const Case& c : cases) {
        const QString path = dir.filePath(c.path);
        const QString directory = dir.filePath(c.directory);
        EXPECT_EQ(check.isSafelyInside(path, directory), c.inside) << c.path << " in " << c.directory;
        EXPECT_EQ(paths.isSafelyInside(path, directory), c.inside) << c.path << " in " << c.directory;
    }
    EXPECT_FALSE(check.isSafelyInside(outside.filePath("keep/precious.txt"), outside.filePath("keep")));
    EXPECT_FALSE(check.isSafelyInside(QStringLiteral("documents/d-1/photos/a.jpg"), documents));

    // A file replaced by a link after its folder was found real is refused by the same check.
    ASSERT_TRUE(QFile::remove(dir.filePath("documents/d-1/photos/b.jpg")));
    ASSERT_TRUE(QFile::link(precious, dir.filePath("documents/d-1/photos/b.jpg")));
    EXPECT_FALSE(check.isSafelyInside(dir.filePath("documents/d-1/photos/b.jpg"), documents));
}

// Inside means below by whole components, whatever separators the texts repeat or end with.
TEST(AppPaths, InsideComparesWholeComponents) {
    struct Case {
        const char* path;
        const char* directory;
        bool inside;
    };
    const Case cases[] = {
        {"/a/b", "/a", true},
        {"/a/b/c", "/a", true},
        {"/a", "/a", false},
        {"/ab/c", "/a", false},  // a longer name that begins with the folder's
        {"/ab", "/a", false},
        {"/a", "/a/b", false},
        {"/a/b/", "/a", true},
        {"/a/", "/a", false},
        {"/a//b", "/a", true},
        {"//a/b", "/a", true},
        {"/a/b", "/a/", true},
        {"/a/b", "//a", true},
        {"/a/./b", "/a", true},
        {"/a/../b", "/a", false},
        {"/a/b/..", "/a", false},
        {"/a", "/", true},
        {"/", "/", false},
        {"a/b", "a", true},
        {"ab", "a", false},
        {"a/b", "/a", false},  // one relative, one absolute
        {"/a/b", "a", false},
        {"a", "", true},
        {"", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AppPaths::isInside(c.path, c.directory), c.inside) << c.path << " in " << c.directory;
    }
    AppPaths paths(kRoot);
    EXPECT_TRUE(paths.isInsideRoot(kRoot + "/documents/d-1"));
    EXPECT_FALSE(paths.isInsideRoot(kRoot + "2/documents/d-1"));
    EXPECT_FALSE(paths.isInsideRoot(kRoot));
}

// A pass asks whether each file it found inside is a file: the one look of the check answers as
// QFileInfo would, for a file, a folder, a missing file, a link and a file asked about after another.
TEST(AppPaths, AFolderCheckSaysWhetherWhatItFoundIsAFile) {
    TempDocumentsDir dir;
    AppPaths paths(dir.path());
    dir.writeFile("generated/d-1/a.pdf", "a");
    dir.writeFile("generated/d-2/b.pdf", "b");
    ASSERT_TRUE(QDir().mkpath(dir.filePath("generated/d-1/folder.pdf")));
    ASSERT_TRUE(QFile::link(dir.filePath("generated/d-1/a.pdf"), dir.filePath("generated/d-1/link.pdf")));
    const struct {
        const char* path;
        bool inside;
        bool file;
    } cases[] = {
        {"generated/d-1/a.pdf", true, true},
        {"generated/d-1/folder.pdf", true, false},
        {"generated/d-1/missing.pdf", true, false},
        {"generated/d-3/missing.pdf", true, false},  // its folder is missing too
        {"generated/d-1/link.pdf", false, true},     // refused; a file to QFileInfo, which follows it
        {"generated/d-2/b.pdf", true, true},
    };
    AppPaths::FolderCheck check(paths);
    for (const auto& c : cases) {
        const QString path = dir.filePath(c.path);
        EXPECT_EQ(check.isSafelyInside(path, dir.filePath("generated")), c.inside) << c.path;
        EXPECT_EQ(check.isFile(path), c.file) << c.path;
        EXPECT_EQ(QFileInfo(path).isFile(), c.file) << c.path;
    }
    // Asked about another file than the last one looked at, or in another spelling of it.
    EXPECT_TRUE(check.isFile(dir.filePath("generated/d-1/a.pdf")));
    EXPECT_FALSE(check.isFile(dir.filePath("generated/d-1/folder.pdf")));
    EXPECT_TRUE(check.isSafelyInside(dir.filePath("generated/d-1/folder.pdf"), dir.filePath("generated")));
    EXPECT_TRUE(check.isFile(dir.filePath("generated/d-1/./a.pdf")));
    // A file removed after the pass looked at it is gone to the next look.
    ASSERT_TRUE(check.isSafelyInside(dir.filePath("generated/d-2/b.pdf"), dir.filePath("generated")));
    ASSERT_TRUE(QFile::remove(dir.filePath("generated/d-2/b.pdf")));
    EXPECT_TRUE(check.isSafelyInside(dir.filePath("generated/d-2/b.pdf"), dir.filePath("generated")));
    EXPECT_FALSE(check.isFile(dir.filePath("generated/d-2/b.pdf")));
}

TEST(AppPaths, ALinkedRootIsFine) {
    // The documents folder itself may be a link (a data folder moved elsewhere): links below it are not.
    TempDocumentsDir base;
    ASSERT_TRUE(QDir().mkpath(base.filePath("real")));
    ASSERT_TRUE(QFile::link(base.filePath("real"), base.filePath("linked")));
    AppPaths paths(base.filePath("linked"));
    paths.writeFile(paths.pathIn({"documents", "d-1", "a.txt"}), "a");
    EXPECT_EQ(base.readFile("real/documents/d-1/a.txt"), "a");
    EXPECT_TRUE(paths.removeDirectory(paths.pathIn({"documents", "d-1"})));
    EXPECT_FALSE(base.exists("real/documents/d-1"));
}

TEST(ContentHash, HashesBytesAndFiles) {
    EXPECT_EQ(sha256OfBytes({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256OfBytes("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    TempDocumentsDir dir;
    const QString a = dir.writeFile("a.bin", QByteArray(100000, 'z'));
    const QString b = dir.writeFile("b.bin", QByteArray(100000, 'z'));
    EXPECT_EQ(sha256OfFile(a), sha256OfFile(b));
    EXPECT_EQ(sha256OfFile(a), sha256OfBytes(QByteArray(100000, 'z')));
    EXPECT_EQ(sha256OfFile(dir.filePath("missing")), std::nullopt);
    EXPECT_EQ(sha256OfFile(dir.path()), std::nullopt);
    EXPECT_EQ(sha256OfFile(""), std::nullopt);
}

}  // namespace
}  // namespace tobrin::test
