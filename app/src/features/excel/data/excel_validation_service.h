#pragma once

#include "features/excel/data/xlsx_workbook_service.h"
#include "features/excel/domain/excel_models.h"

namespace tobrin {

// Turns the rows read from a sheet into a preview: checks the header against the type's schema,
// normalises each row (trimming, defaults, the legacy client name), checks required and allowed values,
// adds the soft warnings and gives each row its status and messages. A cell that holds its column's
// template hint is empty; a row left empty by that is left out. Touches neither the database nor files;
// never fails on content. The rows are taken by value: each is released once it is judged.
class ExcelValidationService {
  public:
    ExcelImportPreview validate(DuplicateMode duplicateMode, const QString& fileName, const QString& filePath,
                                XlsxSheetRows sheet, ExcelDataType type) const;

    // Trims every value, fills in the defaults and the legacy client name, and writes the identifiers in
    // their normalised form: an INN without blanks or hyphens (and with the leading zero a spreadsheet
    // dropped from it when its check digits then agree, or out of its label or KPP: «ИНН: 7701000062, КПП:
    // 770101001»), a VIN without blanks, hyphens or a "VIN" written before it, the other numbers (phone,
    // chassis, serial, plate, inventory) with each run of blanks (a no-break space among them) one space,
    // phone numbers on lines of their own kept on them.
    static ExcelRowValues normalize(ExcelDataType type, const ExcelRowValues& values);
    // The same on values the caller gives up: trimmed and filled in where they stand.
    static ExcelRowValues normalize(ExcelDataType type, ExcelRowValues&& values);

    // The text of an identifier column (inn, client_inn, vin, phone, chassis_number, serial_number,
    // state_number, inventory_number) in the form normalize writes it, any other text trimmed: what is stored
    // and what a file says are compared in this one form.
    static QString normalizedValue(QStringView key, const QString& text);

    // Whether a row read from a sheet (its texts by key) is a record the import could store: not a hint
    // or legend row, and no error of validation in it.
    static bool isRecord(ExcelDataType type, const ExcelRowValues& values);
    // Whether a row's cells describe their columns («Полное наименование организации» under
    // organization_name, «VIN (17 знаков)» under vin) rather than hold values: two of its filled cells at
    // least, and half of them, name what their column holds, and none carries a value (a label and what
    // follows it, «тел. 8 (495) …», «Описание: …»; a number of five digits or more; an e-mail). A row that
    // holds a record's values (holdsRecord) is a legend only when every filled cell describes its column.
    static bool isLegend(ExcelDataType type, const ExcelRowValues& values);
    // Whether a row's values make a record the import could store (no hint, no error of validation),
    // whatever its cells describe.
    static bool holdsRecord(ExcelDataType type, const ExcelRowValues& values);
    // How many rows from the top of a sheet without a record make it no list to import.
    static constexpr int kRecordlessRows = 2'000;

    // What a row's cells say of their columns: how many are filled, how many describe their column and
    // how many carry a value.
    struct LegendCells {
        int filled = 0;
        int describing = 0;
        int values = 0;
        // The shape of a legend: two describing cells at least, half of the filled ones, no value.
        bool shape() const { return values == 0 && describing >= 2 && describing * 2 >= filled; }
    };
    static LegendCells legendCells(const ExcelRowValues& values);

    // The column of the type that `header` would be if its letters from other scripts were the Latin
    // letters they look like; none when it would be none (or is one already).
    static std::optional<LookAlikeHeader> lookAlike(ExcelDataType type, const QString& header);
};

}  // namespace tobrin
