#pragma once

#include <QString>

#include <stdexcept>
#include <string>

namespace tobrin {

// The failures the storage and service layers throw. Texts are short English sentences
// ("Document not found"); screens turn them into localised messages.
class AppError : public std::runtime_error {
public:
    explicit AppError(const std::string& message) : std::runtime_error(message) {}
    explicit AppError(const QString& message) : std::runtime_error(message.toStdString()) {}
    explicit AppError(const char* message) : std::runtime_error(message) {}

    QString message() const { return QString::fromUtf8(what()); }
};

// A caller passed a value the operation does not accept.
class ArgumentError : public AppError {
public:
    using AppError::AppError;
};

// The operation is not possible in the current state (a missing row, a closed database).
class StateError : public AppError {
public:
    using AppError::AppError;
};

// The row an edit was meant for was deleted meanwhile (here or by a sync): nothing was written, and the
// row is not brought back.
class GoneError : public StateError {
public:
    using StateError::StateError;
};

// Outside data (a file, a workbook, a network body, stored JSON) is not in the expected form.
class FormatError : public AppError {
public:
    using AppError::AppError;
};

// The text of any exception, for logs and messages.
QString errorText(const std::exception_ptr& error);
QString errorText(const std::exception& error);

}  // namespace tobrin
