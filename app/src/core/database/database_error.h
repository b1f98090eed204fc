#pragma once

#include <QString>

#include "core/app_error.h"

namespace tobrin {

// A failure reported by SQLite. The text is SQLite's own message ("database or disk is full", "no such
// table: x"), so the user-friendly mapping of errors can recognise a full disk; `code()` is SQLite's
// extended result code.
class DatabaseError : public AppError {
public:
    DatabaseError(const QString& message, int code) : AppError(message), code_(code) {}

    int code() const { return code_; }
    // The primary result code (SQLITE_FULL, SQLITE_CONSTRAINT, ...).
    int primaryCode() const { return code_ & 0xff; }

private:
    int code_;
};

}  // namespace tobrin
