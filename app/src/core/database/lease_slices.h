#pragma once

#include <QtGlobal>

#include <functional>

namespace tobrin {

class DatabaseConnection;
class SqlSession;

// Work over many rows split into slices, each under a lease of its own, that must together see what one
// hold of the lease would have seen. The count of the connection's changes is taken at the end of each
// slice (after the slice's own writes) and compared at the start of the next: another equal count means
// nothing else was written in between. Once it differs, the chain is broken: later slices do not run and
// the caller starts again or falls back to one hold.
//
// Made on a session the caller already holds (a lease or a transaction), every slice runs on it at once
// and the chain cannot break.
//
//   LeaseSlices slices(*connection, 1000);
//   bool more = true;
//   while (more && slices.read([&](SqlSession& s) { more = readNextPage(s); })) {}
//   connection->transaction([&](Transaction& tx) {
//       if (slices.broken() || !slices.unbroken(tx)) { /* read it all again under this hold */ }
//       /* write what the reads decided */
//   });
class LeaseSlices {
  public:
    LeaseSlices(DatabaseConnection& connection, int rowsPerSlice);
    LeaseSlices(SqlSession& session, int rowsPerSlice);

    LeaseSlices(const LeaseSlices&) = delete;
    LeaseSlices& operator=(const LeaseSlices&) = delete;

    // Runs `work` under a lease of its own (a transaction when it writes, begun once a long log was copied:
    // DatabaseConnection::waitForCheckpoint); false, without running it, when the chain is broken, also
    // by a write found at the start of this slice.
    bool read(const std::function<void(SqlSession&)>& work);
    bool write(const std::function<void(SqlSession&)>& work);

    // Whether nothing was written since the last slice, asked on a session the caller holds (the
    // transaction that goes on from the slices).
    bool unbroken(SqlSession& session);
    bool broken() const { return broken_; }
    // Called after each slice run under a lease of its own, once the lease is given back.
    void setAfterSlice(std::function<void()> afterSlice) { afterSlice_ = std::move(afterSlice); }
    // How many rows (read or written) one slice takes.
    int rowsPerSlice() const { return rows_; }

  private:
    bool run(bool writes, const std::function<void(SqlSession&)>& work);
    bool begin(SqlSession& session);

    DatabaseConnection* connection_ = nullptr;
    SqlSession* session_ = nullptr;
    int rows_;
    bool started_ = false;
    bool broken_ = false;
    qint64 changes_ = 0;
    std::function<void()> afterSlice_;
};

}  // namespace tobrin
