#include "core/database/app_database.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "core/app_error.h"
#include "core/database/database_schema.h"
#include "core/database/file_hash_table.h"
#include "core/database/pre_migration_backup.h"
#include "core/database/schema_migrator.h"
#include "core/storage/app_paths.h"
#include "core/storage/disk_io.h"
#include "core/time/clock.h"

namespace tobrin {

namespace {

// An existing file must look like a SQLite database before SQLite may write to it: SQLite would take a
// file shorter than its header for an empty database and build a new schema over it.
void refuseForeignFile(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists()) {
        return;
    }
    if (info.isDir()) {
        throw FormatError(QStringLiteral("The database path is a folder, not a file: %1").arg(path));
    }
    if (info.size() == 0) {
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw StateError(QStringLiteral("The database file cannot be read: %1").arg(path));
    }
    static const QByteArray magic("SQLite format 3\0", 16);
    if (info.size() < 100 || file.read(16) != magic) {
        throw FormatError(QStringLiteral("The file is not a SQLite database: %1").arg(path));
    }
}

}  // namespace

AppDatabase::AppDatabase(const AppPaths& paths, const Clock& clock)
    : paths_(paths), clock_(clock), fileHashTable_(std::make_shared<FileHashTable>(*this)) {
    paths_.fileHashes().setStore(fileHashTable_);
}

AppDatabase::~AppDatabase() {
    paths_.fileHashes().detachStore(fileHashTable_.get());
    try {
        close();
    } catch (...) {
    }
}

QString AppDatabase::databasePath() const { return paths_.root() + QLatin1Char('/') + DatabaseSchema::fileName(); }

std::shared_ptr<DatabaseConnection> AppDatabase::instance() {
    std::shared_ptr<PendingOpen> pending;
    std::promise<ConnectionPtr> promise;
    bool starter = false;
    {
        std::lock_guard lock(state_);
        if (connection_ != nullptr && !connection_->isClosed()) {
            return connection_;
        }
        if (pending_ == nullptr) {
            pending_ = std::make_shared<PendingOpen>(PendingOpen{promise.get_future().share()});
            starter = true;
            ++opensStarted_;
        }
        pending = pending_;
    }
    if (starter) {
        ConnectionPtr connection;
        std::exception_ptr error;
        {
            // The connection is published before the gate opens: a maintenance hold that takes the gate
            // next must find it, close it, and not see it appear after its close.
            std::lock_guard gate(openGate_);
            try {
                connection = openConnection(std::exchange(filePrepared_, false));
            } catch (...) {
                error = std::current_exception();
            }
            std::lock_guard lock(state_);
            if (pending_ == pending) {
                pending_.reset();
            }
            if (connection != nullptr) {
                connection_ = connection;
            }
        }
        if (error) {
            promise.set_exception(error);
        } else {
            promise.set_value(connection);
        }
    }
    return pending->result.get();
}

bool AppDatabase::isOpen() const {
    std::lock_guard lock(state_);
    return connection_ != nullptr && !connection_->isClosed();
}

void AppDatabase::close() {
    ConnectionPtr connection;
    {
        std::lock_guard lock(state_);
        pending_.reset();
        connection = std::move(connection_);
    }
    if (connection != nullptr) {
        connection->close();
    }
}

namespace {

// user_version is an unsigned header field; SQLite reports it as a signed 32-bit value.
quint32 userVersion(SqlSession& session) {
    return static_cast<quint32>(
        static_cast<qint32>(session.queryValue(QStringLiteral("PRAGMA user_version")).toInt64()));
}

}  // namespace

