/*
 * Gathers a tester's draft, the application's identity and optional technical data into one JSON
 * object and writes it as a report. buildPayload() does the gathering and writes no report file,
 * so its result can also be used without an export; exportFeedback() calls it and saves what it
 * returns. The draft's switches decide which optional sections are asked for, and the collector
 * given to the constructor or the setter supplies the diagnostics.
 */
#include "features/pilot/feedback_export_service.h"

#include <QSysInfo>

#include "core/json/json_report.h"
#include "core/time/clock.h"
#include "features/pilot/app_info_service.h"
#include "features/pilot/error_log_service.h"

namespace tobrin {

FeedbackExportService::FeedbackExportService(const AppInfoService& appInfo, ErrorLogService& errorLog,
                                             const AppPaths& paths, const Clock& clock,
                                             DiagnosticsCollector diagnostics)
    : appInfo_(appInfo),
      errorLog_(errorLog),
      paths_(paths),
      clock_(clock),
      diagnostics_(std::move(diagnostics)) {}

Json FeedbackExportService::buildPayload(const FeedbackDraft& draft) const {
    const AppInfo info = appInfo_.load();
    Json payload = Json::object();
    payload["app_name"] = info.appName.toStdString();
    payload["app_version"] = info.appVersion.toStdString();
    payload["build_number"] = info.buildNumber.toStdString();
    payload["platform"] = info.platform.toStdString();
    payload["os_version"] = QSysInfo::prettyProductName().toStdString();
    // The host name often carries the owner's name: only with the tester's consent.
    payload["device_model_if_available"] =
        draft.includePersonalData ? QSysInfo::machineHostName().toStdString() : std::string();
    payload["feedback_type"] = draft.feedbackType.toStdString();
    payload["severity"] = draft.severity.toStdString();
    payload["title"] = draft.title.trimmed().toStdString();
    payload["description"] = draft.description.trimmed().toStdString();
    payload["steps_to_reproduce"] = draft.stepsToReproduce.trimmed().toStdString();
    payload["expected_result"] = draft.expectedResult.trimmed().toStdString();
    payload["actual_result"] = draft.actualResult.trimmed().toStdString();
    payload["created_at"] = clock_.now().toIsoString().toStdString();
    Json privacy = Json::object();
    privacy["include_personal_data"] = draft.includePersonalData;
    // These flags are constants, not choices of the draft: buildPayload() attaches no files.
    // Should it ever include one of these kinds, its flag must change with it.
    for (const char* key : {"photos_included", "pdf_files_included", "database_included",
                            "signatures_included", "backups_included"}) {
        privacy[key] = false;
    }
    payload["privacy"] = std::move(privacy);
    // Both conditions are needed: calling an empty std::function throws std::bad_function_call.
    // The collector runs right here on the calling thread, so its running time adds to that of the
    // export.
    if (draft.includeDiagnostics && diagnostics_) {
        payload["diagnostics_summary_if_enabled"] = diagnostics_();
    }
    if (draft.includeRecentErrors) {
        // With an empty log the key is still written, with an empty array; a missing key means
        // that the draft did not ask for errors.
        Json errors = Json::array();
        for (const ErrorLogEntry& entry : errorLog_.list(kRecentErrors)) {
            errors.push_back(entry.toJson(false));
        }
        payload["recent_errors_if_enabled"] = std::move(errors);
    }
    return payload;
}

QString FeedbackExportService::exportFeedback(const FeedbackDraft& draft) const {
    // The payload is complete before the write starts, so a failure while gathering leaves no
    // partial report behind.
    const Json payload = buildPayload(draft);
    return writeJsonReport(paths_, QStringLiteral("feedback"), QStringLiteral("Tobrin_feedback_"),
                           clock_.now(), payload);
}

}  // namespace tobrin
