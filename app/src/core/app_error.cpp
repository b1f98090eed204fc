/*
 * Turns exceptions into text, rethrowing a stored one to reach its what().
 */
#include "core/app_error.h"

namespace tobrin {

QString errorText(const std::exception_ptr& error) {
    // std::rethrow_exception must not be given a null pointer, so that case returns first.
    if (!error) {
        return QStringLiteral("unknown error");
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return errorText(e);
    } catch (...) {
        return QStringLiteral("unknown exception");
    }
}

QString errorText(const std::exception& error) { return QString::fromUtf8(error.what()); }

}  // namespace tobrin
