#pragma once

#include <QString>

#include <optional>
#include <utility>
#include <vector>

#include "features/sync/application/sync_engine_support.h"
#include "features/sync/data/row_codec.h"
#include "features/sync/data/sync_lost_field_log.h"
#include "features/sync/domain/row_merge.h"

namespace tobrin {

class SqlSession;
class StatementCache;

// The version of each synchronised row that this device last received from the server or had accepted
// by it (its base), kept in the device-local table sync_row_bases (keyed by table and id) with the
// columns as JSON. A conflict is merged against it column by column. Path, local-only and bookkeeping
// columns are not kept. A version two devices exchanged directly, which the server has not seen, is kept
// with server revision 0.
class SyncRowBase {
  public:

    static void store(StatementCache& statements, const QString& table, const QString& id, qint64 serverRev,
                      const LocalRowValues& values);
    // The base of the row when it is the version of `serverRev` (the revision the local row started
    // from); none otherwise or when unreadable.
    static std::optional<RowImage> load(StatementCache& statements, const QString& table, const QString& id,
                                        std::optional<qint64> serverRev);
    // The base held for the row whatever its revision (with that revision), or none.
    static std::optional<std::pair<qint64, RowImage>> loadAny(StatementCache& statements, const QString& table,
                                                              const QString& id);
    static void clearAll(SqlSession& session);
};

// The values of rows that came from another device over the local network with changes the server has not
// taken yet, kept in the device-local table sync_received_values (keyed by table and id) column by column:
// a column whose received value differed from what this device held. A field that still holds such a value
// was not typed here, so when it gives way in a merge the loss is named on the device that typed it, not
// here as well. What the server took from this device is forgotten (forget), and all with the bases.
class SyncReceivedValues {
  public:
    // `incoming` as received, `written` what the row took (a merge keeps values of this device's);
    // `before` the row held here before it was written (none for a new row). A column is remembered when
    // it took the received value and held another before.
    static void remember(StatementCache& statements, const QString& table, const QString& id,
                         const std::optional<RowImage>& before, const LocalRowValues& incoming,
                         const LocalRowValues& written);
    static RowImage load(StatementCache& statements, const QString& table, const QString& id);
    static void forget(StatementCache& statements, const QString& table, const QString& id);
    static void clearAll(SqlSession& session);
};

// True when `local` holds exactly the version `base` keeps (every column a base keeps; one the base lacks
// must be empty here): the device has changed nothing of the version it received.
bool holdsBaseVersion(const QString& table, const RowImage& base, const RowImage& local);

// The rows a content change of `table` touches in documents: the document itself, or the document a
// child row belongs to (a photo's marks through their photo). None for the files of generated PDFs.
std::optional<QString> documentOfChange(StatementCache& statements, const QString& table, const QString& id,
                                        const RowImage& row);

// True when `after` changes what the row says compared with `before` (bookkeeping, the review state and
// the time of the PDF aside). A row new here always changes it.
bool changesContent(const QString& table, const std::optional<RowImage>& before, const LocalRowValues& after);

// True when `after` changes the agreement status or its comment of a document whose PDF prints them
// (a defect report): a review decided on the server or on another device.
bool changesPrintedAgreement(const QString& table, const std::optional<RowImage>& before,
                             const LocalRowValues& after);

// A content change that arrived from another device, or a change of the agreement its PDF prints, makes
// this device's PDF of the document out of date, as a local edit does (until what the PDF was made from
// decides again, when PDFs are linked).
void outdatePdfForChange(StatementCache& statements, const QString& table, const QString& id,
                         const std::optional<RowImage>& before, const LocalRowValues& after);

// A document the server has numbered carries that number as its own: set document_number to a non-empty
// server_document_number of the row.
void adoptServerNumber(const QString& table, LocalRowValues& row);

// A version of a row kept as its base: the server's version at `serverRev`, or (revision 0) a version two
// devices exchanged directly that the server has not seen.
struct RowBaseVersion {
    qint64 serverRev = 0;
    LocalRowValues values;
};

// The one writer of a row received from elsewhere (a pulled change, a conflict's answer merged into the
// local row, a row of another device on the local network): the PDF of its document is outdated when the
// row changes what the document says, a file row whose content changes is marked for download, a row new
// here is inserted with its file marked remote and the device paths it needs, and `base` (when given)
// becomes the row's base; without one the base held stays. A row held deleted that lives again takes back
// what told this device it was deleted elsewhere. `row` holds the columns to write (bookkeeping included).
// Returns why the row could not be written (a new row lacking a required column), or none.
std::optional<QString> writeReceivedRow(StatementCache& statements, const QString& table, const QString& id,
                                        const LocalRowValues& row, const std::optional<RowImage>& local,
                                        const SyncColumnCache::Table& columns,
                                        const std::optional<RowBaseVersion>& base);

// What merging a received version into this device's row `local` took from this device, to be recorded in
// SyncLostFieldLog: one entry per field both versions changed, or one for the whole row when a deletion met
// a change (`fate`) or the merged row lets live a row deleted here. Each names the row's document and the
// number it is known by (for a document, the merged row's number); a field's entry keeps the value this
// device held (lostValue). A field whose value here stays in the merged row, or is the one of the version
// this device last received (its base), lost nothing typed here, and one that holds a value received from
// another device (SyncReceivedValues) is named on the device that typed it: none is an entry, nor is a row
// deleted elsewhere whose every changed field holds such a value. A deletion undone is told only where it was
// made (deletionUndoneHere). None when nothing met.
std::vector<SyncLostField> lostFieldsOfMerge(StatementCache& statements, const QString& table,
                                             const QString& id, const RowImage& local,
                                             const LocalRowValues& merged, const QStringList& conflicting,
                                             RowFate fate);

// The entry telling this device that its own deletion of the row (DeletionsMadeHere, the deletion `local`
// holds) was undone by `merged`, a version that lets the row live; none when the row was not deleted here
// by its user (a deletion only passed on here is told where it was made) or stays deleted.
std::optional<SyncLostField> deletionUndoneHere(StatementCache& statements, const QString& table,
                                                const QString& id, const RowImage& local,
                                                const LocalRowValues& merged);

// As deletionUndoneHere for a document about to live again because a row of it does (read before it is
// restored).
std::optional<SyncLostField> documentDeletionUndoneHere(StatementCache& statements,
                                                        const QString& documentId);

// The whole local row, or none.
std::optional<RowImage> localRowImage(StatementCache& statements, const QString& table, const QString& id);

}  // namespace tobrin
