#pragma once

#include <QString>

#include "core/app_error.h"

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace tobrin {

class AppDatabase;
class AppPaths;
class Clock;

// The unsent work is larger than a set may hold: it can only be sent by its own account.
class SetAsideWorkTooLarge : public StateError {
  public:
    SetAsideWorkTooLarge(QString owner, int rows, qint64 bytes);
    const QString& owner() const { return owner_; }
    int rows() const { return rows_; }

  private:
    QString owner_;
    int rows_;
};

// A set that belongs to another account (or another organisation of its account) than the one signed in.
class SetAsideOfAnotherAccount : public StateError {
  public:
    using StateError::StateError;
};

// One set of an account's unsent work kept in the folder "set_aside" of the documents directory.
struct SetAsideSet {
    QString file;     // the set's JSON file (absolute)
    QString owner;    // the account (or, without one, the organisation) whose work it is
    QString setAt;    // when it was set aside (ISO-8601); empty when the file does not say
    int rows = 0;     // the rows whose changes waited to be sent
    QString problem;  // why the file cannot be read back; empty when it can
};

// Another account's unsent work, taken out of this device's data so that someone else can sign in, and
// brought back when its account signs in here again.
//
// A set is a JSON file "set_aside/Tobrin_unsent_<owner>_<stamp>.json" and, beside it, a folder of the
// same name without ".json" that holds the set's files. The owner is the account whose work it is
// (DeviceOwner::workOwner). The file lists every row whose change waited to
// be sent (unsentWorkCondition: a company profile only while it has reached no organisation, with its
// employees) with its table, id, the
// waiting operation, the whole row and the version its change started from (its base, when this device
// held one), and, for every document such a row belongs to, the document's
// other rows too (operation ""), so that a document leaves and comes back whole. The files the rows name
// (photos, signatures, PDFs) and that lie in the folders of the row's document move into the set's
// folder under the row's table and id made safe as path segments (a file elsewhere stays). The rows go in
// files of about kPartBytes each: the first in the set's file, which says how many more there are ("parts"),
// the others "rows_<n>.json" (n from 1) in the set's folder. (A set written before has all its rows in its
// file and no "parts".)
//
// Read back, the files are outside data: each at most kMaxFileBytes and all together at most
// kMaxSetBytes, at most kMaxParts more files of rows, JSON nested at most a few levels, only the
// synchronised tables it may hold and their columns, plain values, and file paths inside the set's folder
// whose places lie in the folders of the row's own document (DocumentFolders), never in a place the
// program keeps for itself ("tmp", "set_aside", "backups", the database and its copies). A set that
// breaks a rule is refused whole with a FormatError that says which rule, and nothing changes. The
// writer refuses to set aside more than that, and rows leave the database only once their set reads back
// whole.
class SetAsideWork {
  public:
    static constexpr qint64 kMaxFileBytes = 32LL * 1024 * 1024;
    static constexpr qint64 kMaxSetBytes = 256LL * 1024 * 1024;
    static constexpr qint64 kPartBytes = 4LL * 1024 * 1024;
    static constexpr int kMaxParts = 128;
    // The rows one transaction of a bring-back puts back at most.
    static constexpr int kBringBackRowsPerTransaction = 200;

    // `afterSlice` runs after each slice of the work read under a lease of its own, while the set's files
    // are written (its rows' files copied, its files of rows not yet), once more when they are written,
    // before its rows are taken out, and after each transaction of a bring-back
    // (nothing in the application). `bringBackRows` bounds the rows of one transaction of a bring-back;
    // 0 or less puts every row of a set back in one transaction, however long it holds (a comparison).
    SetAsideWork(AppDatabase& database, const AppPaths& paths, const Clock& clock,
                 std::function<void()> afterSlice = {}, int bringBackRows = kBringBackRowsPerTransaction);

    // The folder "set_aside" of the documents directory.
    QString folder() const;

    // Sets the waiting rows aside as described above for `owner` (of the organisation `org`, when the
    // device has one). The rows are read in slices, each under a lease of its own, while the writers in
    // slices (a pull, a peer's rows) wait (WriteTurns); the set's files are copied into its folder, the JSON
    // file is written (under a temporary name, then renamed) and read back outside the lease; then
    // the rows and their waiting entries leave in short transactions, unless anything was written since
    // the first slice: then what was written for the set goes and it is read again (after a few tries,
    // read, written and taken out in one transaction). A row written while they leave (another revision
    // than the set holds) stays, with the rows it hangs on; a stop while they leave is finished by
    // finishTakingOut. The copied files leave their old place once no row names them.
    // Returns the JSON file's path; none when nothing waited. Throws, with nothing removed, when a file
    // cannot be written, the set would be larger than a set may be, or it does not read back whole.
    std::optional<QString> setAside(const QString& owner, const std::optional<QString>& org,
                                    const QString& fileStamp) const;

    // The sets kept for `owner` (and, when both say one, the organisation `org`), oldest first. A file
    // that by its name belongs to `owner` but cannot be read back is listed with its problem. The files
    // are read outside the lease, the rows here compared with them a slice at a time. A set is listed only
    // while a row of it is out: not here, or here in another version of the server's without the set's
    // change (one whose rows are being brought back until all of them are in; one written but never taken
    // out never, whatever was written here since).
    std::vector<SetAsideSet> setsOf(const QString& owner, const std::optional<QString>& org) const;

    // Brings the set of `file` back for `owner` (and `org`): a copy of each of its files goes to the place
    // its row names, then every row is brought back (bringBackRow: a row that is not here as it was, a
    // waiting row that is here merged with it against the version the set's change started from, a field
    // both changed named as a sync names it), parents first, in transactions of at most bringBackRows
    // rows, each ended early once another thread waits for the database or after a slice's time, while
    // the writers in slices (a pull, a peer's rows) wait (WriteTurns). The first transaction marks the set
    // as being brought back, each records how far it came, and the last settles the deletions a newer
    // version undid, records the set as brought back, so that it is not offered again, and forgets the
    // mark; then the set's file and folder are removed. Once the first rows are in, the set comes back
    // whole: a stop or a failure between two transactions leaves the set's files and the mark, and
    // finishBringingBack (at the next start, or before the next bring-back or setting aside) puts the
    // rest back from where it stopped; a row written between two transactions (the window's) stays as it
    // was written. A row that a set of the same owner written later on this device holds too (and that
    // is not back yet) is left to that set, which holds its newer copy: every field comes back with its
    // latest value. Returns the number of rows written (0 for a set brought back already). FormatError for
    // a file that breaks a rule, StateError for another account's set or a file already standing where
    // one must return: then nothing changes, and the set stays.
    int bringBack(const QString& file, const QString& owner, const std::optional<QString>& org) const;

    // Puts back the rest of a set whose rows were being brought back when the program stopped (or the
    // bring-back failed), from where it stopped, as bringBack does. A set that can no longer be read
    // keeps what came back; its mark is forgotten.
    void finishBringingBack() const;

    // Takes out what is left of a set whose rows were being taken out when the program stopped (from the
    // set's own file; a row written since stays, as when setting aside).
    void finishTakingOut() const;

    // Removes what is left of the sets brought back (their file and folder, kept when a bring-back was
    // interrupted after its commit), then forgets them.
    void finishBroughtBack() const;

  private:
    // finishBringingBack: the name of the set it finished with the rows written for it in all; none when
    // no set was being brought back or it could not be read.
    std::optional<std::pair<QString, int>> resumeBringingBack() const;

    AppDatabase& database_;
    const AppPaths& paths_;
    const Clock& clock_;
    std::function<void()> afterSlice_;
    int bringBackRows_;
};

}  // namespace tobrin
