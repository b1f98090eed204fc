/*
 * Passes a workbook's path to the host for sharing, or asks the host for one to import, and
 * answers through a future.
 */
#include "features/excel/data/excel_file_service.h"

#include <QFileInfo>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include "core/app_error.h"
#include "platform/host/host_files.h"

namespace tobrin {

QFuture<void> ExcelFileShareService::share(const QString& path) const {
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        // An empty path, a directory or a missing file fails through the future instead of a
        // throw, so the caller handles it where it handles a host failure.
        return QtFuture::makeExceptionalFuture(
            std::make_exception_ptr(ArgumentError("Excel file not found")));
    }
    return shareFileWithHost(*messenger_, path, kMimeType);
}

QFuture<std::optional<QString>> ExcelFileShareService::chooseWorkbook() const {
    const QVariantMap arguments{
        {QStringLiteral("title"), QString()},
        {QStringLiteral("filters"),
         QVariantList{QVariantMap{{QStringLiteral("label"), QStringLiteral("Excel")},
                                  {QStringLiteral("extensions"), QStringList{QStringLiteral("xlsx")}}}}},
        {QStringLiteral("multiple"), false},
    };
    // Qt skips this continuation when the host's future holds an exception, so a failed panel
    // reaches the caller as an error and is not taken for a cancelled one.
    return chooseFilesWithHost(*messenger_, arguments)
        .then([](const QStringList& files) -> std::optional<QString> {
            if (files.isEmpty()) {
                return std::nullopt;
            }
            return files.first();
        });
}

}  // namespace tobrin
