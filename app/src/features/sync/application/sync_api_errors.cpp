/*
 * Turns a failed server reply into text for the user. syncApiDetailText takes the message out of
 * the reply's body, and the checks built on it combine that message with the status code to
 * recognise particular refusals. syncApiErrorMessage picks a localised text for those, then falls
 * back to the message itself, and last to the bare status number.
 */
#include "features/sync/application/sync_api_errors.h"

#include "core/json/json_text.h"
#include "core/l10n/app_localizations.h"
#include "features/sync/application/sync_error_text.h"
#include "features/sync/data/sync_api_client.h"

namespace tobrin {

// Accepts a string "detail", or the "msg" of the first entry when "detail" is a list, so
// {"detail":[{"msg":"a"},{"msg":"b"}]} gives a. JSON of another shape falls through to the whole
// trimmed body, just as plain text does; a blank body gives none.
std::optional<QString> syncApiDetailText(const QString& body) {
    try {
        const Json json = parseJsonText(body);
        if (json.is_object()) {
            const auto detail = json.find("detail");
            if (detail != json.end() && detail->is_string()) {
                return QString::fromStdString(detail->get<std::string>());
            }
            if (detail != json.end() && detail->is_array() && !detail->empty() &&
                detail->front().is_object()) {
                const auto message = detail->front().find("msg");
                if (message != detail->front().end() && message->is_string()) {
                    return QString::fromStdString(message->get<std::string>());
                }
            }
        }
    } catch (const FormatError&) {
        // Not JSON: the body itself is the message.
    }
    const QString trimmed = body.trimmed();
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    return trimmed;
}

CompanyInnTaken::CompanyInnTaken(QString inn)
    : AppError(AppLocalizations::currentOrDefault()->text(QStringLiteral("syncCompanyInnTaken"))),
      inn_(std::move(inn)) {}

bool isInnTaken(const SyncApiException& error) {
    const std::optional<QString> detail = syncApiDetailText(error.body());
    return error.statusCode() == 409 && detail && detail->toLower().contains(QLatin1String("inn"));
}

// The type behind an exception_ptr shows only when it is rethrown, and rethrowing a null one is
// undefined behaviour, hence the check first.
bool isCompanyInnTaken(const std::exception_ptr& failure) {
    if (!failure) {
        return false;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const CompanyInnTaken&) {
        return true;
    } catch (...) {
        return false;
    }
}

QString companyInnTakenText(const AppLocalizations& l10n, const QString& key, const QString& name) {
    return l10n.text(key)
        .replace(QStringLiteral("{name}"), name)
        .replace(QStringLiteral("{invite}"), l10n.text(QStringLiteral("joinInviteTitle")))
        .replace(QStringLiteral("{byInn}"), l10n.text(QStringLiteral("joinByInnTitle")));
}

QString syncApiErrorMessage(const SyncApiException& error) {
    const std::optional<QString> detail = syncApiDetailText(error.body());
    const QString lower = detail ? detail->toLower() : QString();
    const int status = error.statusCode();
    const std::shared_ptr<const AppLocalizations> texts = AppLocalizations::currentOrDefault();
    const auto text = [&texts](const char* key) { return texts->text(QLatin1String(key)); };
    // A text from signInThrottledText wins over the status cases below, and those come before the
    // server's own message, so a 401 reads as an expired session whatever its detail says.
    if (std::optional<QString> throttled = signInThrottledText(error)) {
        return *throttled;
    }
    if (status == 403 && lower.contains(QLatin1String("password"))) {
        return text("syncChangeTemporaryPasswordFirst");
    }
    if (status == 422 && lower.contains(QLatin1String("inn"))) {
        return text("syncCompanyInnInvalid");
    }
    if (status == 401) {
        return text("syncSessionExpired");
    }
    if (status == 409 && lower.contains(QLatin1String("inn"))) {
        return text("syncCompanyInnTaken");
    }
    // A "detail" of "" is present but has nothing to show, so it goes on to the text with the
    // status number.
    if (detail && !detail->isEmpty()) {
        return *detail;
    }
    return fillPlaceholder(text("syncServerError"), QStringLiteral("{number}"), status);
}

}  // namespace tobrin
