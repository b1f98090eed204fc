#pragma once

#include <QList>
#include <QPair>

#include "features/pilot/presentation/pilot_screen_parts.h"

namespace tobrin {

class AppRepositories;
struct DiagnosticsReport;

// "/settings/status": ten counters and figures of the diagnostics report, collected off the UI thread
// each time the screen is built or shown again. A spinner until the first report; while a new report is
// collected the last one stays; a failed collection changes nothing (and is not logged).
class AppStatusScreen : public PilotPage {
    Q_OBJECT
  public:
    explicit AppStatusScreen(AppRepositories& repositories, QWidget* parent = nullptr);

    // How many collections have ended well.
    int loadCount() const { return loads_; }
    // Each card's label and value, in order.
    QList<QPair<QString, QString>> cards() const { return cards_; }

  private:
    void collect();
    void show(const DiagnosticsReport& report);

    AppRepositories& repositories_;
    int started_ = 0;  // collections started
    int shown_ = 0;    // the number of the collection shown (a late answer of an older one is dropped)
    int loads_ = 0;
    QList<QPair<QString, QString>> cards_;
};

}  // namespace tobrin
