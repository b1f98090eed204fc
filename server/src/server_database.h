#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace tobrin::server {

// A value bound to or read from a statement.
using DbValue = std::variant<std::monostate, std::int64_t, double, std::string>;

class DatabaseFailure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// One SQLite connection of the server (WAL, foreign keys on). Not thread-safe: the store serialises every
// use under its own mutex.
class ServerDatabase {
  public:
    class Statement {
      public:
        Statement(sqlite3* db, const std::string& sql);
        // A cached statement lent out until this object ends, then reset for the next use.
        Statement(sqlite3* db, sqlite3_stmt* cached, bool* inUse);
        ~Statement();
        Statement(Statement&& other) noexcept
            : db_(other.db_),
              stmt_(std::exchange(other.stmt_, nullptr)),
              inUse_(std::exchange(other.inUse_, nullptr)) {}
        Statement(const Statement&) = delete;
        Statement& operator=(const Statement&) = delete;

        Statement& bind(const std::vector<DbValue>& values);
        // Steps once; false when no (more) row.
        bool step();
        bool isNull(int column) const;
        std::int64_t integer(int column) const;
        std::string text(int column) const;
        std::optional<std::string> optionalText(int column) const;

      private:
        sqlite3* db_;
        sqlite3_stmt* stmt_ = nullptr;
        bool* inUse_ = nullptr;  // set for a cached statement
    };

    explicit ServerDatabase(const std::filesystem::path& file);
    ~ServerDatabase();
    ServerDatabase(const ServerDatabase&) = delete;
    ServerDatabase& operator=(const ServerDatabase&) = delete;

    void execute(const std::string& sql, const std::vector<DbValue>& values = {});
    Statement query(const std::string& sql, const std::vector<DbValue>& values = {});
    // The first column of the first row, or none.
    std::optional<std::string> scalarText(const std::string& sql, const std::vector<DbValue>& values = {});
    std::optional<std::int64_t> scalarInteger(const std::string& sql,
                                              const std::vector<DbValue>& values = {});
    int changes() const;

    // BEGIN IMMEDIATE ... COMMIT, rolled back when the body throws.
    template <typename Body>
    auto transaction(Body&& body) {
        execute("BEGIN IMMEDIATE");
        try {
            if constexpr (std::is_void_v<decltype(body())>) {
                body();
                execute("COMMIT");
            } else {
                auto result = body();
                execute("COMMIT");
                return result;
            }
        } catch (...) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }

  private:
    struct Cached {
        sqlite3_stmt* stmt = nullptr;
        bool inUse = false;
    };
    // The prepared statement of `sql` from the cache, or a new one when the cached one is in use.
    Statement prepare(const std::string& sql);

    sqlite3* db_ = nullptr;
    std::unordered_map<std::string, std::unique_ptr<Cached>> cache_;
};

}  // namespace tobrin::server
