#pragma once

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/storage/content_hash.h"
#include "core/sync/change_recorder.h"
#include "features/sync/application/sync_engine_support.h"
#include "features/sync/application/sync_row_base.h"
#include "features/sync/data/sync_lost_field_log.h"
#include "features/sync/peer/domain/peer_exchange_guard.h"
#include "features/sync/peer/domain/peer_merge.h"
#include "tobrin/shared/role_rules.h"

namespace tobrin {

class AppDatabase;
class AppPaths;
class Clock;

// The rows an exchange may read and write: those of one organisation (rows made before the device joined
// one count as its own) and, for a connecting employee, only the documents that employee wrote with every
// row of them, whoever added it, as the server would give them. Every check is made against what is held
// here, never only against what arrives.
struct PeerScope {
    std::optional<QString> orgId;  // none: no row at all
    bool ownDocumentsOnly = false;
    std::optional<QString> author;  // with ownDocumentsOnly: the only author whose documents count
    // Who writes what arrives in this scope, judged by the server's rules for that role (role_rules): the
    // other device's user. This device's own rows are written without limit.
    role_rules::Role writerRole = role_rules::Role::admin;
    QString writer;  // their account: the author of the new document rows they send
};

// What versions of rows the server has not seen this device gave another device in an exchange, by key
// ("table|id"), each by a digest of the columns given. Only a digest: the version is kept as the common base
// from the row itself, and only while the row still holds it, so an exchange holds a few bytes per row.
using PeerGivenVersions = QHash<QString, QByteArray>;

// The one part of peer synchronisation that reads and writes this device's rows and files; the host
// serves another device from it and the connecting side runs its half of an exchange on it. Safe to use
// from several threads at once (the host answers requests on a pool): the column lists are read once
// under a lock and every statement runs under the database's lease.
//
// Rows from another device are untrusted: only the synchronised tables and the columns this device has
// reach SQL (quoted); rows of another organisation, and paths that would lead out of the documents
// directory, are never written; a file is kept only when its bytes hash to its name.
class PeerRepository {
  public:
    struct Collaborators {
        AppDatabase& database;
        const AppPaths& paths;
        const Clock& clock;
        // This device's organisation id (none when it has joined none).
        std::function<std::optional<QString>()> orgId;
        UuidGenerator uuids = randomUuidV4;
        SyncLogger logger = {};  // what was refused or skipped, one line each
    };

    // The device-local columns that never travel between peers.
    static const QStringList& strippedColumns();
    // Path columns that travel, kept only while they stay inside the documents directory.
    static const QStringList& travellingPathColumns();

    explicit PeerRepository(Collaborators collaborators);

    // This device's own organisation, every author.
    PeerScope deviceScope() const;

    // `knowledge` (when given) receives, by key, what each row's version knows of its changes (rows that
    // know none are left out).
    PeerManifest manifest(const PeerScope& scope, PeerManifest* knowledge = nullptr);
    PeerManifest manifest() { return manifest(deviceScope()); }
    // The rows of `keys` in `scope`, each with the base its unsent changes were made on. A row deleted with
    // its document comes with the document's row (first), asked for or not.
    // `given` (when given) receives, for each row the server has not seen, what version of it is given (by
    // key, "table|id"): that version becomes the two devices' common base only once the other device says it
    // wrote it (keepTakenVersions). Without `given` the rows are only shown (counted ahead, say).
    std::vector<PeerRow> rowsFor(const std::vector<PeerKey>& keys, const PeerScope& scope,
                                 PeerGivenVersions* given = nullptr);
    std::vector<PeerRow> rowsFor(const std::vector<PeerKey>& keys) { return rowsFor(keys, deviceScope()); }
    // The other device wrote the rows of `taken` that this device gave it (`given`, from rowsFor): each
    // that still stands here as it was given is kept as the version both devices hold, the base their next
    // changes merge against. A row changed here since it was given keeps the base it had (the version given
    // is not held here any more). Gives how many were kept.
    int keepTakenVersions(const PeerGivenVersions& given, const std::vector<PeerKey>& taken);
    // `keys` with, first, the documents (live here, and held by the other device as `remote` says) of the
    // rows among them that this device holds: asked together, the document's version there decides with its
    // rows, even where this device's clock put its own version of the document later.
    std::vector<PeerKey> withDocumentsOfHeldRows(const std::vector<PeerKey>& keys,
                                                 const PeerManifest& remote);
    // Writes the rows that are newer than what is here, a few hundred per transaction so that readers get
    // in between; gives how many were written. A failure leaves the slices before it written.
    // A row is written only when it and the row it replaces (if any) and its parent lie in `scope`.
    // `written` (when given) receives the keys of the rows written (what the other device is told it took).
    int applyRows(const std::vector<PeerRow>& rows, const PeerScope& scope,
                  std::vector<PeerKey>* written = nullptr);
    int applyRows(const std::vector<PeerRow>& rows) { return applyRows(rows, deviceScope()); }
    // What the applied rows met here, gathered over applyRows calls until taken: the fields both devices
    // changed, and the rows merged here whose result the other device lacks (to be sent back).
    std::vector<SyncLostField> takeConflicts();
    std::vector<PeerKey> takeSendBack();

