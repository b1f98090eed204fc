/*
 * Checks the diagnostics report against a real database and a temporary folder: the exported JSON
 * as exact text, the row counters, the storage size and the two availability probes. The size is
 * measured a second time by a helper that walks the folder without the service, and the two
 * results are compared. Order matters in these tests: the database is opened before the folder is
 * measured or blocked, and the exact test exports first and collects afterwards, so the second
 * report also sees the exported file.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>


#include "features/pilot/diagnostics_service.h"
#include "support/test_database.h"

namespace tobrin::test {
namespace {

// Sums the sizes of the files below the folder, going down into subfolders. Hidden and system
// entries are listed too, because leaving one out would make this total smaller than what lies on
// disk. A missing or empty folder gives 0.
qint64 sizeOfFiles(const QString& folder) {
    qint64 total = 0;
    for (const QFileInfo& info :
         QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        // The link check has to come before isDir() and size(), since both look at the target of a
        // link. A link to a parent folder would otherwise recurse without end, and a link to a
        // file would add the same bytes a second time.
        if (info.isSymLink()) {
            continue;
        }
        total += info.isDir() ? sizeOfFiles(info.absoluteFilePath()) : info.size();
    }
    return total;
}

// The export and the later collect() run on the same clock, so the file name carries 10-00 and
// generated_at reads 10:00:00.000. The expected text names the platform as linux, so the
// comparison holds only there.
TEST(DiagnosticsServiceTest, TheExportedReportIsExactAndCountsSoftDeletedRows) {
    TestDatabase t;
    const auto db = t.connection();
    // The id serves as the document number too, which keeps the rows distinct without a further
    // argument.
    const auto document = [&](const char* id, const char* status, std::optional<QString> deletedAt) {
        db->execute(
            QStringLiteral(
                "INSERT INTO documents (id, document_type, document_number, status, language, "
                "created_at, updated_at, deleted_at) VALUES (?, 'defect_report', ?, ?, 'ru', '', '', ?)"),
            {QString::fromLatin1(id), QString::fromLatin1(id), QString::fromLatin1(status),
             SqlValue(deletedAt)});
    };
    // The report expects 4 documents but 3 drafts from these four statuses, so the draft counter
    // takes in more than the status "draft".
    document("d1", "draft", std::nullopt);
    document("d2", "ready_for_review", QStringLiteral("2026-02-01T00:00:00"));  // soft-deleted: counted
    document("d3", "pdf_generated", std::nullopt);
    document("d4", "changed_after_pdf_generation", std::nullopt);
    db->execute(
        QStringLiteral("INSERT INTO clients (id, name, created_at, updated_at, deleted_at) VALUES "
                       "('c1', 'A', '', '', NULL), ('c2', 'B', '', '', '2026-01-01T00:00:00')"));
    // Two generated files for one document, only one of them a PDF: pdf_count has to come out as
    // 1, not 2.
    db->execute(QStringLiteral(
        "INSERT INTO generated_files (id, document_id, file_type, file_path, created_at) VALUES "
        "('g1', 'd3', 'pdf', 'a.pdf', ''), ('g2', 'd3', 'xlsx', 'a.xlsx', '')"));
    db->execute(
        QStringLiteral("INSERT INTO document_photos (id, document_id, photo_type, original_path, sort_order, "
                       "created_at, updated_at) VALUES ('p1', 'd1', 'general', 'p.jpg', 1, '', '')"));
    db->execute(
        QStringLiteral("INSERT INTO error_logs (id, created_at, level, category) VALUES "
                       "('e1', '2026-01-01T00:00:00', 'error', 'ui')"));
    // Two files of known size outside the database, one of them in the diagnostics folder, so that
    // the total covers photos and older reports as well.
    t.dir.writeFile(QStringLiteral("photos/p.jpg"), QByteArray(1000, 'p'));
    t.dir.writeFile(QStringLiteral("diagnostics/old.json"), QByteArray(10, 'o'));

    DiagnosticsService service(*t.database, t.paths, t.clock);
    const QString path = service.exportReport();
    EXPECT_EQ(path, t.dir.filePath(QStringLiteral("diagnostics/Tobrin_diagnostics_2026-03-01_10-00.json")));
    EXPECT_FALSE(t.dir.exists(QString::fromLatin1(DiagnosticsService::kProbeFile)));

    // This second report counts the exported file, which the export itself could not. If the
    // folder now holds N bytes and the export is R bytes long, the exported text must say N - R,
    // which is how %3 is filled below. The sum works only while the database files keep their size
    // between the two passes.
    const DiagnosticsReport report = service.collect();
    // Every file met, the first export's report included, the probe never.
    EXPECT_EQ(report.storageSizeBytes, sizeOfFiles(t.dir.path()));
    const QString expected = QStringLiteral(R"({
  "app": "Tobrin",
  "version": "v0.012",
  "generated_at": "2026-03-01T10:00:00.000",
  "platform": "linux",
  "os_version": "%1",
  "qt_version": "%2",
  "documents_count": 4,
  "drafts_count": 3,
  "clients_count": 2,
  "equipment_count": 0,
  "defect_templates_count": 0,
  "photos_count": 1,
  "pdf_count": 1,
  "error_log_count": 1,
  "local_storage_size_bytes": %3,
  "database_available": true,
  "storage_available": true,
  "camera_check": "not_available_on_this_platform",
  "gallery_check": "not_available_on_this_platform",
  "privacy_note": "This report contains counters and technical status only. Photos and PDF documents are not included."
})")
                                 .arg(QSysInfo::prettyProductName(), QString::fromLatin1(qVersion()))
                                 .arg(report.storageSizeBytes - QFileInfo(path).size());
    EXPECT_EQ(QString::fromUtf8(
                  t.dir.readFile(QStringLiteral("diagnostics/Tobrin_diagnostics_2026-03-01_10-00.json"))),
              expected);
    EXPECT_EQ(report.values["local_storage_size_bytes"].get<qint64>(), report.storageSizeBytes);
}

TEST(DiagnosticsServiceTest, AnEmptyDatabaseCountsZeroAndALinkLoopEnds) {
    TestDatabase t;
    // The three links below cover three cases: one back to the root, which would loop, one out of
    // the folder, and one that is a second name for a file already counted.
    t.dir.writeFile(QStringLiteral("a/file.bin"), QByteArray(100, 'x'));
    ASSERT_TRUE(QFile::link(t.dir.path(), t.dir.filePath(QStringLiteral("a/loop"))));
    ASSERT_TRUE(QFile::link(QStringLiteral("/usr"), t.dir.filePath(QStringLiteral("outside"))));
    ASSERT_TRUE(QFile::link(t.dir.filePath(QStringLiteral("a/file.bin")),
                            t.dir.filePath(QStringLiteral("alias.bin"))));
    // Opening the database here lets its files come into being before the folder is measured, so
    // that collect() does not add them after the expected size was taken.
    t.connection();

    const qint64 settled = sizeOfFiles(t.dir.path());
    const DiagnosticsReport report = DiagnosticsService(*t.database, t.paths, t.clock).collect();
    EXPECT_EQ(report.storageSizeBytes, settled) << "links are not followed";
    for (const char* key : {"documents_count", "drafts_count", "clients_count", "equipment_count",
                            "defect_templates_count", "photos_count", "pdf_count", "error_log_count"}) {
        EXPECT_EQ(report.values[key].get<qint64>(), 0) << key;
    }
}

TEST(DiagnosticsServiceTest, AProbeThatCannotBeWrittenFailsOnlyTheStorageProbe) {
    // A folder in the probe file's place: the write fails for every user, root included (a read-only
    // documents folder would not stop root, and would stop SQLite's own files for everyone else).
    TestDatabase t;
    // The database is opened before the probe is blocked, so only the probe can fail in collect().
    t.connection();
    ASSERT_TRUE(QDir(t.dir.path()).mkdir(QString::fromLatin1(DiagnosticsService::kProbeFile)));
    const DiagnosticsReport report = DiagnosticsService(*t.database, t.paths, t.clock).collect();
    EXPECT_FALSE(report.values["storage_available"].get<bool>());
    EXPECT_TRUE(report.values["database_available"].get<bool>());
    // The folder is still there afterwards: tidying up the probe must not remove something that
    // the probe did not write.
    EXPECT_TRUE(QFileInfo(t.dir.path() + QLatin1Char('/') + DiagnosticsService::kProbeFile).isDir());
}

}  // namespace
}  // namespace tobrin::test
