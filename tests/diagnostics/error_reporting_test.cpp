/*
 * Checks the way from an error to the message key on the screen and to the row in the error log.
 * The service turns an error text and an operation into a key, ErrorReporting logs a caught error
 * and picks the key, and CrashReporter turns uncaught errors from the engine hooks into fatal
 * entries. Rows are written through the queue, so the tests wait for it to be idle before they
 * read the log or put a hook back. Two tests make the database impossible to open and check that
 * the failed write causes no further reports.
 */
#include <gtest/gtest.h>

#include <QDir>

#include "core/diagnostics/crash_reporter.h"
#include "core/diagnostics/error_log_queue.h"
#include "core/diagnostics/error_reporting.h"
#include "features/pilot/error_log_service.h"
#include "features/pilot/user_friendly_error_service.h"
#include "support/test_database.h"
#include "tobrin/engine/error_hooks.h"

namespace tobrin::test {
namespace {

// The cases fix which rule wins. A text about a full disk beats every operation it is paired with
// here. The operation restore beats the word pdf in the text, the word database beats the
// operation pdf, and the word pdf beats the operation import. The error text matches in either
// case ("The Database is locked"), but the operation must match exactly: "Backup" ends as
// unexpected_error.
TEST(UserFriendlyErrorService, MapsErrorsAndOperationsToKeys) {
    const UserFriendlyErrorService service;
    const struct {
        const char* error;
        std::optional<QString> operation;
        const char* key;
    } cases[] = {
        {"write failed: No space left on device", std::nullopt, "not_enough_storage"},
        {"Not enough space", QString("backup"), "not_enough_storage"},
        {"errno ENOSPC", QString("restore"), "not_enough_storage"},
        {"database or disk is full", QString("pdf"), "not_enough_storage"},
        {"Disk full", std::nullopt, "not_enough_storage"},
        {"SQLITE_FULL", QString("photo"), "not_enough_storage"},
        {"anything", QString("backup"), "backup_failed"},
        {"anything", QString("Backup"), "unexpected_error"},
        {"pdf broken", QString("restore"), "restore_failed"},
        {"x", QString("database"), "database_write_failed"},
        {"The Database is locked", QString("pdf"), "database_write_failed"},
        {"database gone", QString("photo"), "database_write_failed"},
        {"x", QString("open_pdf"), "pdf_open_failed"},
        {"x", QString("share_pdf"), "pdf_share_failed"},
        {"x", QString("pdf"), "pdf_generation_failed"},
        {"PDF writer failed", QString("import"), "pdf_generation_failed"},
        {"x", QString("import"), "excel_import_failed"},
        {"Excel sheet missing", std::nullopt, "excel_import_failed"},
        {"File not found: /docs/photo_1.jpg", std::nullopt, "photo_file_missing"},
        {"File not found: /docs/a.txt", std::nullopt, "unexpected_error"},
        {"photo could not be decoded", std::nullopt, "photoSaveError"},
        {"x", QString("photo"), "photoSaveError"},
        {"x", QString("camera"), "cameraPermissionDenied"},
        {"x", QString("gallery"), "galleryPermissionDenied"},
        {"x", QString("signature"), "signatureSaveError"},
        {"", std::nullopt, "unexpected_error"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(service.messageKey(QString::fromUtf8(c.error), c.operation), c.key)
            << c.error << " / " << c.operation.value_or("-").toStdString();
    }
    // The overload for exceptions works on the text of what(), so it gives the same key as the
    // plain text would.
    EXPECT_EQ(service.messageKey(std::runtime_error("disk is full")), "not_enough_storage");
}

// The queue is declared after the log it writes through, so it is destroyed first and its last
// write still finds the log.
class ErrorReportingTest : public ::testing::Test {
protected:
    TestDatabase t;
    ErrorLogService log{*t.database, t.clock, t.paths};
    ErrorLogQueue queue{log};
    UserFriendlyErrorService messages;
};

TEST_F(ErrorReportingTest, ReportSaveErrorLogsAUiEntryAndPicksTheKey) {
    const ErrorReporting reporting(&queue, messages);
    EXPECT_EQ(reporting.reportSaveError("write: no space left", std::nullopt, "save", "signatureSaveError",
                                        "signature_pad"),
              "not_enough_storage");
    // The text mentions a photo, yet the caller's fallback key comes back. Here only a full disk
    // replaces the fallback, as in the call above.
    EXPECT_EQ(reporting.reportSaveError("photo codec failed", QString("at x"), "add_photo", "photoAddError", "photos"),
              "photoAddError");
    queue.waitForIdle();
    const auto entries = log.list();
    ASSERT_EQ(entries.size(), 2u);
    // The clock does not move between the two reports, so both rows have the same time and the
    // entry is found by its action, not by its place.
    const ErrorLogEntry& newest = entries[0].action == "add_photo" ? entries[0] : entries[1];
    EXPECT_EQ(newest.category, "ui");
    EXPECT_EQ(newest.level, "error");
    EXPECT_EQ(newest.screen, "photos");
    EXPECT_EQ(newest.stackTrace, "at x");
    EXPECT_EQ(newest.technicalMessage, "photo codec failed");
    // The key goes back to the caller and is not stored as the user message.
    EXPECT_FALSE(newest.userMessage.has_value());
}

TEST_F(ErrorReportingTest, AnUnwritableLogChangesNothingForTheScreen) {
    ASSERT_TRUE(QDir().mkpath(t.databasePath()));  // a folder where the database file should be
    int reports = 0;
    // Counts what reaches the zone hook. A failed log write must not turn up there as an uncaught
    // error, so the count has to stay 0.
    auto previous = engine::setErrorHook(engine::ErrorSource::Zone, [&](const engine::UncaughtError&) { ++reports; });
    const ErrorReporting reporting(&queue, messages);
    EXPECT_EQ(reporting.reportSaveError("disk full", std::nullopt, "save", "fallback", "s"), "not_enough_storage");
    EXPECT_EQ(reporting.reportSaveError("other", std::nullopt, "save", "fallback", "s"), "fallback");
    reporting.logError("x", std::nullopt, "load_record", "document_edit");
    // Without a queue nothing is logged, but the key is still chosen.
    const ErrorReporting withoutLog(nullptr, messages);
    EXPECT_EQ(withoutLog.reportSaveError("x", std::nullopt, "save", "fallback", "s"), "fallback");
    // The writes fail on the queue's own time, so it must be idle before the hook is put back;
    // otherwise a late report would go uncounted.
    queue.waitForIdle();
    engine::setErrorHook(engine::ErrorSource::Zone, previous);
    EXPECT_EQ(reports, 0);
}

TEST_F(ErrorReportingTest, CrashReporterWritesFatalEntriesFromEveryHook) {
    std::vector<QString> earlierFramework;
    // Stands for a hook that was there before the reporter. It notes how many rows the log holds
    // at that moment, and rows=0 shows that it ran before the entry was written.
    auto original = engine::setErrorHook(engine::ErrorSource::Framework, [&](const engine::UncaughtError& e) {
        // The earlier hook runs before the entry is written.
        earlierFramework.push_back(e.message + QString(" rows=%1").arg(log.list().size()));
    });
    {
        // The reporter lives only in this block, because its destructor restores the earlier
        // hooks, which the end of the test relies on.
        CrashReporter reporter(queue);
        reporter.installErrorHooks();
        engine::reportUncaught(engine::ErrorSource::Framework, "paint failed", "frame 1");
        engine::reportUncaught(engine::ErrorSource::Zone, "task failed");
        engine::reportUncaught(engine::ErrorSource::Platform, "channel failed");
    }
    queue.waitForIdle();
    const auto entries = log.list();
    ASSERT_EQ(entries.size(), 3u);
    QStringList categories;
    for (const ErrorLogEntry& entry : entries) {
        categories.append(entry.category);
        EXPECT_EQ(entry.level, "fatal");
        EXPECT_EQ(entry.action, "uncaught_error");
        EXPECT_FALSE(entry.screen.has_value());
    }
    // All three entries have the same time, so the categories are sorted before they are compared.
    // The framework source is stored as "qt".
    categories.sort();
    EXPECT_EQ(categories, QStringList({"platform", "qt", "zone"}));
    ASSERT_EQ(earlierFramework.size(), 1u);
    EXPECT_EQ(earlierFramework[0], "paint failed rows=0");
    for (const ErrorLogEntry& entry : entries) {
        if (entry.category == "qt") {
            EXPECT_EQ(entry.stackTrace, "frame 1");
            EXPECT_EQ(entry.technicalMessage, "paint failed");
        } else {
            EXPECT_FALSE(entry.stackTrace.has_value());
        }
    }
    // The reporter put the earlier hooks back when it went away.
    engine::reportUncaught(engine::ErrorSource::Framework, "later");
    // The late error reaches the earlier hook, which now has two calls, but adds no row: the log
    // stays at 3.
    EXPECT_EQ(earlierFramework.size(), 2u);
    EXPECT_EQ(log.list().size(), 3u);
    engine::setErrorHook(engine::ErrorSource::Framework, original);
}

// A folder in place of the database file makes each write fail. If such a failure were reported
// through the hooks again, each report would cause another write and the next failure.
TEST_F(ErrorReportingTest, ACrashReportThatCannotBeWrittenStartsNoLoop) {
    ASSERT_TRUE(QDir().mkpath(t.databasePath()));
    int frameworkCalls = 0;
    auto original =
        engine::setErrorHook(engine::ErrorSource::Framework, [&](const engine::UncaughtError&) { ++frameworkCalls; });
    {
        CrashReporter reporter(queue);
        reporter.installErrorHooks();
        engine::reportUncaught(engine::ErrorSource::Framework, "first");
        engine::reportUncaught(engine::ErrorSource::Zone, "second");
        // A guarded call that does not throw still returns true after the failed reports.
        EXPECT_TRUE(engine::guardedCall(engine::ErrorSource::Zone, [] {}));
    }
    queue.waitForIdle();
    // The earlier framework hook saw only "first"; the zone error and the two failed writes did
    // not reach it.
    EXPECT_EQ(frameworkCalls, 1);
    EXPECT_EQ(t.database->opensStarted(), 2);  // one failed write per report, nothing more
    engine::setErrorHook(engine::ErrorSource::Framework, original);
}

}  // namespace
}  // namespace tobrin::test
