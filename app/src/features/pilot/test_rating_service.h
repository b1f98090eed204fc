#pragma once

#include <QString>

#include <optional>

#include "core/json/json_text.h"

namespace tobrin {

class AppDatabase;
class AppPaths;
class Clock;

// One rating of the application: four scores (the form offers 1 to 5) and three texts, each optional.
struct TestRating {
    std::optional<int> uiConvenience;
    std::optional<int> formClarity;
    std::optional<int> pdfQuality;
    std::optional<int> performance;
    std::optional<QString> whatLiked;
    std::optional<QString> whatBlocked;
    std::optional<QString> topPriority;

    // "ui_convenience", "form_clarity", "pdf_quality", "performance" (a score or null), "what_liked",
    // "what_blocked", "top_priority" (an absent text as "").
    Json toJson() const;
    // The same seven keys; a score that is not an integer and a text that is not text read as absent.
    static TestRating fromJson(const Json& map);

    friend bool operator==(const TestRating&, const TestRating&) = default;
};

// The one stored rating (row "current" of test_ratings) and the rating file. Thread-safe; database and
// file failures reach the caller.
class TestRatingService {
  public:
    TestRatingService(AppDatabase& database, const AppPaths& paths, const Clock& clock);

    std::optional<TestRating> load() const;
    // Replaces the stored rating whole (its creation time too); absent texts are stored as "".
    void save(const TestRating& rating) const;
    // Saves the rating, then writes {"app", "created_at", the seven keys} as
    // "feedback/Tobrin_test_rating_<yyyy-MM-dd_HH-mm>.json"; returns its path.
    QString exportRating(const TestRating& rating) const;

  private:
    AppDatabase& database_;
    const AppPaths& paths_;
    const Clock& clock_;
};

}  // namespace tobrin
