#pragma once

#include <QString>

#include <functional>

#include "core/json/json_text.h"

namespace tobrin {

class AppInfoService;
class AppPaths;
class Clock;
class ErrorLogService;

// The content of the feedback form. Types: "bug", "suggestion", "document_problem", "photo_problem",
// "import_problem", "backup_problem", "other"; severities: "low", "medium", "high", "critical".
struct FeedbackDraft {
    QString feedbackType = QStringLiteral("bug");
    QString severity = QStringLiteral("medium");
    QString title;
    QString description;
    QString stepsToReproduce;
    QString expectedResult;
    QString actualResult;
    bool includeDiagnostics = true;
    bool includeRecentErrors = true;
    bool includePersonalData = false;
};

// Turns a feedback draft into a JSON report in the folder "feedback": the application's identity, the
// tester's texts (trimmed), the privacy flags and, when asked, the diagnostics values and the newest 20
// error-log entries without their stack traces. The computer's host name is written only when the
// tester allows personal data. Blocking (worker threads: it reads the host's application metadata).
// Database and file failures reach the caller; so does a failure to collect the diagnostics.
class FeedbackExportService {
  public:
    static constexpr int kRecentErrors = 20;

    // The diagnostics values to include; empty: the report has no diagnostics to offer, and the key is
    // left out.
    using DiagnosticsCollector = std::function<Json()>;

    FeedbackExportService(const AppInfoService& appInfo, ErrorLogService& errorLog, const AppPaths& paths,
                          const Clock& clock, DiagnosticsCollector diagnostics = {});

    void setDiagnosticsCollector(DiagnosticsCollector diagnostics) { diagnostics_ = std::move(diagnostics); }

    Json buildPayload(const FeedbackDraft& draft) const;
    // Writes the payload as "feedback/Tobrin_feedback_<yyyy-MM-dd_HH-mm>.json" and returns its path.
    QString exportFeedback(const FeedbackDraft& draft) const;

  private:
    const AppInfoService& appInfo_;
    ErrorLogService& errorLog_;
    const AppPaths& paths_;
    const Clock& clock_;
    DiagnosticsCollector diagnostics_;
};

}  // namespace tobrin
