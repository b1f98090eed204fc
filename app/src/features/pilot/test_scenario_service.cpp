/*
 * Combines a fixed list of steps, held in code, with ticks held in a database table; the two meet
 * only through the step key. Ticking or unticking writes one row, and resetting removes the rows.
 * The result is built by walking the fixed list and looking each key up among the stored ticks, so
 * a step without a row and a step unticked again look the same in it.
 */
#include "features/pilot/test_scenario_service.h"

#include "core/database/app_database.h"
#include "core/json/json_report.h"
#include "core/time/clock.h"

namespace tobrin {

TestScenarioService::TestScenarioService(AppDatabase& database, const AppPaths& paths, const Clock& clock)
    : database_(database), paths_(paths), clock_(clock) {}

const QList<TestScenarioStep>& TestScenarioService::steps() {
    // Built on the first call and shared from then on; the language makes this initialisation safe
    // between threads, and the returned reference stays valid afterwards.
    static const QList<TestScenarioStep> list = [] {
        QList<TestScenarioStep> made;
        for (const char* key : {"create_organization_client",
                                "create_private_client",
                                "create_equipment",
                                "create_defect_report",
                                "fill_repair_object",
                                "add_pre_defect_photos",
                                "add_defects",
                                "add_defect_photos",
                                "add_signatures_defect_report",
                                "generate_defect_report_pdf",
                                "share_defect_report_pdf",
                                "create_inspection_act",
                                "add_inspection_stages",
                                "add_stage_photos",
                                "add_signatures_inspection_act",
                                "generate_inspection_act_pdf",
                                "check_history",
                                "check_import",
                                "check_backup",
                                "export_diagnostics"}) {
            made.append({QString::fromLatin1(key), QStringLiteral("scenario_") + QLatin1String(key)});
        }
        return made;
    }();
    return list;
}

QMap<QString, bool> TestScenarioService::progress() const {
    QMap<QString, bool> ticks;
    for (const SqlRow& row : database_.instance()->query(
             QStringLiteral("SELECT step_key, is_completed FROM test_scenario_progress"))) {
        // Only a stored 1 counts as ticked, which is what setCompleted writes for true.
        ticks.insert(row.textOr("step_key", QString()), row.value("is_completed").toInt64() == 1);
    }
    return ticks;
}

void TestScenarioService::setCompleted(const QString& stepKey, bool completed) const {
    // Unticking keeps the row with 0 and a new time instead of deleting it. The key is not checked
    // against steps(), so a row can exist for a key outside the list.
    database_.instance()->execute(
        QStringLiteral("INSERT OR REPLACE INTO test_scenario_progress (step_key, is_completed, updated_at) "
                       "VALUES (?, ?, ?)"),
        {stepKey, completed ? 1 : 0, clock_.now().toIsoString()});
}

void TestScenarioService::reset() const {
    database_.instance()->execute(QStringLiteral("DELETE FROM test_scenario_progress"));
}

Json TestScenarioService::resultJson() const {
    // The ticks are read once, so the count and the list below come from the same state of the
    // table.
    const QMap<QString, bool> ticks = progress();
    Json result = Json::object();
    result["app"] = "Tobrin";
    result["created_at"] = clock_.now().toIsoString().toStdString();
    // Counts over the stored rows, not the list: with three listed steps ticked and one ticked row
    // of another key this is 4, while the list shows three.
    result["completed_count"] = ticks.values().count(true);
    result["total_count"] = steps().size();
    Json list = Json::array();
    for (const TestScenarioStep& step : steps()) {
        // The default of false covers steps that have no row yet.
        list.push_back(Json{{"key", step.key.toStdString()}, {"is_completed", ticks.value(step.key, false)}});
    }
    result["steps"] = std::move(list);
    return result;
}

QString TestScenarioService::exportResult() const {
    // The result is built before the writer is entered, so a database failure leaves no file
    // behind.
    return writeJsonReport(paths_, QStringLiteral("feedback"), QStringLiteral("Tobrin_test_result_"),
                           clock_.now(), resultJson());
}

}  // namespace tobrin
