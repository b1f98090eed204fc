/*
 * Collects a diagnostics report in the background and turns it into a list of value cards. Each
 * collection carries a number, so that answers arriving out of order cannot replace newer figures
 * with older ones.
 */
#include "features/pilot/presentation/app_status_screen.h"

#include <QVBoxLayout>

#include "core/l10n/app_localizations.h"
#include "core/l10n/byte_size.h"
#include "features/documents/data/app_repositories.h"
#include "features/pilot/diagnostics_service.h"
#include "platform/background_task.h"
#include "platform/router/router.h"

namespace tobrin {

AppStatusScreen::AppStatusScreen(AppRepositories& repositories, QWidget* parent)
    : PilotPage(AppLocalizations::of(parent)->text(QStringLiteral("app_status")), true, parent),
      repositories_(repositories) {
    setObjectName(QStringLiteral("appStatusScreen"));
    showLoading();
    // The hook covers later returns to the screen, the call below it the first showing.
    Router::setShownAgainHook(this, [this] { collect(); });
    collect();
}

void AppStatusScreen::collect() {
    DiagnosticsService* diagnostics = &repositories_.diagnosticsService();
    const int run = ++started_;
    BackgroundTask::run<DiagnosticsReport>(
        this, [diagnostics] { return diagnostics->collect(); },
        [this, run](const DiagnosticsReport& report) {
            // If runs 1 and 2 overlap and 2 answers first, shown_ becomes 2 and the late answer of
            // 1 is dropped without being counted. shown_ moves only on success, so when run 2
            // fails, run 1 may still be shown.
            if (run < shown_) {
                return;
            }
            shown_ = run;
            ++loads_;
            show(report);
        },
        [](std::exception_ptr) {});
}

void AppStatusScreen::show(const DiagnosticsReport& report) {
    const auto l10n = AppLocalizations::of(this);
    const auto label = [&](const char* key) { return l10n->text(QString::fromLatin1(key)); };
    // A counter missing from the report shows as 0, and a missing storage flag as not available.
    const auto count = [&](const char* key) { return QString::number(report.values.value(key, qint64{0})); };
    const bool storage = report.values.value("storage_available", false);
    cards_ = {{label("documents_count"), count("documents_count")},
              {label("drafts_count"), count("drafts_count")},
              {label("clients_count"), count("clients_count")},
              {label("equipment_count"), count("equipment_count")},
              {label("defect_templates_count"), count("defect_templates_count")},
              {label("photos_count"), count("photos_count")},
              {label("pdf_count"), count("pdf_count")},
              {label("local_storage_size"), formatByteSize(*l10n, report.storageSizeBytes)},
              {label("platform"), jsonToQString(report.values.value("platform", Json()))},
              {label("storage_available"), label(storage ? "available" : "not_available")}};
    // The cards of the previous report must go first, or each return would append another set.
    clearList();
    for (const auto& [name, value] : cards_) {
        list()->addWidget(pilotValueCard(name, value, holder()));
    }
    list()->addStretch(1);
    showList();
}

}  // namespace tobrin
