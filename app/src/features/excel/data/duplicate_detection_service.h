#pragma once

#include <QHash>
#include <QString>

#include <optional>

#include "features/excel/domain/excel_models.h"

namespace tobrin {

class AppDatabase;
class SqlSession;

// Texts compared the one way an import compares them: trimmed, then one Unicode case fold.
QString excelMatchKey(const QString& text);

// The live clients by INN and by name, as an import looks clients up (first stored wins).
class ClientKeyIndex {
  public:
    static ClientKeyIndex load(SqlSession& session);

    // The client with that INN, else the one with that name; none when both are empty or unknown.
    std::optional<QString> find(const QString& inn, const QString& name) const;

    QHash<QString, QString> byInn;
    QHash<QString, QString> byNameAndPhone;  // folded name + '\n' + trimmed phone
    QHash<QString, QString> byName;
};

// Marks each validated row that matches a live record of its directory by the chosen duplicate mode, and
// warns when an equipment row names a client that does not exist. The live records' keys are read once
// per call; a later row of the file with an earlier row's key and no stored record ("Same key as row N")
// is treated by the mode as a duplicate of the record that earlier row makes: skipped, updating it, or
// created as well. Equipment without any identifying number matches a record equal in
// every imported column, so an export imported again creates nothing. Reads only.
class DuplicateDetectionService {
  public:
    explicit DuplicateDetectionService(AppDatabase& database) : database_(database) {}

    ExcelImportPreview markDuplicates(ExcelImportPreview preview) const;
    // The same on an open session (the applying transaction judges again what the preview judged):
    // each row starts again from what validation found.
    static ExcelImportPreview markDuplicates(SqlSession& session, ExcelImportPreview preview);

  private:
    AppDatabase& database_;
};

}  // namespace tobrin