AppDatabase::ConnectionPtr AppDatabase::openConnection(bool prepared) {
    const QString path = databasePath();
    PreMigrationBackup::backupBeforeMigration(path);
    refuseForeignFile(path);
    ConnectionPtr connection = DatabaseConnection::open(path);
    try {
        const QString now = clock_.now().toIsoString();
        connection->execute(QStringLiteral("PRAGMA foreign_keys = ON"));
        const quint32 target = DatabaseSchema::kVersion;
        const bool current = connection->withLease(userVersion) == target;
        if (!current) {
            const bool migrated = connection->exclusiveTransaction([&](Transaction& transaction) {
                const quint32 old = userVersion(transaction);
                SchemaMigrator migrator(transaction, now);
                if (old == 0) {
                    migrator.createSchema();
                } else if (old < target) {
                    migrator.upgradeSchema(static_cast<int>(old));
                }
                if (old != target) {
                    transaction.execute(QStringLiteral("PRAGMA user_version = %1").arg(target));
                }
                return old != target;
            });
            // A file in write-ahead-log mode keeps the new header in the log until a checkpoint; move it
            // into the file now, so that the version on disk is the real one for the next pre-migration check.
            if (migrated && connection->queryValue(QStringLiteral("PRAGMA journal_mode")).toText() == QLatin1String("wal")) {
                connection->query(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
            }
        }
        // The verification reads every synchronised table; a prepared file had it just before it moved in.
        if (!(prepared && current)) {
            connection->withLease([&](SqlSession& session) { SchemaMigrator(session, now).verifySchema(); });
        }
        // Only after a successful upgrade: a failed one leaves the old file exactly as it was.
        // Write-ahead log with normal sync: a commit costs an append instead of two full flushes, which the
        // sync engine's many small transactions (one per pushed batch and pulled page) need. A power cut
        // can lose the last commits but never corrupts the file; lost sync steps are pushed or pulled
        // again. The live set is the file with its "-wal" and "-shm", which the pre-migration copy and the
        // restore handle as one.
        const bool writeAheadLog =
            connection->queryValue(QStringLiteral("PRAGMA journal_mode = WAL")).toText() ==
            QLatin1String("wal");
        connection->execute(QStringLiteral("PRAGMA synchronous = NORMAL"));
        // Temporary storage in memory. The sync steps give each row a savepoint inside the batch's
        // transaction; the original of every page a row changes goes to the savepoint's sub-journal,
        // which SQLite moves to a temporary file once one row's share passes 64 KiB (a documents row
        // with its indexes and its base). From then on every page of every later row of the batch cost
        // two writes to that file. In memory the sub-journal is emptied at each release instead.
        connection->execute(QStringLiteral("PRAGMA temp_store = MEMORY"));
        // The log's checkpoints (two flushes each) run on a thread of the connection, not inside the
        // commit that passes a thousand pages, where every other thread would wait for them.
        if (writeAheadLog) {
            connection->checkpointInBackground();
        }
    } catch (...) {
        connection->close();
        throw;
    }
    return connection;
}

bool AppDatabase::prepareFile(const QString& path) const {
    refuseForeignFile(path);
    const ConnectionPtr connection = DatabaseConnection::open(path);
    bool prepared = false;
    try {
        connection->execute(QStringLiteral("PRAGMA foreign_keys = ON"));
        if (connection->withLease(userVersion) == DatabaseSchema::kVersion) {
            const QString now = clock_.now().toIsoString();
            // Nobody else has this file, and a failure here leaves it to be thrown away: the repairs write
            // without a journal and without a flush each, and the file is flushed once when done.
            connection->queryValue(QStringLiteral("PRAGMA journal_mode = OFF"));
            connection->execute(QStringLiteral("PRAGMA synchronous = OFF"));
            connection->withLease([&](SqlSession& session) { SchemaMigrator(session, now).verifySchema(); });
            connection->queryValue(QStringLiteral("PRAGMA journal_mode = WAL"));
            prepared = true;
        }
    } catch (...) {
        connection->close();
        throw;
    }
    // The last connection's close copies the log into the file and removes it.
    connection->close();
    if (QFileInfo::exists(path + QStringLiteral("-wal"))) {
        throw StateError(QStringLiteral("The prepared database kept its write-ahead log: %1").arg(path));
    }
    QFile::remove(path + QStringLiteral("-shm"));
    if (prepared) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        const bool flushed = fd >= 0 && ::fsync(fd) == 0;
        if (fd >= 0) {
            ::close(fd);
        }
        if (!flushed) {
            throw StateError(DiskIo::lastErrorText(QStringLiteral("Cannot flush the prepared database %1").arg(path)));
        }
    }
    return prepared;
}

