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
    if (started_ && session.totalChanges() != changes_) {
        broken_ = true;
        return false;
    }
    started_ = true;
    return true;
}

bool LeaseSlices::read(const std::function<void(SqlSession&)>& work) {
    if (session_ != nullptr) {
        work(*session_);
        return true;
    }
    const bool ran = connection_->withLease([&](SqlSession& session) {
        if (!begin(session)) {
            return false;
        }
        work(session);
        changes_ = session.totalChanges();
        return true;
    });
    if (ran && afterSlice_) {
        afterSlice_();
    }
    return ran;
}

bool LeaseSlices::write(const std::function<void(SqlSession&)>& work) {
    if (session_ != nullptr) {
        work(*session_);
        return true;
    }
    const bool ran = connection_->transaction([&](Transaction& transaction) {
        if (!begin(transaction)) {
            return false;
        }
        work(transaction);
        changes_ = transaction.totalChanges();
        return true;
    });
    if (ran && afterSlice_) {
        afterSlice_();
    }
    return ran;
}

bool LeaseSlices::unbroken(SqlSession& session) {
    if (session_ != nullptr) {
        return true;
    }
    return begin(session);
}

}  // namespace tobrin
