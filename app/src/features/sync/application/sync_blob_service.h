#pragma once

#include <QString>

#include <functional>

#include "features/documents/data/file_locator.h"
#include "features/sync/application/sync_engine_support.h"

namespace tobrin {

class AppDatabase;
class AppPaths;
class Clock;
class SyncApiClient;

// What one upload or download run did besides its main count.
struct SyncBlobReport {
    int missing = 0;      // no file with the row's content here
    int mismatched = 0;   // bytes received that do not match their hash
    int notFound = 0;     // the server has no such blob (404)
    int failed = 0;       // a transfer that failed alone (time-out, stall, 5xx) and was skipped
    int invalidHash = 0;  // a content_hash that is not 64 lowercase hex digits

    // The files of this run that did not reach where they go.
    int failures() const { return mismatched + notFound + failed; }
};

// Moves the files of the photo, signature and generated-file rows, named by the SHA-256 of their content.
// Where a row's file is on this device the file locator says (a file counts only when its content has
// the row's hash).
//
// Both steps read only the rows whose file waits for a transfer (DatabaseSchema::fileTransferPending, a
// partial index of each file table): whatever wrote a row (an edit here, a pull, a peer, a restore, work
// brought back), its state says so, so a cycle costs what changed, not the number of file rows.
//
// Upload sends the files of rows made here that the server lacks and marks their rows "uploaded" (rows
// already "uploaded" under their current hash are neither read nor asked about). Once an hour it also
// asks, a bounded number per run, whether the server still holds the files of "uploaded" rows, and sends
// a file again where it does not (the server may have lost or refused a damaged copy).
//
// Download looks at the rows still to be fetched or whose content changed, and at a share of the rows
// whose file is stored (kPresenceLooksPerRun, going on where the last completed run stopped, so that in a
// round of runs every stored file is looked at and one gone from this disk comes back). It fetches the
// file of each such row that has none here into the blob folder ("sync_blobs/<hash>",
// written as ".tmp-<uuid>" and hashed as it arrives, checked and renamed over any file of that name) and
// points the row at it, a few files in flight at once (each with its own time-out) while the rows are
// handled one by one in their order, with the outcome of one fetch after another; a
// generated PDF goes into its document's folder under its PDF file name (a viewer or share target gets a
// ".pdf" with the document's name, not a bare hash), unless a file of its content lies in the document's
// folders already under any name: then the row points at that one and nothing is fetched, so a row's
// file is stored once however often its rows are pulled again.
//
// A row is updated only while its content hash and path are still those read before the transfer
// (else it waits for the next run). A file failing alone is counted and skipped; three failures in a row,
// a transport failure, 401 or 403 stop the run.
class SyncBlobService {
  public:
    using Progress = std::function<void(int processed, int total)>;
    static constexpr int kMaxFailuresInRow = 3;
    // How many files of "uploaded" rows one run asks about, and how often a round of such checks starts.
    static constexpr int kChecksPerRun = 25;
    static constexpr qint64 kCheckRoundSeconds = 3600;
    // How many files a download run fetches at once, how many fetched files may wait to be kept (one
    // slow file does not hold up the others), and how many rows ahead it looks for them.
    static constexpr int kFetchesAtOnce = 4;
    static constexpr int kFilesAhead = 16;
    static constexpr size_t kLookAhead = 32;
    // How many rows whose file is stored (uploaded under their current hash) one download run looks at
    // again, going on where the run before stopped.
    static constexpr int kPresenceLooksPerRun = 100;

    SyncBlobService(AppDatabase& database, const SyncApiClient& api, const AppPaths& paths,
                    const Clock& clock, SyncLogger logger = {});

    int uploadPending(const Progress& onProgress = {});
    int downloadMissing();

    const SyncBlobReport& report() const { return report_; }

    // The blob tables and the column of each that holds the file path, in this order.
    static const std::vector<std::pair<QString, QString>>& blobTables();

  private:
    struct Candidate {
        QString table;
        QString pathColumn;
        QString id;
        QString documentId;
        QString hash;
        SqlValue path;  // as stored
    };

    // Sends one candidate's file when the server lacks it; true when the row was marked "uploaded".
    bool upload(const Candidate& candidate, SyncNotes& notes);
    // The "uploaded" rows whose files this run asks about again (the hourly round).
    std::vector<Candidate> filesToCheck();
    // The rows whose file is stored that a download run looks at again: the next kPresenceLooksPerRun in
    // the order of the file tables and ids, from where the last completed run stopped; `next` is where
    // the run after this one goes on (empty: a new round).
    struct PresenceRound {
        std::vector<std::pair<const std::pair<QString, QString>*, SqlRow>> rows;
        std::pair<QString, QString> next;
        std::pair<QString, QString> from;  // where this run began, as stored
    };
    PresenceRound presenceRound();
    void storePresenceCursor(const std::pair<QString, QString>& next);
    // Where a generated PDF that came by sync is written: the document's generated folder, under the
    // name the device that made it gave it ("Tobrin_<number>[_<client>]_<day>.pdf"); the blob file when
    // that cannot be known.
    QString pdfTarget(const Candidate& candidate);
    // A generated PDF row's file kept in its document's folders under any name; none for other rows.
    std::optional<QString> keptPdf(const Candidate& candidate) const;
    QString ensureCacheDir();
    // Counts one file failure; rethrows what must stop the run.
    void fileFailed(const std::exception& error, const QString& what);
    // Points the row at `stored` and marks it "uploaded", only while it is unchanged since it was read.
    bool markStored(const Candidate& candidate, const QString& stored);

    AppDatabase& database_;
    const SyncApiClient& api_;
    const AppPaths& paths_;
    const Clock& clock_;
    FileLocator locator_;
    SyncLogger logger_;
    QString cacheDir_;
    SyncBlobReport report_;
    int failuresInRow_ = 0;
};

}  // namespace tobrin