AppDatabase::MaintenanceHold::MaintenanceHold(AppDatabase& database) : database_(database) {
    // The open connection's lease first: a thread inside a transaction ends it (and may still ask for the
    // database meanwhile: it is open). Under that lease the gate and the close, so that no open starts
    // between the close and the hold (it would open the old file, and the hold would wait for it).
    ConnectionPtr open;
    {
        std::lock_guard lock(database.state_);
        if (database.connection_ != nullptr && !database.connection_->isClosed()) {
            open = database.connection_;
        }
    }
    if (open != nullptr) {
        try {
            open->withLease([&](SqlSession&) {
                gate_ = std::unique_lock(database.openGate_);
                database.close();
                open->close();
            });
        } catch (const StateError&) {
            if (gate_.owns_lock()) {
                throw;  // the close was refused (a transaction of this thread): nothing is held
            }
            // Closed meanwhile by someone else: settled below.
        }
    }
    // As for the pre-migration restore: close without the gate first, then settle any open that
    // started since.
    if (!gate_.owns_lock()) {
        database.close();
        gate_ = std::unique_lock(database.openGate_);
    }
    database.close();
}

void AppDatabase::MaintenanceHold::filePrepared() {
    database_.filePrepared_ = true;
}

bool AppDatabase::hasPreMigrationBackup() const {
    try {
        return PreMigrationBackup::hasBackup(databasePath());
    } catch (...) {
        return false;
    }
}

bool AppDatabase::restorePreMigrationBackup() {
    try {
        const QString path = databasePath();
        if (!PreMigrationBackup::hasBackup(path)) {
            return false;
        }
        // Close first without the gate: a thread inside a transaction keeps the lease until it is done,
        // and must be able to ask for the database meanwhile. Then settle any open that started since,
        // and keep new opens out until the files are in place.
        close();
        std::lock_guard gate(openGate_);
        close();
        filePrepared_ = false;
        return PreMigrationBackup::restore(path, clock_.now().toQDateTime());
    } catch (...) {
        return false;
    }
}

QString AppDatabase::diagnosticsReport() {
    ConnectionPtr connection;
    try {
        connection = instance();
    } catch (const std::exception& error) {
        return QStringLiteral("db_open_failed: ") + errorText(error);
    } catch (...) {
        return QStringLiteral("db_open_failed: ") + errorText(std::current_exception());
    }
    QString report;
    const auto probe = [&](const QString& label, const std::function<QString()>& read) {
        try {
            report += label + QStringLiteral(": ") + read() + QLatin1Char('\n');
        } catch (...) {
            report += label + QStringLiteral(" ERROR: ") + errorText(std::current_exception()) + QLatin1Char('\n');
        }
    };
    const auto joinColumn = [&](const QString& sql, const QString& column) {
        QStringList values;
        for (const SqlRow& row : connection->query(sql)) {
            values.append(column.isEmpty() ? row.at(0).toText() : row.text(column));
        }
        return values.join(QLatin1Char(','));
    };
    probe(QStringLiteral("integrity"), [&] { return joinColumn(QStringLiteral("PRAGMA integrity_check"), {}); });
    probe(QStringLiteral("user_version"),
          [&] { return connection->queryValue(QStringLiteral("PRAGMA user_version")).toText(); });
    probe(QStringLiteral("foreign_keys"),
          [&] { return connection->queryValue(QStringLiteral("PRAGMA foreign_keys")).toText(); });
    probe(QStringLiteral("tables"), [&] {
        return joinColumn(QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"),
                          QStringLiteral("name"));
    });
    probe(QStringLiteral("documents_columns"),
          [&] { return joinColumn(QStringLiteral("PRAGMA table_info(documents)"), QStringLiteral("name")); });
    probe(QStringLiteral("write_probe"), [&] {
        connection->transaction([&](Transaction& transaction) {
            transaction.execute(QStringLiteral("INSERT OR REPLACE INTO app_settings (key, value, updated_at) "
                                               "VALUES ('__diagnostic_write_probe__', '1', ?)"),
                                {clock_.now().toIsoString()});
            transaction.execute(QStringLiteral("DELETE FROM app_settings WHERE key = '__diagnostic_write_probe__'"));
        });
        return QStringLiteral("ok");
    });
    return report;
}

}  // namespace tobrin
