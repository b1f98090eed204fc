#pragma once

#include <QList>

#include "features/pilot/presentation/pilot_screen_parts.h"

namespace tobrin {

class KnownIssuesService;

// "/settings/known-issues": one card per known issue of the build, in the current language.
class KnownIssuesScreen : public PilotPage {
    Q_OBJECT
  public:
    explicit KnownIssuesScreen(const KnownIssuesService& issues, QWidget* parent = nullptr);

    QList<PilotInfoCard*> cards() const { return cards_; }

  private:
    QList<PilotInfoCard*> cards_;
};

}  // namespace tobrin
