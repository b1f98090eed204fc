/*
 * Passes each slice through run(), which takes one of two paths depending on which constructor set
 * its pointer: straight onto the caller's session, or under a new lease or transaction where
 * begin() checks the change count first.
 */
#include "core/database/lease_slices.h"

#include "core/app_error.h"
#include "core/database/database_connection.h"

namespace tobrin {

LeaseSlices::LeaseSlices(DatabaseConnection& connection, int rowsPerSlice)
    : connection_(&connection), rows_(rowsPerSlice) {
    if (rows_ < 1) {
        throw ArgumentError("A slice takes at least one row");
    }
}

LeaseSlices::LeaseSlices(SqlSession& session, int rowsPerSlice) : session_(&session), rows_(rowsPerSlice) {
    if (rows_ < 1) {
        throw ArgumentError("A slice takes at least one row");
    }
}

bool LeaseSlices::begin(SqlSession& session) {
    if (broken_) {
        return false;
    }
    // If the last slice ended at count 40 and this one starts at 41, something wrote in between.
    // The first slice has no earlier count to compare.
    if (started_ && session.totalChanges() != changes_) {
        broken_ = true;
        return false;
    }
    started_ = true;
    return true;
}

bool LeaseSlices::read(const std::function<void(SqlSession&)>& work) {
    return run(false, work);
}

bool LeaseSlices::write(const std::function<void(SqlSession&)>& work) {
    return run(true, work);
}

bool LeaseSlices::run(bool writes, const std::function<void(SqlSession&)>& work) {
    if (session_ != nullptr) {
        work(*session_);
        return true;
    }
    const auto slice = [&](SqlSession& session) {
        if (!begin(session)) {
            return false;
        }
        work(session);
        // Read while the lease is still held, so no other write can fall between the work and its
        // count.
        changes_ = session.totalChanges();
        return true;
    };
    if (writes) {
        connection_->waitForCheckpoint();  // a log grown long is copied before it grows more
    }
    const bool ran =
        writes ? connection_->transaction([&](Transaction& transaction) { return slice(transaction); })
               : connection_->withLease(slice);
    if (ran && afterSlice_) {
        afterSlice_();
    }
    return ran;
}

bool LeaseSlices::unbroken(SqlSession& session) {
    if (session_ != nullptr) {
        return true;
    }
    // A mismatch found here also sets broken_, so later slices are refused too.
    return begin(session);
}

}  // namespace tobrin
