#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdint>
#include <utility>
#include <vector>

#include "features/excel/data/xlsx_workbook_service.h"
#include "platform/zip/zip_archive.h"
#include "support/raw_zip.h"

namespace tobrin::test {

// One row's values from key and value texts, in the order given.
inline ExcelRowValues row(std::initializer_list<std::pair<const char*, const char*>> values) {
    ExcelRowValues out;
    for (const auto& [key, value] : values) {
        out.set(QString::fromUtf8(key), QString::fromUtf8(value));
    }
    return out;
}

inline QString excelFixture(const QString& name) {
    return QStringLiteral(TOBRIN_EXCEL_TEST_DIR "/fixtures/") + name;
}

// A package of the given parts written through the ZIP layer (a well-formed archive).
inline void writeParts(const QString& path, const std::vector<std::pair<QString, QByteArray>>& parts) {
    ZipWriter writer(path);
    for (const auto& [name, bytes] : parts) {
        writer.addBytes(name, bytes);
    }
    writer.commit();
}

// The parts of a one-sheet workbook whose worksheet XML is `sheetXml` (the writer's other parts).
inline std::vector<std::pair<QString, QByteArray>> partsWithSheet(
    const QByteArray& sheetXml, const QString& sheetName = QStringLiteral("clients")) {
    auto parts = XlsxWorkbookService::packageParts({{sheetName, {{QStringLiteral("x")}}}});
    for (auto& [name, bytes] : parts) {
        if (name == QLatin1String("xl/worksheets/sheet1.xml")) {
            bytes = sheetXml;
        }
    }
    return parts;
}

inline QByteArray sheetXml(const QByteArray& sheetData) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" +
           sheetData + "</sheetData></worksheet>";
}

inline QString writeBytes(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
    return path;
}

}  // namespace tobrin::test