    // Content hash to the absolute path of a file here whose bytes have that hash, in table and row order.
    std::vector<std::pair<QString, QString>> localBlobs(const PeerScope& scope);
    std::vector<std::pair<QString, QString>> localBlobs() { return localBlobs(deviceScope()); }
    // The file of one content hash of a row in `scope` here (its bytes checked against the hash), or none.
    std::optional<QString> blobFile(const QString& hash, const PeerScope& scope);
    std::optional<QString> blobFile(const QString& hash) { return blobFile(hash, deviceScope()); }
    std::optional<QByteArray> blobBytes(const QString& hash);
    // The given hashes (each once, in order) that have no file of a row in `scope` here; texts that are no
    // content hash count as missing.
    QStringList blobsNotHere(const QStringList& hashes, const PeerScope& scope);
    QStringList blobsNotHere(const QStringList& hashes) { return blobsNotHere(hashes, deviceScope()); }
    // Of the given hashes, those that have a file of a row in `scope` here, with the size of that file: what
    // this device announces it can send.
    std::map<QString, qint64> blobSizes(const QStringList& hashes, const PeerScope& scope);
    // Content hashes of live rows whose file is not here.
    QStringList missingBlobs();
    // Of the content hashes these rows carry, in their order and each once, those that a live row here
    // names and no file here holds: the files still to fetch for rows just written (a row refused or given
    // way here names nothing new).
    QStringList missingBlobsOf(const std::vector<PeerRow>& rows);

    // Receives one file in pieces: written under a temporary name in the blob folder, its SHA-256 taken
    // on the way; commit() keeps it as "sync_blobs/<hash>" only when the bytes have that hash (else
    // FormatError and nothing is kept), then points the rows of that hash that have no file here at it.
    // finish() (on the thread that wrote, before commit) writes what is held, closes the file and takes the
    // digest, so that a finished file waiting to be kept holds no memory and no open file.
    class BlobWriter {
      public:
        BlobWriter(PeerRepository& repository, const QString& hash);
        ~BlobWriter();
        BlobWriter(const BlobWriter&) = delete;
        BlobWriter& operator=(const BlobWriter&) = delete;

        void write(const char* data, qint64 size);
        void finish();
        void commit();

      private:
        PeerRepository& repository_;
        QString hash_;
        QString target_;
        QFile file_;
        std::optional<HashedFileOutput> output_{std::in_place, file_};
        QString digest_;  // once finished
        bool committed_ = false;
    };
    // ArgumentError for a text that is no content hash; FormatError when the bytes do not match.
    void storeBlob(const QString& hash, const QByteArray& bytes);
    // Of the files of these hashes in the blob folder, removes those that no row here names (deleted rows
    // count): what another device sent and no row of its exchange came to name. Gives how many went.
    int removeUnnamedFiles(const QStringList& hashes);

