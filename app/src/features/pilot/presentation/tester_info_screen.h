#pragma once

#include <QList>

#include "features/pilot/presentation/pilot_screen_parts.h"

namespace tobrin {

// "/settings/tester-info": what to test, what to report and the smoke test, then the ways on to the
// test scenario, the feedback form and the known issues. Nothing to load.
class TesterInfoScreen : public PilotPage {
    Q_OBJECT
  public:
    explicit TesterInfoScreen(QWidget* parent = nullptr);

    // Each card's title and its lines, in order.
    QList<QStringList> cardTexts() const { return cardTexts_; }
    // Test scenario, feedback, known issues.
    QList<QPushButton*> linkButtons() const { return links_; }

  private:
    QList<QStringList> cardTexts_;
    QList<QPushButton*> links_;
};

}  // namespace tobrin
