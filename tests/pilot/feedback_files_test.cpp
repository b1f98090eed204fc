/*
 * Checks the JSON files that the feedback export, the scenario checklist and the rating form
 * write, and what the last two keep in the database. FeedbackTest answers the app metadata call
 * through a fake host, so its exports run through offUiThread, on a worker, while the test thread
 * goes on serving events. PilotFilesTest calls its services directly on the test thread. In both
 * fixtures the services share one clock that starts at 2026-03-01 10:00, which is why file names
 * and timestamps can be compared exactly.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QtConcurrent/QtConcurrentRun>

#include "core/json/json_text.h"
#include "features/pilot/app_info_service.h"
#include "features/pilot/error_log_service.h"
#include "features/pilot/feedback_export_service.h"
#include "features/pilot/test_rating_service.h"
#include "features/pilot/test_scenario_service.h"
#include "support/fake_host_services.h"
#include "support/test_database.h"
#include "support/test_wait.h"
#include "tobrin/engine/host_channels.h"

namespace tobrin::test {
namespace {

namespace ch = host_channels;

// Runs `work` on a worker thread (the application metadata is read there) while the test's event loop
// answers the host calls; what it throws is thrown here.
template <typename F>
auto offUiThread(F work) {
    using Result = std::invoke_result_t<F>;
    // Holds either a value with a null error, or an error with no value. `work` must return
    // something, because std::optional cannot hold void.
    struct Outcome {
        std::optional<Result> value;
        std::exception_ptr error;
    };
    // `work` may capture the test's locals by reference, because this function does not return
    // before the worker has delivered its outcome.
    QFuture<Outcome> future = QtConcurrent::run([work = std::move(work)]() -> Outcome {
        try {
            return {work(), nullptr};
        } catch (...) {
            // Caught here because Qt Concurrent hands on an exception that is not a QException as
            // QUnhandledException. Keeping the exception_ptr preserves the type, which the
            // EXPECT_THROW checks for StateError need.
            return {std::nullopt, std::current_exception()};
        }
    });
    // The wait must come before result(): result() blocks the calling thread, and that thread has
    // to answer the worker's host calls.
    EXPECT_TRUE(waitForFuture(future));
    Outcome outcome = future.result();
    if (outcome.error) {
        std::rethrow_exception(outcome.error);
    }
    // The value is present here, since it is missing only when an error was stored, and that was
    // rethrown above.
    return *outcome.value;
}

// A file that does not open marks the test as failed but does not stop it; the parser then gets an
// empty text.
Json readJson(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return parseJsonText(QString::fromUtf8(file.readAll()));
}

// Gives the keys in iteration order, so comparing the list checks the order as well as the set.
// That needs a Json type that keeps insertion order: sorted keys would put "os_version" before
// "platform".
std::vector<std::string> keysOf(const Json& object) {
    std::vector<std::string> keys;
    for (auto item = object.begin(); item != object.end(); ++item) {
        keys.push_back(item.key());
    }
    return keys;
}

// Members are built in declaration order and the later ones refer to the earlier ones: the error
// log needs the database, clock and id counter, and the feedback service needs both appInfo and
// errorLog. Keep that order when adding members.
class FeedbackTest : public ::testing::Test {
  protected:
    // The name is left empty so that the report has to fall back to its own. The reply only has to
    // be in place before the first export, so setting it after the members are built is early
    // enough.
    FeedbackTest() {
        host.setReply(
            ch::kAppMetadata, ch::kAppMetadataGetInfo,
            engine::ChannelReply::success(QVariantMap{
                {"appName", ""}, {"packageName", "tobrin"}, {"version", "1.4.2"}, {"buildNumber", "42"}}));
    }

    FakeHostServices host;
    TestDatabase t;
    int nextId = 0;
    // Ids count up from "e001", padded with zeros to three digits.
    ErrorLogService errorLog{*t.database, t.clock, t.paths,
                             [this] { return QStringLiteral("e%1").arg(++nextId, 3, 10, QChar('0')); }};
    AppInfoService appInfo{*host.messenger()};
    // A fixed diagnostics object stands in for real figures, so the report's summary can be
    // compared as exact text.
    FeedbackExportService feedback{appInfo, errorLog, t.paths, t.clock, [] {
                                       return Json{{"db_schema_version", 30}, {"documents_count", 0}};
                                   }};
};

TEST_F(FeedbackTest, TheReportHasItsKeysInOrderTrimmedTextsAndNoHostNameWithoutConsent) {
    FeedbackDraft draft;
    draft.feedbackType = "document_problem";
    draft.severity = "high";
    // Three kinds of padding: spaces and a newline around the title, single spaces around the
    // description, and an expected result of nothing but spaces, which must come out empty.
    draft.title = "  PDF cut off \n";
    draft.description = " The last page is missing ";
    draft.expectedResult = "   ";
    draft.includeRecentErrors = false;
    const QString path = offUiThread([&] { return feedback.exportFeedback(draft); });

    // The name carries the clock's time down to the minute, with a dash for the colon: 10:00
    // becomes "10-00".
    EXPECT_EQ(QFileInfo(path).fileName(), "Tobrin_feedback_2026-03-01_10-00.json");
    EXPECT_EQ(QFileInfo(path).absolutePath(), t.paths.pathIn({"feedback"}));
    const Json report = readJson(path);
    // The diagnostics key is expected although the draft never sets includeDiagnostics, so that
    // flag is on by default. The recent errors were switched off and their key is missing
    // altogether.
    EXPECT_EQ(keysOf(report), (std::vector<std::string>{
                                  "app_name", "app_version", "build_number", "platform", "os_version",
                                  "device_model_if_available", "feedback_type", "severity", "title",
                                  "description", "steps_to_reproduce", "expected_result", "actual_result",
                                  "created_at", "privacy", "diagnostics_summary_if_enabled"}));
    EXPECT_EQ(report["app_name"], "Tobrin");  // the host gave no name
    EXPECT_EQ(report["app_version"], "1.4.2");
    EXPECT_EQ(report["build_number"], "42");
    EXPECT_EQ(report["platform"], "linux");
    EXPECT_EQ(report["os_version"], QSysInfo::prettyProductName().toStdString());
    // Without consent the key stays in the report with an empty text; it is not left out.
    EXPECT_EQ(report["device_model_if_available"], "");
    EXPECT_EQ(report["feedback_type"], "document_problem");
    EXPECT_EQ(report["title"], "PDF cut off");
    EXPECT_EQ(report["description"], "The last page is missing");
    EXPECT_EQ(report["steps_to_reproduce"], "");
    EXPECT_EQ(report["expected_result"], "");
    EXPECT_EQ(report["created_at"], "2026-03-01T10:00:00.000");
    EXPECT_EQ(toJsonText(report["privacy"]),
              R"({"include_personal_data":false,"photos_included":false,"pdf_files_included":false,)"
              R"("database_included":false,"signatures_included":false,"backups_included":false})");
    EXPECT_EQ(toJsonText(report["diagnostics_summary_if_enabled"]),
              R"({"db_schema_version":30,"documents_count":0})");

    // Two-space indentation.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Read as raw bytes, because parsing would discard the indentation being checked.
    EXPECT_TRUE(file.readAll().startsWith("{\n  \"app_name\": \"Tobrin\",\n"));
}

TEST_F(FeedbackTest, OptionalPartsFollowTheirFlags) {
    FeedbackDraft off;
    off.includeDiagnostics = false;
    off.includeRecentErrors = false;
    const Json bare = offUiThread([&] { return feedback.buildPayload(off); });
    EXPECT_FALSE(bare.contains("diagnostics_summary_if_enabled"));
    EXPECT_FALSE(bare.contains("recent_errors_if_enabled"));
    // The privacy block has its six entries whatever the flags say; consent below changes a value
    // in it, not its size.
    EXPECT_EQ(bare["privacy"].size(), 6u);

    FeedbackDraft personal = off;
    personal.includePersonalData = true;
    const Json withName = offUiThread([&] { return feedback.buildPayload(personal); });
    EXPECT_EQ(withName["device_model_if_available"], QSysInfo::machineHostName().toStdString());
    EXPECT_EQ(withName["privacy"]["include_personal_data"], true);
    EXPECT_EQ(withName["privacy"].size(), 6u);
}

TEST_F(FeedbackTest, RecentErrorsAreTheNewestTwentyWithoutStackTraces) {
    for (int i = 1; i <= 25; ++i) {
        // Gives each entry its own timestamp, so which ones are newest is never a tie.
        t.clock.advanceSeconds(1);
        errorLog.log(QString("action%1").arg(i), "ui", "boom", QString("stack %1").arg(i));
    }
    FeedbackDraft draft;
    draft.includeDiagnostics = false;
    const Json report = offUiThread([&] { return feedback.buildPayload(draft); });
    const Json& errors = report["recent_errors_if_enabled"];
    ASSERT_EQ(errors.size(), 20u);
    // Newest first: of entries 1 to 25 the twenty kept run from 25 down to 6, and 1 to 5 are
    // dropped.
    EXPECT_EQ(errors.front()["action"], "action25");
    EXPECT_EQ(errors.back()["action"], "action6");
    for (const Json& entry : errors) {
        EXPECT_FALSE(entry.contains("stack_trace"));
        EXPECT_EQ(entry["technical_message"], "boom");
    }
}

TEST_F(FeedbackTest, AFailureOfTheMetadataOrTheDiagnosticsFailsTheExport) {
    // Differs from the fixture's service only in its diagnostics callback, so the metadata still
    // reads well and the callback is the cause of the failure.
    FeedbackExportService failing{appInfo, errorLog, t.paths, t.clock,
                                  []() -> Json { throw StateError("disk gone"); }};
    EXPECT_THROW(offUiThread([&] { return failing.exportFeedback(FeedbackDraft()); }), StateError);
    // Now the other way round: the fixture's working diagnostics callback is used and the host
    // refuses the metadata, which also surfaces as a StateError.
    host.setReply(ch::kAppMetadata, ch::kAppMetadataGetInfo,
                  engine::ChannelReply::error("no_info", "No metadata"));
    EXPECT_THROW(offUiThread([&] { return feedback.exportFeedback(FeedbackDraft()); }), StateError);
    // A failed export may leave the directory behind, but no file in it.
    EXPECT_FALSE(QDir(t.paths.pathIn({"feedback"})).exists() &&
                 !QDir(t.paths.pathIn({"feedback"})).isEmpty(QDir::Files));
}

class PilotFilesTest : public ::testing::Test {
  protected:
    // Returns the first value of a query as an integer, so it serves for a single column such as
    // is_completed as well as for COUNT(*).
    qint64 count(const QString& sql) { return t.connection()->queryValue(sql).toInt64(); }

    TestDatabase t;
    TestScenarioService scenario{*t.database, t.paths, t.clock};
    TestRatingService rating{*t.database, t.paths, t.clock};
};

TEST_F(PilotFilesTest, ScenarioTicksRoundTripAndExport) {
    ASSERT_EQ(TestScenarioService::steps().size(), 20);
    EXPECT_EQ(TestScenarioService::steps().front().labelKey, "scenario_create_organization_client");
    EXPECT_EQ(TestScenarioService::steps().back().key, "export_diagnostics");

    // Nothing stored: 0 of 20, every step false.
    Json empty = readJson(scenario.exportResult());
    EXPECT_EQ(keysOf(empty),
              (std::vector<std::string>{"app", "created_at", "completed_count", "total_count", "steps"}));
    EXPECT_EQ(empty["completed_count"], 0);
    EXPECT_EQ(empty["total_count"], 20);
    ASSERT_EQ(empty["steps"].size(), 20u);
    EXPECT_EQ(toJsonText(empty["steps"][0]), R"({"key":"create_organization_client","is_completed":false})");

    scenario.setCompleted("fill_repair_object", true);
    scenario.setCompleted("check_backup", true);
    scenario.setCompleted("check_backup", false);  // unticked: one row with 0
    scenario.setCompleted("retired_step", true);   // a stored key that is no step is counted, not listed
    // Four calls on three different keys: the second write to check_backup updates its row instead
    // of adding one.
    EXPECT_EQ(count("SELECT COUNT(*) FROM test_scenario_progress"), 3);
    EXPECT_EQ(count("SELECT is_completed FROM test_scenario_progress WHERE step_key = 'check_backup'"), 0);
    const QMap<QString, bool> ticks = scenario.progress();
    EXPECT_EQ(ticks, (QMap<QString, bool>{
                         {"fill_repair_object", true}, {"check_backup", false}, {"retired_step", true}}));

    // Two minutes move the file name from 10-00 to 10-02, so this export does not share a name
    // with the first.
    t.clock.advanceSeconds(120);
    const QString path = scenario.exportResult();
    EXPECT_EQ(QFileInfo(path).fileName(), "Tobrin_test_result_2026-03-01_10-02.json");
    const Json result = readJson(path);
    EXPECT_EQ(result["app"], "Tobrin");
    // The two are fill_repair_object and retired_step. The count comes from the stored ticks, so
    // it can include a key that the steps list below does not show.
    EXPECT_EQ(result["completed_count"], 2);
    EXPECT_EQ(result["steps"].size(), 20u);
    EXPECT_EQ(result["steps"][4]["key"], "fill_repair_object");
    EXPECT_EQ(result["steps"][4]["is_completed"], true);
    EXPECT_EQ(result["steps"][18]["is_completed"], false);

    scenario.reset();
    EXPECT_TRUE(scenario.progress().isEmpty());
}

TEST_F(PilotFilesTest, RatingRoundTripsAndExportsAfterSaving) {
    // Before the first save there is no rating at all, which differs from a blank one.
    EXPECT_FALSE(rating.load().has_value());

    TestRating full{5, 4, 3, 2, QString("Fast PDFs"), QString("Import"), QString("Photos")};
    // Exporting also saves: the load below finds the rating although nothing else stored it.
    const QString path = rating.exportRating(full);
    EXPECT_EQ(rating.load(), full);
    EXPECT_EQ(QFileInfo(path).fileName(), "Tobrin_test_rating_2026-03-01_10-00.json");
    const Json exported = readJson(path);
    EXPECT_EQ(keysOf(exported),
              (std::vector<std::string>{"app", "created_at", "ui_convenience", "form_clarity", "pdf_quality",
                                        "performance", "what_liked", "what_blocked", "top_priority"}));
    // The exported file has "app" and "created_at" besides the rating, and fromJson passes over
    // them.
    EXPECT_EQ(TestRating::fromJson(exported), full);

    // No scores and no texts: null scores, empty texts; the earlier rating is replaced whole.
    t.clock.advanceSeconds(60);
    const TestRating blank;
    const Json written = readJson(rating.exportRating(blank));
    EXPECT_EQ(toJsonText(blank.toJson()),
              R"({"ui_convenience":null,"form_clarity":null,"pdf_quality":null,"performance":null,)"
              R"("what_liked":"","what_blocked":"","top_priority":""})");
    EXPECT_TRUE(written["performance"].is_null());
    EXPECT_EQ(count("SELECT COUNT(*) FROM test_ratings"), 1);
    // The one remaining row carries the time of the second export, 60 seconds after the first.
    EXPECT_EQ(t.connection()->queryValue("SELECT created_at FROM test_ratings").toText(),
              t.clock.now().toIsoString());
    const std::optional<TestRating> loaded = rating.load();
    ASSERT_TRUE(loaded.has_value());
    // A missing score survives the round trip as absent, while a missing text comes back as an
    // empty string.
    EXPECT_FALSE(loaded->uiConvenience.has_value());
    EXPECT_EQ(loaded->whatLiked, std::optional<QString>(""));

    // Values of the wrong kind read as absent.
    const TestRating odd =
        TestRating::fromJson(Json::parse(R"({"ui_convenience":"5","form_clarity":2.5,"what_liked":7})"));
    // Nothing is converted or rounded: the text "5", the fraction 2.5 and a number given for a
    // text all leave their field at its default.
    EXPECT_EQ(odd, TestRating{});
}

}  // namespace
}  // namespace tobrin::test
