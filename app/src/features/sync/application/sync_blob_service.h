#pragma once

#include <QString>

#include <functional>

#include "features/sync/application/sync_engine_support.h"

namespace tobrin {

class AppDatabase;
class AppPaths;
class SyncApiClient;

// What one upload or download run did besides its main count.
struct SyncBlobReport {
    int missing = 0;      // no readable file inside the documents directory
    int mismatched = 0;   // content not matching its hash (a file here, or the bytes received)
    int notFound = 0;     // the server has no such blob (404)
    int failed = 0;       // a transfer that failed alone (time-out, stall, 5xx) and was skipped
    int invalidHash = 0;  // a content_hash that is not 64 lowercase hex digits
};

// Moves the files of the photo, signature and generated-file rows, named by the SHA-256 of their content.
// Upload sends the files the server lacks and marks their rows "uploaded" (rows already "uploaded" under
// their current hash are neither read nor asked about); download fetches the file of each row that has
// none here into the blob folder ("sync_blobs/<hash>", written as ".tmp-<uuid>", checked and renamed) and
// points the row at it. Only files inside the documents directory are read or written. A file failing
// alone is counted and skipped; three failures in a row, a transport failure, 401 or 403 stop the run.
class SyncBlobService {
  public:
    using BlobDirectory = std::function<QString()>;
    using Progress = std::function<void(int processed, int total)>;
    static constexpr int kMaxFailuresInRow = 3;

    SyncBlobService(AppDatabase& database, const SyncApiClient& api, const AppPaths& paths,
                    BlobDirectory blobDirectory, SyncLogger logger = {});

    int uploadPending(const Progress& onProgress = {});
    int downloadMissing();

    const SyncBlobReport& report() const { return report_; }

    // The blob tables and the column of each that holds the file path, in this order.
    static const std::vector<std::pair<QString, QString>>& blobTables();

  private:
    QString ensureCacheDir();
    // Counts one file failure; rethrows what must stop the run.
    void fileFailed(const std::exception& error, const QString& what);
    // The absolute path of a stored path when it lies inside the documents directory, else "".
    QString insideRoot(const QString& stored) const;

    AppDatabase& database_;
    const SyncApiClient& api_;
    const AppPaths& paths_;
    BlobDirectory blobDirectory_;
    SyncLogger logger_;
    QString cacheDir_;
    SyncBlobReport report_;
    int failuresInRow_ = 0;
};

}  // namespace tobrin
