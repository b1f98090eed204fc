/*
 * Holds the rules of the import's data: texts for modes and statuses, the cells of one row, the
 * tallies over a preview, and the reading of a stored log entry. A row keeps its keys and values
 * in two parallel lists, and lookups go through indexOf, so position i must mean the same column
 * in both. The preview's figures are counted from the row statuses on each call, so they follow a
 * change of rows at once. A log entry is strict about its id, type text and creation time and
 * lenient about the rest.
 */
#include "features/excel/domain/excel_models.h"

#include <algorithm>

#include "core/app_error.h"
#include "core/database/sql_row.h"

namespace tobrin {

bool excelDataTypeImportable(ExcelDataType type) {
    return type == ExcelDataType::clients || type == ExcelDataType::equipment ||
           type == ExcelDataType::defectTemplates;
}

QString duplicateModeStorageValue(DuplicateMode mode) {
    switch (mode) {
        case DuplicateMode::skipDuplicates:
            return QStringLiteral("skip_duplicates");
        case DuplicateMode::updateExisting:
            return QStringLiteral("update_existing");
        case DuplicateMode::createNew:
            return QStringLiteral("create_new");
    }
    return QStringLiteral("skip_duplicates");
}

// Compares with the writing function's own texts, so a renamed text changes both directions
// together; rows stored under the old text would then read as skipDuplicates.
DuplicateMode duplicateModeFromStorage(QStringView text) {
    for (DuplicateMode mode :
         {DuplicateMode::skipDuplicates, DuplicateMode::updateExisting, DuplicateMode::createNew}) {
        if (duplicateModeStorageValue(mode) == text) {
            return mode;
        }
    }
    return DuplicateMode::skipDuplicates;
}

QString importRowStatusName(ImportRowStatus status) {
    switch (status) {
        case ImportRowStatus::valid:
            return QStringLiteral("valid");
        case ImportRowStatus::warning:
            return QStringLiteral("warning");
        case ImportRowStatus::error:
            return QStringLiteral("error");
        case ImportRowStatus::duplicate:
            return QStringLiteral("duplicate");
        case ImportRowStatus::willUpdate:
            return QStringLiteral("willUpdate");
        case ImportRowStatus::willSkip:
            return QStringLiteral("willSkip");
    }
    return QStringLiteral("valid");
}

// --- row values --------------------------------------------------------------------------------------

ExcelRowValues::ExcelRowValues(const std::vector<std::pair<QString, QString>>& entries) {
    // Keys and values are added in step, which keeps position i the same column in both. Repeated
    // keys are not looked for: a lookup would only find the first.
    keys_.reserve(static_cast<qsizetype>(entries.size()));
    values_.reserve(entries.size());
    for (const auto& [key, value] : entries) {
        keys_.append(key);
        values_.push_back(value);
    }
}

ExcelRowValues::ExcelRowValues(QStringList keys, std::vector<QString> values)
    : keys_(std::move(keys)), values_(std::move(values)) {
    // Unequal lengths would make a lookup index past the end of values_, so they are refused
    // before the row can be used.
    if (static_cast<std::size_t>(keys_.size()) != values_.size()) {
        throw ArgumentError("A row needs one value for each key");
    }
}

// A linear search, returning the first match or -1; its cost grows with the number of columns, not
// of rows.
int ExcelRowValues::indexOf(QStringView key) const {
    for (qsizetype i = 0; i < keys_.size(); ++i) {
        if (keys_[i] == key) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

std::optional<QString> ExcelRowValues::value(QStringView key) const {
    const int index = indexOf(key);
    if (index < 0) {
        return std::nullopt;
    }
    return values_[static_cast<std::size_t>(index)];
}

std::vector<std::pair<QString, QString>> ExcelRowValues::entries() const {
    std::vector<std::pair<QString, QString>> entries;
    entries.reserve(values_.size());
    for (std::size_t i = 0; i < values_.size(); ++i) {
        entries.emplace_back(keys_[static_cast<qsizetype>(i)], values_[i]);
    }
    return entries;
}

// An absent key and a present but empty cell look the same here; use value or contains where the
// difference matters.
QString ExcelRowValues::text(QStringView key) const {
    return value(key).value_or(QString());
}

void ExcelRowValues::set(const QString& key, const QString& value) {
    const int index = indexOf(key);
    if (index >= 0) {
        values_[static_cast<std::size_t>(index)] = value;
        return;
    }
    // The rows of a sheet add the same keys one after the other (the normalisation's): a row whose list
    // is the one the last append started from takes the list that append made, so they stay shared.
    thread_local struct {
        QStringList from;
        QString key;
        QStringList to;
    } last;
    // The test is for the same list in memory, not for equal contents, so it costs nothing per
    // key. With rows A and B sharing [name], setting "inn" on A remembers [name] and [name, inn];
    // setting it on B finds that B still holds the remembered [name] and takes the longer list
    // instead of building its own.
    if (keys_.isSharedWith(last.from) && last.key == key) {
        keys_ = last.to;
    } else {
        // The copy is taken before the append, which makes the append detach: the list other rows
        // share keeps its length. Holding on to it also keeps its memory from being reused by
        // another list that would then pass for it.
        QStringList from = keys_;
        keys_.append(key);
        last.from = std::move(from);
        last.key = key;
        last.to = keys_;
    }
    // Either branch leaves the new key last, so the value goes last as well.
    values_.push_back(value);
}

bool ExcelRowValues::allEmpty() const {
    return std::all_of(values_.begin(), values_.end(), [](const QString& value) { return value.isEmpty(); });
}

// --- rows and previews -------------------------------------------------------------------------------

ExcelImportRow ExcelImportRow::copyWith(QStringList newMessages, ImportRowStatus newStatus,
                                        std::optional<QString> newExistingId) const {
    ExcelImportRow copy = *this;
    copy.status = newStatus;
    copy.messages = std::move(newMessages);
    // Without a new id the old one stays, so an id cannot be cleared through this call. The
    // validated status and message count are carried over too.
    if (newExistingId) {
        copy.existingId = std::move(newExistingId);
    }
    return copy;
}

int ExcelImportPreview::count(std::initializer_list<ImportRowStatus> statuses) const {
    int n = 0;
    for (const ExcelImportRow& row : rows) {
        for (ImportRowStatus status : statuses) {
            if (row.status == status) {
                ++n;
                // A row counts once, however many of the given statuses it matches.
                break;
            }
        }
    }
    return n;
}

int ExcelImportPreview::rowsValid() const {
    return count({ImportRowStatus::valid});
}

// With the valid, error and skipped counts these three statuses cover each of the six exactly
// once, so the four figures add up to rowsTotal.
int ExcelImportPreview::rowsWarnings() const {
    return count({ImportRowStatus::warning, ImportRowStatus::duplicate, ImportRowStatus::willUpdate});
}

int ExcelImportPreview::rowsErrors() const {
    return count({ImportRowStatus::error});
}

int ExcelImportPreview::rowsSkipped() const {
    return count({ImportRowStatus::willSkip});
}

// One row that is neither an error nor to be skipped is enough, so 1 warning among 99 errors can
// be imported. A preview without rows cannot, and a fatal error decides before the rows are looked
// at.
bool ExcelImportPreview::canImport() const {
    if (fatalError) {
        return false;
    }
    for (const ExcelImportRow& row : rows) {
        if (row.status != ImportRowStatus::error && row.status != ImportRowStatus::willSkip) {
            return true;
        }
    }
    return false;
}

// The other fields, the failing column among them, are copied as they were and not worked out
// again for the new rows.
ExcelImportPreview ExcelImportPreview::copyWith(std::vector<ExcelImportRow> newRows) const {
    ExcelImportPreview copy = *this;
    copy.rows = std::move(newRows);
    return copy;
}

// --- log entries -------------------------------------------------------------------------------------

namespace {

QString requiredText(const SqlRow& row, const QString& column) {
    if (!row.has(column) || !row.value(column).isText()) {
        throw FormatError(QStringLiteral("Import log entry without %1").arg(column));
    }
    return row.value(column).toText();
}

// A missing column and a null both count as 0, while a value of another type throws rather than
// passing for a number.
qint64 count(const SqlRow& row, const QString& column) {
    if (!row.has(column) || row.isNull(column)) {
        return 0;
    }
    if (!row.value(column).isInteger()) {
        throw FormatError(QStringLiteral("Import log entry with a %1 that is no integer").arg(column));
    }
    return row.value(column).toInt64();
}

std::optional<QString> optionalColumn(const SqlRow& row, const QString& column) {
    return row.has(column) ? row.optionalText(column) : std::nullopt;
}

}  // namespace

// An unknown type text becomes clients and a missing or unknown duplicate mode skipDuplicates, so
// neither makes the entry unreadable; the required columns throw.
ImportLogEntry ImportLogEntry::fromRow(const SqlRow& row) {
    ImportLogEntry entry;
    entry.id = requiredText(row, QStringLiteral("id"));
    entry.type = excelDataTypeFromStorage(requiredText(row, QStringLiteral("import_type")));
    entry.filePath = optionalColumn(row, QStringLiteral("file_path"));
    entry.fileName = optionalColumn(row, QStringLiteral("file_name"));
    entry.rowsTotal = count(row, QStringLiteral("rows_total"));
    entry.rowsSuccess = count(row, QStringLiteral("rows_success"));
    entry.rowsUpdated = count(row, QStringLiteral("rows_updated"));
    entry.rowsSkipped = count(row, QStringLiteral("rows_skipped"));
    entry.rowsFailed = count(row, QStringLiteral("rows_failed"));
    entry.duplicateMode =
        duplicateModeFromStorage(optionalColumn(row, QStringLiteral("duplicate_mode")).value_or(QString()));
    entry.errorReportPath = optionalColumn(row, QStringLiteral("error_report_path"));
    entry.createdAt = LocalDateTime::parse(requiredText(row, QStringLiteral("created_at")));
    return entry;
}

}  // namespace tobrin
