#pragma once

#include <QHash>
#include <QString>

#include <optional>

#include "features/excel/domain/excel_models.h"
#include "features/excel/domain/identifier_keys.h"

namespace tobrin {

class AppDatabase;
class LeaseSlices;

// How many stored records (or checks of them) an import reads under one lease, and how often a judgement
// made in slices starts again, because something was written between two slices, before it is made under
// one hold.
inline constexpr int kImportRowsPerSlice = 1000;
inline constexpr int kImportReadAttempts = 3;

// Texts compared the one way an import compares them: trimmed, every run of blanks (a no-break space
// among them) one space, one Unicode case fold, and ё read as е.
QString excelMatchKey(const QString& text);

// The live clients by INN and by name, as an import looks clients up (first stored wins).
class ClientKeyIndex {
  public:
    // The live clients read a page a slice; none when something was written between two slices.
    static std::optional<ClientKeyIndex> load(LeaseSlices& slices);

    // The client with that INN, else the one with that name; none when both are empty or unknown.
    std::optional<QString> find(const QString& inn, const QString& name) const;

    QHash<QString, QString> byInn;
    QHash<QString, QString> byNameAndPhone;  // folded name + '\n' + phoneKey
    QHash<QString, QString> byName;
};

// Marks each validated row that matches a live record of its directory by the chosen duplicate mode, and
// warns when an equipment row names a client that does not exist. The live records' keys are read once
// per call. Rows of the file with the same key are one record: the first is judged and used, the later
// ones are skipped whatever the mode, and each of them names the others ("Same key as row N: only the
// first of these rows is used"), so the same file imported again writes the same row; so are rows that find
// one stored record by different keys (an INN in one, a name and phone in another), and a row that finds no
// stored record but names by its key the record an earlier row of the file stands for. Equipment without any
// identifying number matches a record equal in every imported column, so an export imported again creates
// nothing. Under "Update existing" a row whose values the matched record already holds is shown as skipped,
// as the apply treats it. Reads only, in slices of short leases (kImportRowsPerSlice records each): a write
// between two of them makes the judgement start again, as one read would judge.
class DuplicateDetectionService {
  public:
    explicit DuplicateDetectionService(AppDatabase& database) : database_(database) {}

    ExcelImportPreview markDuplicates(ExcelImportPreview preview) const;
    // The same on the caller's slices and in place (the apply judges again with them; slices made on a
    // held session run at once), each row starting again from what validation found, so the rows are
    // held once however often the judgement starts again; false when something was written between two
    // slices (the rows then hold a judgement cut short, which the next call starts over from).
    // `clientsRead`, when given, receives the clients as read for the judgement.
    static bool markDuplicates(LeaseSlices& slices, ExcelImportPreview& preview,
                               ClientKeyIndex* clientsRead = nullptr);

  private:
    AppDatabase& database_;
};

}  // namespace tobrin
