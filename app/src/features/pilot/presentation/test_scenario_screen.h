#pragma once

#include <QCheckBox>
#include <QList>
#include <QMap>

#include <optional>

#include "features/pilot/presentation/pilot_screen_parts.h"

namespace tobrin {

class AppRepositories;

// "/settings/test-scenario": the 20 steps of the guided test with the number done. Every tick is stored at
// once and read back; the progress can be exported to the share sheet or reset without a question.
// Failures of ticks, resets and exports are left to the uncaught-error handling.
class TestScenarioScreen : public PilotPage {
    Q_OBJECT
  public:
    explicit TestScenarioScreen(AppRepositories& repositories, QWidget* parent = nullptr);

    // How many reads of the progress have ended well.
    int loadCount() const { return loads_; }
    // "<done> / 20".
    QString countText() const;
    QList<QCheckBox*> steps() const { return steps_; }
    QPushButton* exportButton() const { return export_; }
    QPushButton* resetButton() const { return reset_; }
    QPushButton* ratingButton() const { return rating_; }

    void exportResult();
    void reset();

  private:
    void reload();
    void show(const QMap<QString, bool>& progress);
    void tick(const QString& key, bool done);

    AppRepositories& repositories_;
    int loads_ = 0;
    PilotInfoCard* count_ = nullptr;
    QList<QCheckBox*> steps_;
    QPushButton* export_ = nullptr;
    QPushButton* reset_ = nullptr;
    QPushButton* rating_ = nullptr;
};

}  // namespace tobrin