    int linkDocumentPdfs();
    // The ids of the documents here that are not deleted.
    QSet<QString> liveDocumentIds();
    // What rows from another device would take or replace here if written, read before they are: each row
    // decided as the writer decides it, so that what is counted is what would be written.
    struct LossScan {
        // Each live row they delete (documents and the rows of a document alike) and each field a person
        // entered (personEntryOf) that they empty.
        int losses = 0;
        // The documents (a row outside any document counts on its own) of every held row whose content
        // they change: brought back from a deletion, a file replaced, a reference, a status, a number,
        // typed text replaced by any other value (text, a number or a yes/no), ...
        QSet<QString> changedIn;
        // Of those, the ones changed wholesale: brought back from a deletion, a file replaced, a number or
        // a status changed (what is asked counts them as any other change, peerGuardVerdict).
        QSet<QString> wholesaleIn;
        // The documents held here (whichever device made or brought them, not brought by these rows) that
        // rows new here are added to; a new PDF of a document counts in changedIn only.
        QSet<QString> addedTo;
        // The documents (or rows outside any, "table|id") where they delete a row or empty a field.
        QSet<QString> lostIn;
        // Signature images and photos held here whose file these rows replace by another one.
        int filesReplaced = 0;
        // Each typed field they replace, with the text it would hold afterwards.
        std::vector<std::pair<SyncLostField, QString>> replacing;
        // The documents they bring that are not here yet.
        QStringList newDocuments;
    };
    LossScan scanLosses(const std::vector<PeerRow>& rows, const PeerScope& scope);
    // Of the fields a scan found to be replaced, those that now hold the new text (written).
    std::vector<SyncLostField> replacedNow(const LossScan& scan);
    // The documents among `rows` that are not here yet (the host's cheaper look than a scan).
    QStringList documentsNotHere(const std::vector<PeerRow>& rows);
    // Those of these documents that are now held here are kept as received from another device.
    void noteReceivedDocuments(const QStringList& documents);
    // What the bound on losses is counted from: the live documents here that did not arrive from another
    // device over the local network, so that documents another device brought never enlarge it.
    int guardBaseDocuments();
    // Every live document here, whatever brought it.
    int liveDocumentCount();
    // The losses taken from other devices since the user last confirmed them, and the bucket of changed
    // places not confirmed (peer_exchange_guard.h), across exchanges and both roles of this device (kept in
    // the settings, so a restart does not forget them).
    int unconfirmedLosses();
    void setUnconfirmedLosses(int losses);
    int unconfirmedReplacements();
    void setUnconfirmedReplacements(int places);
    // The id this device names itself by to other devices (made once, kept in the settings).
    QString ownDeviceId();
    // What is usual for exchanges with the device of `device` (a new pair's values for an id that is not
    // one, peerSafeDeviceId); a pair without a usable id keeps nothing.
    PeerPairUsual pairUsual(const QString& device);
    void setPairUsual(const QString& device, const PeerPairUsual& usual);
    // A row whose file is here only under another row's place (same bytes, another document) gets its
    // own copy in the blob folder, so that its document finds it. Gives the number of files copied.
    int shareLocalCopies();

  private:
    // Of the given hashes, each that has a file of a row in `scope` here, with the absolute path of one.
    QHash<QString, QString> filesHere(const QStringList& hashes, const PeerScope& scope);
    // `keys` with, first, the documents (deleted here) of the rows among them deleted with their document.
    std::vector<PeerKey> withDeletedDocuments(const std::vector<PeerKey>& keys);
    // The documents of the rows of `keys` not among `keys`: those deleted here with the rows
    // (`deletedHere`), else those live here.
    QStringList documentsOfRows(const std::vector<PeerKey>& keys, bool deletedHere);

