/*
 * Picks a message key by testing fixed rules from top to bottom; the first match wins, so the
 * order of the tests is part of the result. The overload for an exception lets a refused backup
 * archive name its own key and otherwise passes the error's text to the rules. When nothing
 * matches, or getting the text throws, the key is the general one.
 */
#include "features/pilot/user_friendly_error_service.h"

#include "features/pilot/restore_service.h"

#include "core/app_error.h"

namespace tobrin {

QString UserFriendlyErrorService::messageKey(const QString& errorText, const std::optional<QString>& operation) const {
    // Lower-cased once, so each word given to has() must itself be lower case to match.
    const QString text = errorText.toLower();
    const auto has = [&text](const char* word) { return text.contains(QLatin1String(word)); };
    const auto is = [&operation](const char* name) { return operation && *operation == QLatin1String(name); };

    if (has("no space") || has("not enough space") || has("enospc") || has("disk is full") || has("disk full") ||
        has("sqlite_full")) {
        return QStringLiteral("not_enough_storage");
    }
    if (is("backup")) {
        return QStringLiteral("backup_failed");
    }
    if (is("restore")) {
        return QStringLiteral("restore_failed");
    }
    // The text test stands before the operations below: "open_pdf" with a text that mentions the
    // database gives database_write_failed, not pdf_open_failed.
    if (is("database") || has("database")) {
        return QStringLiteral("database_write_failed");
    }
    if (is("open_pdf")) {
        return QStringLiteral("pdf_open_failed");
    }
    if (is("share_pdf")) {
        return QStringLiteral("pdf_share_failed");
    }
    if (is("pdf") || has("pdf")) {
        return QStringLiteral("pdf_generation_failed");
    }
    if (is("import") || has("excel")) {
        return QStringLiteral("excel_import_failed");
    }
    // Must precede the general photo rule, whose test for "photo" would also match this text.
    if (has("file not found") && has("photo")) {
        return QStringLiteral("photo_file_missing");
    }
    if (is("photo") || has("photo")) {
        return QStringLiteral("photoSaveError");
    }
    if (is("camera")) {
        return QStringLiteral("cameraPermissionDenied");
    }
    if (is("gallery")) {
        return QStringLiteral("galleryPermissionDenied");
    }
    if (is("signature")) {
        return QStringLiteral("signatureSaveError");
    }
    return QStringLiteral("unexpected_error");
}

QString UserFriendlyErrorService::messageKey(const std::exception& error, const std::optional<QString>& operation) const {
    if (const auto* refused = dynamic_cast<const InvalidBackupArchive*>(&error)) {
        return refused->messageKey();
    }
    try {
        return messageKey(errorText(error), operation);
    } catch (...) {
        return QStringLiteral("unexpected_error");
    }
}

}  // namespace tobrin
