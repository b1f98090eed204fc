/*
 * Builds a template from the same schema the import reads, so that a filled-in copy comes back
 * with the expected sheet name and headers.
 */
#include "features/excel/data/excel_template_service.h"

#include "core/app_error.h"
#include "core/storage/app_paths.h"
#include "core/time/clock.h"
#include "features/excel/data/excel_schema.h"
#include "features/excel/data/xlsx_workbook_service.h"

namespace tobrin {

QString ExcelTemplateService::createTemplate(ExcelDataType type) const {
    // Checked before anything is touched, so a refused type leaves no folder behind.
    if (!excelDataTypeImportable(type)) {
        throw ArgumentError("Templates exist only for imports");
    }
    const QString storage = excelDataTypeStorageValue(type);
    const QString folder = paths_.pathIn({QStringLiteral("excel"), QStringLiteral("templates")});
    paths_.ensureDirectory(folder);
    // The name holds the type but no date, so each call for a type gives the same path.
    const QString path =
        paths_.pathIn({QStringLiteral("excel"), QStringLiteral("templates"),
                       QStringLiteral("Tobrin_") + storage + QStringLiteral("_template.xlsx")});
    QStringList hints;
    // Walks the columns in the order keys() does, which puts each hint under its own header.
    for (const ExcelColumnDefinition& column : ExcelSchema::columns(type)) {
        hints.append(ExcelSchema::hint(column));
    }
    const std::vector<QStringList> metadata = {
        {QStringLiteral("template"), storage},
        {QStringLiteral("created_at"),
         clock_.now().toQDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"))},
        {QStringLiteral("app_version"), kAppVersion},
    };
    // The first sheet bears the storage name that the import asks for. Its hint row may stay in
    // place: the import empties cells that still hold their hint and skips a row left with
    // nothing.
    workbooks_.writeWorkbook(
        path, {{storage, {ExcelSchema::keys(type), hints}}, {QStringLiteral("metadata"), metadata}});
    return path;
}

}  // namespace tobrin
