#pragma once

#include <QByteArray>
#include <QFile>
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
#include "features/sync/peer/domain/peer_merge.h"

namespace tobrin {

class AppDatabase;
class AppPaths;
class Clock;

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

    PeerManifest manifest();
    std::vector<PeerRow> rowsFor(const std::vector<PeerKey>& keys);
    // Writes the rows that are newer than what is here in one transaction; gives how many were written.
    int applyRows(const std::vector<PeerRow>& rows);

    // Content hash to the absolute path of a file here whose bytes have that hash, in table and row order.
    std::vector<std::pair<QString, QString>> localBlobs();
    // The file of one content hash here (its bytes checked against the hash), or none.
    std::optional<QString> blobFile(const QString& hash);
    std::optional<QByteArray> blobBytes(const QString& hash);
    // The given hashes (each once, in order) that have no file here; texts that are no content hash count
    // as missing.
    QStringList blobsNotHere(const QStringList& hashes);
    // Content hashes of live rows whose file is not here.
    QStringList missingBlobs();

    // Receives one file in pieces: written under a temporary name in the blob folder, its SHA-256 taken
    // on the way; commit() keeps it as "sync_blobs/<hash>" only when the bytes have that hash (else
    // FormatError and nothing is kept), then points the rows of that hash that have no file here at it.
    class BlobWriter {
      public:
        BlobWriter(PeerRepository& repository, const QString& hash);
        ~BlobWriter();
        BlobWriter(const BlobWriter&) = delete;
        BlobWriter& operator=(const BlobWriter&) = delete;

        void write(const char* data, qint64 size);
        void commit();

      private:
        PeerRepository& repository_;
        QString hash_;
        QString target_;
        QFile file_;
        Sha256 sha_;
        bool committed_ = false;
    };
    // ArgumentError for a text that is no content hash; FormatError when the bytes do not match.
    void storeBlob(const QString& hash, const QByteArray& bytes);

    int linkDocumentPdfs();
    // A row whose file is here only under another row's place (same bytes, another document) gets its
    // own copy in the blob folder, so that its document finds it. Gives the number of files copied.
    int shareLocalCopies();

  private:
    struct Columns {
        SyncColumnCache::Table table;
        QSet<QString> requiredStripped;
    };
    const Columns& columnsOf(SqlSession& session, const QString& table);
    bool applyRow(Transaction& transaction, StatementCache& statements, const PeerRow& row,
                  const std::optional<QString>& orgId, SyncNotes& notes);
    // Keeps a travelling path only when it is relative and stays inside the documents directory.
    SqlValue safeTravellingPath(const SqlValue& value) const;
    void pointRowsAt(const QString& hash, const QString& absolutePath);

    AppDatabase& database_;
    const AppPaths& paths_;
    std::function<std::optional<QString>()> orgId_;
    SyncLogger logger_;
    ChangeRecorder recorder_;
    UuidGenerator uuids_;

    std::mutex columnsMutex_;
    std::map<QString, Columns> columns_;  // filled once per table, never changed after
};

}  // namespace tobrin
