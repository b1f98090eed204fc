#pragma once

#include <QList>

#include <vector>

#include "features/pilot/error_log_entry.h"
#include "features/pilot/presentation/pilot_screen_parts.h"

namespace tobrin {

class AppRepositories;

// The creation time of an entry as the error log shows it: "yyyy-MM-dd HH:mm:ss.zzz", followed by the
// three digits of the microseconds when they are not zero.
QString errorLogTimeText(const LocalDateTime& time);

// "/settings/error-log": the newest 200 entries of the error log, newest first; a tap shows an entry's
// details (never its stack trace). Exports the log to the share sheet and clears it after a question.
// Failures of the export and the clear are left to the uncaught-error handling.
class ErrorLogScreen : public PilotPage {
    Q_OBJECT
  public:
    explicit ErrorLogScreen(AppRepositories& repositories, QWidget* parent = nullptr);

    // How many reads of the log have ended (successfully or not).
    int loadCount() const { return loads_; }
    bool isExporting() const { return exporting_; }
    QPushButton* exportButton() const { return export_; }
    QPushButton* clearButton() const { return clear_; }
    // Null while the log has entries.
    PilotInfoCard* emptyCard() const { return empty_; }
    QList<PilotInfoCard*> entryCards() const { return cards_; }

    void exportLog();
    void clearLog();
    void showDetails(int index);

  private:
    void reload();
    void show(const std::vector<ErrorLogEntry>& entries);
    void setExporting(bool exporting);

    AppRepositories& repositories_;
    std::vector<ErrorLogEntry> entries_;
    int loads_ = 0;
    bool exporting_ = false;
    QPushButton* export_ = nullptr;
    QPushButton* clear_ = nullptr;
    PilotInfoCard* empty_ = nullptr;
    QList<PilotInfoCard*> cards_;
};

}  // namespace tobrin
