#pragma once

#include <QList>

#include "features/pilot/pilot_readiness_service.h"
#include "features/pilot/presentation/pilot_screen_parts.h"

namespace tobrin {

class AppRepositories;
class SpinnerButton;

// "/settings/pilot-readiness": the eight readiness checks, run off the UI thread when the screen is built
// (a spinner until the first results), one card each: a green check circle or a red error mark, the
// check's title and, under a failed check, its advice. Retry runs all eight again; the cards are replaced
// once the new run has finished (an older run that ends later is dropped).
class PilotReadinessScreen : public PilotPage {
    Q_OBJECT
  public:
    explicit PilotReadinessScreen(AppRepositories& repositories, QWidget* parent = nullptr);

    // How many runs have been shown.
    int runCount() const { return runs_; }
    const QList<PilotReadinessCheck>& checks() const { return checks_; }
    QList<PilotInfoCard*> checkCards() const { return cards_; }
    // Null until the first results are shown; busy (a spinner, not pressable) while the checks run again.
    SpinnerButton* retryButton() const { return retry_; }
    // Runs every check again.
    void retry();

  private:
    void show(const QList<PilotReadinessCheck>& checks);

    AppRepositories& repositories_;
    int started_ = 0;
    int runs_ = 0;
    QList<PilotReadinessCheck> checks_;
    QList<PilotInfoCard*> cards_;
    SpinnerButton* retry_ = nullptr;
};

}  // namespace tobrin
