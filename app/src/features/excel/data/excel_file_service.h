#pragma once

#include <QFuture>
#include <QString>

#include <optional>

namespace tobrin::engine {
class Messenger;
}

namespace tobrin {

// Hands a spreadsheet of the subsystem (export, template, error report) to the host's share sheet, and
// asks the host's file panel for a workbook to import. Both are called on the UI thread; the futures
// finish when the host has answered.
class ExcelFileShareService {
  public:
    static inline const QString kMimeType =
        QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");

    explicit ExcelFileShareService(engine::Messenger* messenger) : messenger_(messenger) {}

    // ArgumentError("Excel file not found") when there is no file at the path; StateError with the
    // host's message when the share sheet fails.
    QFuture<void> share(const QString& path) const;
    // The chosen .xlsx file; none when the panel was cancelled. StateError when the panel fails.
    QFuture<std::optional<QString>> chooseWorkbook() const;

  private:
    engine::Messenger* messenger_;
};

}  // namespace tobrin
