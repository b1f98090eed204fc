#pragma once

#include <QString>

#include <exception>
#include <optional>

namespace tobrin {

// Turns a caught error and the name of the operation that failed into the localisation key of the
// message to show. Stateless; never fails. A full disk wins over every operation; an operation name
// (compared exactly) wins over the text rules that follow it.
class UserFriendlyErrorService {
public:
    QString messageKey(const QString& errorText, const std::optional<QString>& operation = std::nullopt) const;
    QString messageKey(const std::exception& error, const std::optional<QString>& operation = std::nullopt) const;
};

}  // namespace tobrin
