#pragma once

#include <QList>
#include <QMap>
#include <QString>

#include "core/json/json_text.h"

namespace tobrin {

class AppDatabase;
class AppPaths;
class Clock;

// One step of the guided test scenario: its key and the localisation key of its text ("scenario_" + key).
struct TestScenarioStep {
    QString key;
    QString labelKey;
};

// Which of the 20 steps of the guided test scenario the tester has ticked (table test_scenario_progress,
// one row per step ever ticked or unticked), and the test result file. Thread-safe; database and file
// failures reach the caller.
class TestScenarioService {
  public:
    TestScenarioService(AppDatabase& database, const AppPaths& paths, const Clock& clock);

    // The 20 steps, in order.
    static const QList<TestScenarioStep>& steps();

    // Every stored row: step key -> ticked.
    QMap<QString, bool> progress() const;
    void setCompleted(const QString& stepKey, bool completed) const;
    // Forgets every tick.
    void reset() const;

    // {"app", "created_at", "completed_count" (the ticked rows, listed step or not), "total_count" 20,
    // "steps": [{"key", "is_completed"}] in step order}.
    Json resultJson() const;
    // Writes resultJson() as "feedback/Tobrin_test_result_<yyyy-MM-dd_HH-mm>.json"; returns its path.
    QString exportResult() const;

  private:
    AppDatabase& database_;
    const AppPaths& paths_;
    const Clock& clock_;
};

}  // namespace tobrin
