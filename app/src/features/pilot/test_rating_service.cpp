/*
 * Keeps a single rating in the database and turns it into JSON for a report file. The small
 * helpers convert one optional field at a time, and each direction has its own rule for absence:
 * an absent score stays null in both the row and the JSON, while an absent text becomes the empty
 * text. A rating whose texts were absent therefore comes back from the row or the JSON with texts
 * that are present but empty, and no longer compares equal to the original. Exporting saves first
 * and then writes the file from the rating it was given, not from the stored row.
 */
#include "features/pilot/test_rating_service.h"

#include "core/database/app_database.h"
#include "core/json/json_report.h"
#include "core/time/clock.h"

namespace tobrin {

namespace {

Json score(const std::optional<int>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// The JSON number has to be an integer: 4 gives 4, while 4.0, "4" and null all read as absent,
// just like a missing key.
std::optional<int> scoreOf(const Json& map, const char* key) {
    const auto found = map.find(key);
    if (found == map.end() || !found->is_number_integer()) {
        return std::nullopt;
    }
    return found->get<int>();
}

// An empty string in the JSON is a present, empty text; only a missing key or a value of another
// type gives no text.
std::optional<QString> textOf(const Json& map, const char* key) {
    const auto found = map.find(key);
    if (found == map.end() || !found->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(found->get<std::string>());
}

// An absent text is stored as the empty text (a null QString would be NULL).
SqlValue textValue(const std::optional<QString>& value) {
    // Both tests are needed because the optional can hold a QString that is itself null, and that
    // one has to become the empty text too.
    return value && !value->isNull() ? SqlValue(*value) : SqlValue(QStringLiteral(""));
}

// An absent score is bound as NULL and not as 0, so that scoreColumn can tell the two apart when
// the row is read back.
SqlValue scoreValue(const std::optional<int>& value) {
    return value ? SqlValue(qint64{*value}) : SqlValue();
}

std::optional<int> scoreColumn(const SqlRow& row, const QString& column) {
    const SqlValue value = row.value(column);
    return value.isNull() ? std::nullopt : std::optional<int>(static_cast<int>(value.toInt64()));
}

std::optional<QString> textColumn(const SqlRow& row, const QString& column) {
    const SqlValue value = row.value(column);
    return value.isNull() ? std::nullopt : std::optional<QString>(value.toText());
}

}  // namespace

Json TestRating::toJson() const {
    Json json = Json::object();
    json["ui_convenience"] = score(uiConvenience);
    json["form_clarity"] = score(formClarity);
    json["pdf_quality"] = score(pdfQuality);
    json["performance"] = score(performance);
    json["what_liked"] = whatLiked.value_or(QString()).toStdString();
    json["what_blocked"] = whatBlocked.value_or(QString()).toStdString();
    json["top_priority"] = topPriority.value_or(QString()).toStdString();
    return json;
}

TestRating TestRating::fromJson(const Json& map) {
    TestRating rating;
    // An array or a bare number gives a rating with every field absent instead of a failure.
    if (!map.is_object()) {
        return rating;
    }
    rating.uiConvenience = scoreOf(map, "ui_convenience");
    rating.formClarity = scoreOf(map, "form_clarity");
    rating.pdfQuality = scoreOf(map, "pdf_quality");
    rating.performance = scoreOf(map, "performance");
    rating.whatLiked = textOf(map, "what_liked");
    rating.whatBlocked = textOf(map, "what_blocked");
    rating.topPriority = textOf(map, "top_priority");
    return rating;
}

TestRatingService::TestRatingService(AppDatabase& database, const AppPaths& paths, const Clock& clock)
    : database_(database), paths_(paths), clock_(clock) {}

std::optional<TestRating> TestRatingService::load() const {
    // Columns are read by name below, so their order in the table does not matter to this query.
    const std::optional<SqlRow> row = database_.instance()->queryOne(
        QStringLiteral("SELECT * FROM test_ratings WHERE id = 'current' LIMIT 1"));
    // No row means nothing was ever saved, which callers can tell from a stored rating whose
    // scores are all NULL.
    if (!row) {
        return std::nullopt;
    }
    TestRating rating;
    rating.uiConvenience = scoreColumn(*row, QStringLiteral("ui_convenience"));
    rating.formClarity = scoreColumn(*row, QStringLiteral("form_clarity"));
    rating.pdfQuality = scoreColumn(*row, QStringLiteral("pdf_quality"));
    rating.performance = scoreColumn(*row, QStringLiteral("performance"));
    rating.whatLiked = textColumn(*row, QStringLiteral("what_liked"));
    rating.whatBlocked = textColumn(*row, QStringLiteral("what_blocked"));
    rating.topPriority = textColumn(*row, QStringLiteral("top_priority"));
    return rating;
}

void TestRatingService::save(const TestRating& rating) const {
    // Read once, so created_at and updated_at of the row are identical after every save.
    const QString now = clock_.now().toIsoString();
    // The id is a literal in the statement, so the nine bound values start at ui_convenience: four
    // scores, three texts, two times. They must stay in the order of the column list.
    database_.instance()->execute(
        QStringLiteral("INSERT OR REPLACE INTO test_ratings (id, ui_convenience, form_clarity, pdf_quality, "
                       "performance, what_liked, what_blocked, top_priority, created_at, updated_at) "
                       "VALUES ('current', ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
        {scoreValue(rating.uiConvenience), scoreValue(rating.formClarity), scoreValue(rating.pdfQuality),
         scoreValue(rating.performance), textValue(rating.whatLiked), textValue(rating.whatBlocked),
         textValue(rating.topPriority), now, now});
}

QString TestRatingService::exportRating(const TestRating& rating) const {
    // A failed save ends the export before a file is written; if the file fails afterwards, the
    // rating stays stored.
    save(rating);
    // The same moment goes into created_at and to the report writer, so the two agree.
    const LocalDateTime now = clock_.now();
    Json report = Json::object();
    report["app"] = "Tobrin";
    report["created_at"] = now.toIsoString().toStdString();
    const Json values = rating.toJson();
    // toJson() has neither "app" nor "created_at", so this copy cannot overwrite the two entries
    // set above.
    for (auto item = values.begin(); item != values.end(); ++item) {
        report[item.key()] = item.value();
    }
    return writeJsonReport(paths_, QStringLiteral("feedback"), QStringLiteral("Tobrin_test_rating_"), now,
                           report);
}

}  // namespace tobrin
