#pragma once

#include <QString>
#include <QStringList>

#include <vector>

#include "core/database/sql_value.h"
#include "features/excel/domain/excel_models.h"

namespace tobrin {

class ClientKeyIndex;
class LeaseSlices;
class SqlSession;

// The columns and values one imported row writes. An insert writes every column; an update only those
// the file's header holds. An import holds one of these for each row it writes, so the names are shared:
// every new row of a type shares one list of them, which names ahead the columns the apply adds last
// (updated_at, created_at, id); an update's list names its own columns, with texts made once.
struct RowWrite {
    QStringList columns;  // complete once there is a value for each
    SqlParams values;

    // The value of `column`, which takes the next place; a list naming another column there is cut there.
    void add(const QString& column, SqlValue value) {
        const auto at = static_cast<qsizetype>(values.size());
        if (at >= columns.size() || columns.at(at) != column) {
            columns.resize(at);
            columns.append(column);
        }
        values.push_back(std::move(value));
    }
};

// The directory table of an importable type; ArgumentError("Unsupported import type") for the others.
QString importTableOf(ExcelDataType type);

// What the row writes: an update only what the file says (a cell left empty, a column the file lacks or a
// value filled in by default keeps the stored value); `clients` finds an equipment row's client.
RowWrite rowWrite(const ExcelImportPreview& preview, const ExcelImportRow& row, const ClientKeyIndex& clients,
                  bool update);

// An update to judge: whether the stored record `id` already holds every value of `write`.
struct UpdateCheck {
    QString id;
    RowWrite write;
    bool unchanged = false;
};

// Whether the stored text of `column` and the one an import would write are one value: the same text, the
// stored one with blanks around it, or, for an identifier, the same in the form the import stores it
// (ExcelValidationService::normalizedValue: an INN, phone, VIN, plate, chassis, serial or inventory number
// written with other blanks, hyphens or a «VIN» before it).
bool sameStoredValue(const QString& column, const QString& stored, const QString& written);

// Judges every check, a slice of them under each lease; false when a write came between two slices. The
// write of each is left with the columns whose value it changes: one the record holds already (as
// sameStoredValue compares) is not written again.
bool checkUnchanged(LeaseSlices& slices, const QString& table, std::vector<UpdateCheck>& checks);

}  // namespace tobrin
