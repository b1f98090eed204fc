#pragma once

#include <QList>

#include "features/pilot/presentation/pilot_screen_parts.h"

namespace tobrin {

class AppRepositories;
class FormTextField;
class SegmentedButton;

// "/settings/test-rating": four scores from 1 to 5 and three texts, opened with the last exported rating.
// Exporting stores the rating, writes its file and offers it in the share sheet. A failed load shows the
// general failure text with Retry; a failed export is left to the uncaught-error handling.
class TestRatingScreen : public PilotPage {
    Q_OBJECT
  public:
    explicit TestRatingScreen(AppRepositories& repositories, QWidget* parent = nullptr);

    bool isLoaded() const { return loaded_; }
    // UI convenience, form clarity, PDF quality, performance.
    QList<SegmentedButton*> scores() const { return scores_; }
    // What you liked, what blocks work, what to add or fix first.
    QList<FormTextField*> texts() const { return texts_; }
    QPushButton* exportButton() const { return export_; }
    QPushButton* retryButton() const { return retry_; }

    // A score or text differs from the rating as last read or exported (Back asks before it is dropped).
    bool hasUnsavedInput() const;
    // With `thenLeave`, goes back once the rating is stored (Save on leaving).
    void exportRating(bool thenLeave = false);

  private:
    void load();
    QStringList shownValues() const;

    AppRepositories& repositories_;
    bool loaded_ = false;
    bool exporting_ = false;
    // The scores and texts (trimmed) as last read or exported.
    QStringList keptValues_;
    QList<SegmentedButton*> scores_;
    QList<FormTextField*> texts_;
    QPushButton* export_ = nullptr;
    QPushButton* retry_ = nullptr;
};

}  // namespace tobrin
