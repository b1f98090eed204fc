#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "core/database/app_database.h"
#include "core/storage/app_paths.h"
#include "core/storage/content_hash.h"
#include "core/storage/file_hashes.h"
#include "features/documents/data/file_locator.h"
#include "support/manual_clock.h"
#include "support/test_database.h"

namespace tobrin::test {
namespace {

// Gives the file the modification time it had before (to the nanosecond).
void setModified(const QString& path, const timespec& modified) {
    const timespec times[2] = {modified, modified};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

timespec modifiedOf(const QString& path) {
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mtim;
}

TEST(ContentHash, PiecesGiveTheHashOfTheWholeAndTheStreamStartsOverAfterItsResult) {
    QByteArray bytes(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>((i * 131) ^ (i >> 7));
    }
    Sha256 stream;
    for (qsizetype at = 0, piece = 1; at < bytes.size(); at += piece, piece = piece * 3 + 1) {
        stream.addData(QByteArrayView(bytes.constData() + at, std::min(piece, bytes.size() - at)));
    }
    EXPECT_EQ(stream.hexResult(), sha256OfBytes(bytes));
    stream.addData("abc");
    EXPECT_EQ(stream.hexResult(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(stream.hexResult(), sha256OfBytes(QByteArray()));
}

// Pieces of every size, a whole piece held or not, one byte short of and at the size written at once:
// the file holds exactly the bytes, in order, and the hash is theirs. A file that takes no bytes says so.
TEST(ContentHash, AHashedFileOutputWritesEveryByteInOrderWithItsHash) {
    constexpr qsizetype kPiece = HashedFileOutput::kPiece;
    QByteArray bytes(3 * kPiece + 17, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>((i * 131) ^ (i >> 7));
    }
    const std::vector<std::vector<qsizetype>> cuts = {
        {1, 16 * 1024, kPiece - 1, kPiece, kPiece + 1},  // held bytes, then a whole piece on top of them
        {kPiece, kPiece - 1, 1, kPiece},                 // a whole piece with nothing held, written at once
        {3 * kPiece + 17},                               // everything in one piece
    };
    QTemporaryDir dir;
    for (size_t c = 0; c < cuts.size(); ++c) {
        QFile file(dir.filePath(QStringLiteral("out-%1").arg(c)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        HashedFileOutput output(file);
        qsizetype at = 0;
        for (size_t i = 0; at < bytes.size(); ++i) {
            const qsizetype piece = std::min(cuts[c][i % cuts[c].size()], bytes.size() - at);
            ASSERT_TRUE(output.write(bytes.constData() + at, piece));
            at += piece;
        }
        ASSERT_TRUE(output.flush());
        file.close();
        EXPECT_EQ(output.hexResult(), sha256OfBytes(bytes)) << c;
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(file.readAll() == bytes) << c;
    }
    QFile readOnly(dir.filePath(QStringLiteral("out-0")));
    ASSERT_TRUE(readOnly.open(QIODevice::ReadOnly));
    HashedFileOutput refused(readOnly);
    EXPECT_FALSE(refused.write(bytes.constData(), kPiece));
    EXPECT_TRUE(refused.write(bytes.constData(), 10));  // held, not written yet
    EXPECT_FALSE(refused.flush());
}

TEST(FileHashes, AFileIsReadOnceUntilItsSizeTimeOrInodeChanges) {
    const QByteArray original(4096, 'a');
    const struct {
        const char* change;
        std::function<QByteArray(TempDocumentsDir&, const QString&)> apply;
    } cases[] = {
        {"appended to",
         [](TempDocumentsDir& dir, const QString& relative) {
             QFile file(dir.filePath(relative));
             file.open(QIODevice::Append);
             file.write("more");
             return QByteArray(4096, 'a') + "more";
         }},
        {"rewritten in place with as many bytes, at a later time",
         [](TempDocumentsDir& dir, const QString& relative) {
             const timespec before = modifiedOf(dir.filePath(relative));
             QFile file(dir.filePath(relative));
             file.open(QIODevice::ReadWrite);
             file.write(QByteArray(4096, 'b'));
             file.close();
             setModified(dir.filePath(relative), {before.tv_sec + 2, before.tv_nsec});
             return QByteArray(4096, 'b');
         }},
        {"replaced by another file of the same size and time",
         [](TempDocumentsDir& dir, const QString& relative) {
             const timespec before = modifiedOf(dir.filePath(relative));
             dir.writeFile("other.jpg", QByteArray(4096, 'c'));
             setModified(dir.filePath("other.jpg"), before);
             ::rename(QFile::encodeName(dir.filePath("other.jpg")).constData(),
                      QFile::encodeName(dir.filePath(relative)).constData());
             return QByteArray(4096, 'c');
         }},
    };
    for (const auto& testCase : cases) {
        TempDocumentsDir dir;
        AppPaths paths(dir.path());
        FileHashes& hashes = paths.fileHashes();
        const QString file = dir.writeFile("photos/p.jpg", original);
        EXPECT_EQ(hashes.hashOf(file), sha256OfBytes(original)) << testCase.change;
        EXPECT_EQ(hashes.hashOf(file), sha256OfBytes(original)) << testCase.change;
        EXPECT_EQ(hashes.filesRead(), 1) << testCase.change;

        const QByteArray now = testCase.apply(dir, "photos/p.jpg");
        EXPECT_EQ(hashes.knownHash(file), std::nullopt) << testCase.change;
        EXPECT_EQ(hashes.hashOf(file), sha256OfBytes(now)) << testCase.change;
        EXPECT_EQ(hashes.filesRead(), 2) << testCase.change;
        // The locator asks the same hashes: the old content is no longer found there.
        EXPECT_FALSE(FileLocator(paths).contentMatches(file, sha256OfBytes(original))) << testCase.change;
    }
}

TEST(FileHashes, AWrittenFileIsNeverReadAndKnownHashesOutliveTheProcess) {
    TestDatabase first;
    first.connection();
    const QString announced = first.dir.writeFile("sync_blobs/announced", "bytes written by a writer");
    const QString unannounced = first.dir.writeFile("photos/old.jpg", "a photo nobody announced");
    first.paths.fileHashes().remember(announced, sha256OfBytes("bytes written by a writer"));
    first.paths.fileHashes().remember(unannounced, "not a hash");  // refused, nothing kept
    EXPECT_EQ(first.paths.fileHashes().hashOf(announced), sha256OfBytes("bytes written by a writer"));
    EXPECT_EQ(first.paths.fileHashes().hashOf(unannounced), sha256OfBytes("a photo nobody announced"));
    EXPECT_EQ(first.paths.fileHashes().filesRead(), 1);

    // Another process over the same folder: both hashes come from the database, no file is read.
    AppPaths paths(first.dir.path());
    ManualClock clock;
    AppDatabase database(paths, clock);
    database.instance();
    EXPECT_EQ(paths.fileHashes().knownHash(announced), sha256OfBytes("bytes written by a writer"));
    EXPECT_EQ(paths.fileHashes().hashOf(unannounced), sha256OfBytes("a photo nobody announced"));
    EXPECT_EQ(paths.fileHashes().filesRead(), 0);

    // A file changed while no process ran is read again.
    first.dir.writeFile("photos/old.jpg", "the photo after an edit elsewhere");
    EXPECT_EQ(paths.fileHashes().hashOf(unannounced), sha256OfBytes("the photo after an edit elsewhere"));
    EXPECT_EQ(paths.fileHashes().filesRead(), 1);
    // Outside the documents folder nothing is kept in the database, and nothing fails.
    EXPECT_EQ(paths.fileHashes().hashOf("/nonexistent/file"), std::nullopt);
}

TEST(FileLocator, ShowingAPhotoReadsNoFileAndSkipsOneKnownToHoldOtherContent) {
    TempDocumentsDir dir;
    AppPaths paths(dir.path());
    const FileLocator locator(paths);
    const QByteArray bytes = "the photo";
    const QString hash = sha256OfBytes(bytes);
    const QString relative = "tobrin/documents/d1/p.jpg";
    const QString file = dir.writeFile(relative, bytes);

    EXPECT_EQ(locator.locate("d1", relative, hash, FileLocator::Check::Known), file);
    EXPECT_EQ(paths.fileHashes().filesRead(), 0);
    EXPECT_EQ(locator.locate("d1", relative, hash), file);  // sending or printing reads it once
    EXPECT_EQ(paths.fileHashes().filesRead(), 1);

    // Known to hold other content: not shown; the blob of the hash is shown instead when it is there.
    dir.writeFile(relative, "something else");
    paths.fileHashes().hashOf(file);
    EXPECT_EQ(locator.locate("d1", relative, hash, FileLocator::Check::Known), std::nullopt);
    const QString blob = dir.writeFile("sync_blobs/" + hash, bytes);
    EXPECT_EQ(locator.locate("d1", relative, hash, FileLocator::Check::Known), blob);
    EXPECT_EQ(paths.fileHashes().filesRead(), 2);
}

}  // namespace
}  // namespace tobrin::test
