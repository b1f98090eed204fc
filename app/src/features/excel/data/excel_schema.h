#pragma once

#include <QString>
#include <QStringList>

#include <span>
#include <utility>
#include <vector>

#include "features/excel/domain/excel_data_type.h"

namespace tobrin {

struct ExcelColumnDefinition {
    const char* key;
    bool required;
    const char* type;                            // "string", "boolean" or "number_or_string"
    std::span<const char* const> allowedValues;  // lower case; empty: any value

    QString keyText() const { return QString::fromLatin1(key); }
    // True when the column takes any value, or `lowerCased` is one of the allowed ones.
    bool allows(const QString& lowerCased) const;
};

// The fixed column list of each data type: header of templates, exports and error reports, the columns an
// import checks, and the order of the preview's columns.
class ExcelSchema {
  public:
    static std::span<const ExcelColumnDefinition> columns(ExcelDataType type);
    static QStringList keys(ExcelDataType type);
    // The explanation a template gives under a column: "required" or "optional", the type, and the
    // allowed values joined by "|", joined by "; ".
    static QString hint(const ExcelColumnDefinition& column);
};

}  // namespace tobrin
