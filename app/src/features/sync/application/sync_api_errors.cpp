#include "features/sync/application/sync_api_errors.h"

#include "core/json/json_text.h"
#include "features/sync/application/sync_error_text.h"
#include "features/sync/data/sync_api_client.h"

namespace tobrin {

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

QString syncApiErrorMessage(const SyncApiException& error) {
    const std::optional<QString> detail = syncApiDetailText(error.body());
    const QString lower = detail ? detail->toLower() : QString();
    const int status = error.statusCode();
    if (std::optional<QString> throttled = signInThrottledText(error)) {
        return *throttled;
    }
    if (status == 403 && lower.contains(QLatin1String("password"))) {
        return QStringLiteral(
            "Сначала смените временный пароль: Настройки → смена пароля или выйдите и пройдите вход заново.");
    }
    if (status == 422 && lower.contains(QLatin1String("inn"))) {
        return QStringLiteral(
            "ИНН компании должен содержать 10 или 12 цифр. Исправьте в разделе «Компании».");
    }
    if (status == 401) {
        return QStringLiteral("Сессия истекла. Выйдите из аккаунта и войдите снова.");
    }
    if (status == 409 && lower.contains(QLatin1String("inn"))) {
        return QStringLiteral(
            "Компания с таким ИНН уже зарегистрирована на сервере. Если это ваша организация, выберите её в "
            "аккаунте или обратитесь к администратору сервера.");
    }
    if (detail && !detail->isEmpty()) {
        return *detail;
    }
    return QStringLiteral("Ошибка сервера (%1)").arg(status);
}

}  // namespace tobrin
