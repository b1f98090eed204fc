#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <utility>
#include <vector>

#include "core/time/local_date_time.h"
#include "features/excel/domain/excel_data_type.h"

namespace tobrin {

class SqlRow;

// Clients, equipment and defect templates can be imported; documents and the defects report only exported.
bool excelDataTypeImportable(ExcelDataType type);

// What becomes of a row that matches a live record, in this order.
enum class DuplicateMode { skipDuplicates, updateExisting, createNew };

// "skip_duplicates", "update_existing", "create_new".
QString duplicateModeStorageValue(DuplicateMode mode);
// The mode whose storage value equals `text` exactly; skipDuplicates for any other text.
DuplicateMode duplicateModeFromStorage(QStringView text);

enum class ImportRowStatus { valid, warning, error, duplicate, willUpdate, willSkip };

// "valid", "warning", "error", "duplicate", "willUpdate", "willSkip".
QString importRowStatusName(ImportRowStatus status);

// The texts of one imported row by column key, in the order of the sheet's header (then the keys the
// normalisation adds). A key appears once. The list of keys is shared by the rows that have the same keys
// (all rows of a sheet, as a rule), so a file of many rows holds its keys once, not once a row.
class ExcelRowValues {
  public:
    ExcelRowValues() = default;
    // The entries as given; their keys must differ.
    explicit ExcelRowValues(const std::vector<std::pair<QString, QString>>& entries);
    // The value of each key, in the order of `keys` (a list other rows may share); their keys must differ.
    ExcelRowValues(QStringList keys, std::vector<QString> values);

    // None when the key is absent.
    std::optional<QString> value(QStringView key) const;
    // The text under `key`, or the empty text when absent.
    QString text(QStringView key) const;
    bool contains(QStringView key) const { return indexOf(key) >= 0; }
    // Replaces the value of a present key in place, or appends the key (rows that append the same keys to
    // the same shared list come to share the longer list too).
    void set(const QString& key, const QString& value);
    const QStringList& keys() const { return keys_; }
    // The values in the order of the keys, to be changed in place.
    std::vector<QString>& values() { return values_; }
    const std::vector<QString>& values() const { return values_; }
    std::vector<std::pair<QString, QString>> entries() const;
    bool allEmpty() const;

    friend bool operator==(const ExcelRowValues& a, const ExcelRowValues& b) {
        return a.keys_ == b.keys_ && a.values_ == b.values_;
    }

  private:
    int indexOf(QStringView key) const;
    QStringList keys_;
    std::vector<QString> values_;
};

// How the sheet an import read was chosen.
enum class ExcelSheetChoice {
    named,        // it has the name of the data type
    columns,      // no sheet has that name; this one is the first whose header holds a column of the type
    first,        // neither: the first sheet
    mostRecords,  // several sheets hold records of the list; this one the most (another has its name)
    chosen,       // the person chose it
    listName,     // its name is the list's in the interface's words («Клиенты», "Clients")
    bestColumns,  // its columns fit the list, those of a sheet with more records do not
};

// A header that is no column of the type but would be one if its letters from other scripts were the
// Latin letters they look like ("phonе" with a Cyrillic "е").
struct LookAlikeHeader {
    QString header;
    QString column;
    // The 1-based positions of the letters that differ, and those letters.
    QList<int> positions;
    QString letters;
};

struct ExcelImportRow {
    // The row's number in the sheet, as the user sees it (the header is row 1).
    int rowNumber = 0;
    ExcelRowValues values;
    ImportRowStatus status = ImportRowStatus::valid;
    QStringList messages;
    std::optional<QString> existingId;
    // Keys whose value the normalisation filled in because the file left the cell empty ("organization",
    // "other", "medium", "true"): an update leaves the stored value of these.
    QStringList filledByDefault;
    // What validation found, before duplicates were marked (validatedMessages < 0: not marked yet), so
    // that the duplicates can be judged again on the same rows.
    ImportRowStatus validatedStatus = ImportRowStatus::valid;
    int validatedMessages = -1;

    // The same row with other messages and status; the id given, or the old one when none is given.
    ExcelImportRow copyWith(QStringList newMessages, ImportRowStatus newStatus,
                            std::optional<QString> newExistingId = std::nullopt) const;
};

struct ExcelImportPreview {
    ExcelDataType type = ExcelDataType::clients;
    QString filePath;
    QString fileName;
    // The trimmed texts of the sheet's header row: what an update may write.
    QStringList headers;
    std::vector<ExcelImportRow> rows;
    DuplicateMode duplicateMode = DuplicateMode::skipDuplicates;
    std::optional<QString> fatalError;
    // The sheet that was read and why; the headers that look like a column of the type.
    QString sheetName;
    ExcelSheetChoice sheetChoice = ExcelSheetChoice::named;
    std::vector<LookAlikeHeader> lookAlikeHeaders;
    // The sheet's row read as the header (1 unless a title or notes stand above it).
    int headerRow = 1;
    // Another row that would have been as good a header (it names as many columns, with data under it);
    // 0 when none was.
    int tiedHeaderRow = 0;
    // The header's last row: headerRow, or the row under it when the column names stand over two rows.
    int headerLastRow = 1;
    // The sheets that hold records of the list, with how many, when more than one does (the one read is
    // among them): another may be chosen.
    std::vector<std::pair<QString, int>> dataSheets;
    // The hidden sheets among dataSheets (never read unless chosen), and the sheet with more records that
    // was passed over for its columns (empty when none was).
    QStringList hiddenSheets;
    QString passedOverSheet;
    // Rows under the header that describe the columns (a legend) and are not imported.
    QList<int> legendRows;
    // Rows under the header that name the columns again (a second table stacked under the first): the
    // rows under each are read by its names.
    QList<int> repeatedHeaderRows;
    // The one column every row fails on, when all rows fail on it alone; the first row's number and its
    // message about it.
    QString failingColumn;
    int failingColumnRow = 0;
    QString failingColumnExample;

    int rowsTotal() const { return static_cast<int>(rows.size()); }
    int rowsValid() const;
    // warning, duplicate and willUpdate
    int rowsWarnings() const;
    int rowsErrors() const;
    int rowsSkipped() const;
    bool canImport() const;

    ExcelImportPreview copyWith(std::vector<ExcelImportRow> newRows) const;

  private:
    int count(std::initializer_list<ImportRowStatus> statuses) const;
};

struct ImportApplyResult {
    ExcelDataType type = ExcelDataType::clients;
    int total = 0;
    int success = 0;
    int updated = 0;
    int skipped = 0;
    int failed = 0;
    std::optional<QString> errorReportPath;
    // Rows judged otherwise when the import was applied than in the preview (records that arrived or
    // went meanwhile).
    int changed = 0;
};

// One row of import_logs.
struct ImportLogEntry {
    QString id;
    ExcelDataType type = ExcelDataType::clients;
    std::optional<QString> filePath;
    std::optional<QString> fileName;
    qint64 rowsTotal = 0;
    qint64 rowsSuccess = 0;
    qint64 rowsUpdated = 0;
    qint64 rowsSkipped = 0;
    qint64 rowsFailed = 0;
    DuplicateMode duplicateMode = DuplicateMode::skipDuplicates;
    std::optional<QString> errorReportPath;
    LocalDateTime createdAt;

    // Throws FormatError when id, import_type or created_at is missing or not text, a count is not an
    // integer, or created_at is no date-time.
    static ImportLogEntry fromRow(const SqlRow& row);
};

}  // namespace tobrin
