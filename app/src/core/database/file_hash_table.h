#pragma once

#include "core/storage/file_hashes.h"

namespace tobrin {

class AppDatabase;

// Known content hashes kept in the "file_hashes" table, one row per file below the documents directory.
// It only reads and writes while the database is already open (it never opens it), one short statement
// under the connection's lease each; any failure means "not known" or "not kept".
class FileHashTable final : public FileHashStore {
  public:
    explicit FileHashTable(AppDatabase& database) : database_(database) {}

    std::optional<Entry> find(const QString& storedPath) override;
    void save(const QString& storedPath, const Entry& entry) override;

  private:
    AppDatabase& database_;
};

}  // namespace tobrin