    struct Columns {
        SyncColumnCache::Table table;
    };
    struct MergeNotes {
        std::vector<SyncLostField> conflicts;
        std::vector<PeerKey> sendBack;
        // Documents whose deletion on the other device gave way here to a later change, with the time of
        // that deletion; by their id, other rows by "table|id".
        std::map<QString, SqlValue> keptDocuments;
    };
    const Columns& columnsOf(SqlSession& session, const QString& table);
    // What one row from another device does here, decided before anything of it is written. The writer
    // (applyRow) and the count of what the rows would delete or replace (scanLosses) both take it from
    // here, so that whatever is written is what was counted, whatever its time or its base.
    struct RowDecision {
        bool write = false;              // false: refused or given way to what is here (nothing written)
        std::optional<RowImage> before;  // the row held here, when one is
        LocalRowValues values;           // what the row is written with
        LocalRowValues received;         // the received columns as they came, before any merge
        bool merged = false;             // the written row holds fields of both versions
        // A document deleted here that comes back, as this row's change made here stands against its
        // deletion (even when the row itself is not written).
        std::optional<QString> restoreDocument;
        // The two versions were made on different server revisions and merged: the base the row keeps from
        // now on (the later revision's server version), none to keep the one held here.
        std::optional<RowBaseVersion> laterBase;
        bool acrossRevisions = false;
    };
    // A row of the document lives on here against its deletion: the document lives again with the rows
    // deleted with it, and the device that deleted it is told.
    void restoreDocumentOfRow(Transaction& transaction, StatementCache& statements, const QString& documentId,
                              MergeNotes& merges);
    // Two versions made on different server revisions merged against the older one's base: the row takes the
    // later revision's number, server-written columns and base, stays unsent while it holds the older one's
    // changes, and a document's approval that does not cover the merged content goes.
    void settleAcrossRevisions(RowDecision& decision, const SyncColumnCache::Table& columns, const PeerRow& row,
                               const RowImage& local, LocalRowValues& values, bool laterIsLocal);
    // Reads only; what it finds is noted in `notes` and `merges` (the scan passes copies it drops).
    RowDecision decideRow(Transaction& transaction, StatementCache& statements, const PeerRow& row,
                          const PeerScope& scope, SyncNotes& notes, MergeNotes& merges);
    // Adds to `scan` what writing a decided row over the one held here takes: a live row deleted, each
    // field a person entered emptied, each typed text replaced by any other value.
    void countLosses(StatementCache& statements, const PeerRow& row, const RowDecision& decision,
                     LossScan& scan);
    bool applyRow(Transaction& transaction, StatementCache& statements, const PeerRow& row,
                  const PeerScope& scope, SyncNotes& notes, MergeNotes& merges);
    // True when a row deleted at `rowDeletedAt` on the other device went with its document's deletion there,
    // and that deletion gave way here (in this exchange or an earlier one) to a change of the document that
    // still lives here.
    bool documentKeptHere(Transaction& transaction, const MergeNotes& merges, const QString& documentId,
                          const SqlValue& rowDeletedAt,
                          const SqlValue& rowUpdatedAt);
    // True when the other device deleted this row of `table` (its received `values`) with the row it belongs
    // to (its defect, stage or photo), and that row's deletion gave way here to a change of it that still
    // lives here.
    bool rowKeptWithItsParent(Transaction& transaction, const MergeNotes& merges, const QString& table,
                              const LocalRowValues& values);
    // What the writer of `scope` may write here, by the server's rules for its role (role_rules) judged on
    // the row held here (`held`: its author, deletion time and whether it lies in scope) and on the author of
    // the document it belongs to, and the author a document row is written with (`author`; none: the row
    // has none). A deletion time must be a time. False: the row is refused (noted).
    bool admitRow(Transaction& transaction, const PeerRow& row, const PeerScope& scope,
                  const std::optional<SqlRow>& held, std::optional<QString>& author, SyncNotes& notes);
    // Whether `account` is known here as a member of the organisation: the writer, the one author whose
    // documents pass in this scope, an employee's account or the author of a document held here.
    bool isKnownAuthor(Transaction& transaction, const QString& account, const PeerScope& scope);
    // An SQL condition on the rows of `table` that lie in `scope` (its arguments appended to `params`);
    // child rows also need their parent in scope.
    QString scopeCondition(const QString& table, const PeerScope& scope, SqlParams& params) const;
    // Keeps a travelling path only when it is relative and stays inside the documents directory.
    SqlValue safeTravellingPath(const SqlValue& value) const;
    void pointRowsAt(Transaction& transaction, const QString& hash, const QString& absolutePath);

    AppDatabase& database_;
    const AppPaths& paths_;
    const Clock& clock_;
    std::function<std::optional<QString>()> orgId_;
    SyncLogger logger_;
    ChangeRecorder recorder_;
    UuidGenerator uuids_;

    std::mutex columnsMutex_;
    std::map<QString, Columns> columns_;  // filled once per table, never changed after

    std::mutex mergesMutex_;
    MergeNotes merges_;  // until taken; bounded, the oldest dropped
};

}  // namespace tobrin
