/*
 * Keeps the state of server synchronisation in two places: settings rows in the database, and the
 * access token and device cookie in the secure key store. The typed getters and setters turn
 * values into text and back, and reach the rows through readKey, writeKey and deleteSetting. A
 * missing row carries meaning: it reads as none, false or a default, so several setters delete
 * instead of writing an empty value. Ending a session removes a fixed list of rows in one call and
 * then the token; what is not on that list stays for the next sign-in.
 */
#include "features/sync/data/sync_config_store.h"

#include <limits>

#include "platform/host/secure_key_store.h"

namespace tobrin {
namespace {

// These strings are the keys under which installed copies already hold their values: after a
// rename the old row is no longer found and its setting reads as missing.
const QString kBaseUrl = QStringLiteral("sync_base_url");
const QString kAccountEmail = QStringLiteral("sync_account_email");
const QString kOrgId = QStringLiteral("sync_org_id");
const QString kUserId = QStringLiteral("sync_user_id");
const QString kDeviceId = QStringLiteral("sync_device_id");
const QString kCursor = QStringLiteral("sync_cursor");
const QString kMustChangePassword = QStringLiteral("sync_must_change_password");
const QString kIsAdmin = QStringLiteral("sync_is_admin");
const QString kIsManager = QStringLiteral("sync_is_manager");
const QString kLogoContentHash = QStringLiteral("sync_logo_content_hash");
const QString kInnNotSent = QStringLiteral("sync_inn_not_sent");
const QString kSyncMode = QStringLiteral("sync_mode");
const QString kInterval = QStringLiteral("sync_interval_minutes");
const QString kDeviceOwner = QStringLiteral("device_owner_account");

// A whole decimal integer (optional sign, digits only), or none.
std::optional<qint64> parseInteger(const std::optional<QString>& text) {
    if (!text) {
        return std::nullopt;
    }
    bool ok = false;
    const qint64 value = text->toLongLong(&ok, 10);
    // Comparing with the trimmed text turns away blanks around the digits: "42" gives 42, while "
    // 42", "4.5" and a number too large for qint64 give none.
    if (!ok || text->trimmed() != *text) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

// The key store is held by reference, so it has to outlive this object.
SyncConfigStore::SyncConfigStore(AppDatabase& database, const SecureKeyStore& secureStore, const Clock& clock)
    : settings_(database, clock), secureStore_(secureStore) {}

std::optional<QString> SyncConfigStore::readKey(const QString& key) const { return settings_.read(key); }

void SyncConfigStore::writeKey(const QString& key, const QString& value) const { settings_.write(key, value); }

void SyncConfigStore::deleteSetting(const QString& key) const { settings_.remove(key); }

// None deletes the row, so the matching getter gives none again and not an empty string.
void SyncConfigStore::setOptional(const QString& key, const std::optional<QString>& value) const {
    if (value) {
        writeKey(key, *value);
    } else {
        deleteSetting(key);
    }
}

// Only the exact text "true" counts; a missing row or a "1" reads as false. The markers of
// readFlag use "1" instead, so the two kinds of flag cannot be read through each other's methods.
bool SyncConfigStore::readTrueFlag(const QString& key) const { return readKey(key) == QStringLiteral("true"); }

void SyncConfigStore::setTrueFlag(const QString& key, bool value) const {
    if (value) {
        writeKey(key, QStringLiteral("true"));
    } else {
        deleteSetting(key);
    }
}

std::optional<QString> SyncConfigStore::accessToken() const {
    return secureStore_.read(QString::fromLatin1(kAccessTokenKey));
}

void SyncConfigStore::setAccessToken(const QString& token) const {
    secureStore_.write(QString::fromLatin1(kAccessTokenKey), token);
}

// Kept as the server address and the account, then the cookie, one per line: a cookie counts only for the
// server and account that set it.
std::optional<QString> SyncConfigStore::deviceCookie(const QString& baseUrl, const QString& account) const {
    const std::optional<QString> stored = secureStore_.read(QString::fromLatin1(kDeviceCookieKey));
    if (!stored) {
        return std::nullopt;
    }
    const QStringList parts = stored->split(QLatin1Char('\n'));
    // The size is checked first because the indexes after it rely on three parts. Server and
    // account are compared exactly, so an address that differs by a final slash finds no cookie.
    if (parts.size() != 3 || parts[0] != baseUrl || parts[1] != account) {
        return std::nullopt;
    }
    return parts[2];
}

void SyncConfigStore::setDeviceCookie(const QString& baseUrl, const QString& account, const QString& cookie) const {
    // A line break inside a value would give more than three parts when read back, so such a
    // cookie is not stored and the earlier entry stays. There is one entry for the whole device:
    // storing a cookie for a second account replaces that of the first.
    if (baseUrl.contains(QLatin1Char('\n')) || account.contains(QLatin1Char('\n')) ||
        cookie.contains(QLatin1Char('\n'))) {
        return;
    }
    secureStore_.write(QString::fromLatin1(kDeviceCookieKey), baseUrl + QLatin1Char('\n') + account +
                                                                 QLatin1Char('\n') + cookie);
}

std::optional<QString> SyncConfigStore::baseUrl() const { return readKey(kBaseUrl); }
void SyncConfigStore::setBaseUrl(const QString& value) const { writeKey(kBaseUrl, value); }
std::optional<QString> SyncConfigStore::accountEmail() const { return readKey(kAccountEmail); }
void SyncConfigStore::setAccountEmail(const QString& value) const { writeKey(kAccountEmail, value); }
std::optional<QString> SyncConfigStore::orgId() const { return readKey(kOrgId); }
void SyncConfigStore::setOrgId(const std::optional<QString>& value) const { setOptional(kOrgId, value); }
std::optional<QString> SyncConfigStore::userId() const { return readKey(kUserId); }
void SyncConfigStore::setUserId(const std::optional<QString>& value) const { setOptional(kUserId, value); }
std::optional<QString> SyncConfigStore::deviceId() const { return readKey(kDeviceId); }
void SyncConfigStore::setDeviceId(const std::optional<QString>& value) const { setOptional(kDeviceId, value); }
std::optional<QString> SyncConfigStore::logoContentHash() const { return readKey(kLogoContentHash); }
void SyncConfigStore::setLogoContentHash(const std::optional<QString>& value) const {
    setOptional(kLogoContentHash, value);
}

std::optional<QString> SyncConfigStore::innNotSent() const { return readKey(kInnNotSent); }
void SyncConfigStore::setInnNotSent(const std::optional<QString>& value) const { setOptional(kInnNotSent, value); }

// With no row the cursor is 0, which is also what follows clearSession, since that removes the
// row.
qint64 SyncConfigStore::cursor() const { return parseInteger(readKey(kCursor)).value_or(0); }
void SyncConfigStore::setCursor(qint64 value) const { writeKey(kCursor, QString::number(value)); }

bool SyncConfigStore::restoredFromBackup() const {
    // The row's presence alone is the marker; its text is not looked at.
    return readKey(QString::fromLatin1(kRestoredFromBackupKey)).has_value();
}
void SyncConfigStore::clearRestoredFromBackup() const {
    deleteSetting(QString::fromLatin1(kRestoredFromBackupKey));
}

int SyncConfigStore::syncIntervalMinutes() const {
    const std::optional<qint64> value = parseInteger(readKey(kInterval));
    // The range is checked before the cast to int, which could otherwise change the number: "0",
    // "-5" and "3000000000" all give 30, while "15" gives 15. The setter does not check, so a 0
    // written there reads back as 30.
    if (!value || *value < 1 || *value > std::numeric_limits<int>::max()) {
        return 30;
    }
    return static_cast<int>(*value);
}

void SyncConfigStore::setSyncIntervalMinutes(int value) const { writeKey(kInterval, QString::number(value)); }

// A missing row is passed on as a null string, so syncModeFromStorage picks the mode for a device
// where none was set.
SyncMode SyncConfigStore::syncMode() const { return syncModeFromStorage(readKey(kSyncMode).value_or(QString())); }
void SyncConfigStore::setSyncMode(SyncMode mode) const { writeKey(kSyncMode, syncModeStorageValue(mode)); }

bool SyncConfigStore::mustChangePassword() const { return readTrueFlag(kMustChangePassword); }
void SyncConfigStore::setMustChangePassword(bool value) const { setTrueFlag(kMustChangePassword, value); }
bool SyncConfigStore::isAdmin() const { return readTrueFlag(kIsAdmin); }
void SyncConfigStore::setIsAdmin(bool value) const { setTrueFlag(kIsAdmin, value); }
bool SyncConfigStore::isManager() const { return readTrueFlag(kIsManager); }
void SyncConfigStore::setIsManager(bool value) const { setTrueFlag(kIsManager, value); }

// Despite their general names, this pair reads and writes only the device owner's row;
// deleteSetting takes whatever key it is given.
std::optional<QString> SyncConfigStore::readSetting() const { return readKey(kDeviceOwner); }
void SyncConfigStore::writeSetting(const QString& account) const { writeKey(kDeviceOwner, account); }

// Three answers are possible, so a caller can tell a marker that was never written from one
// holding another text. writeFlag only sets "1"; deleteSetting with the same key brings back the
// missing state.
std::optional<bool> SyncConfigStore::readFlag(const QString& key) const {
    const std::optional<QString> value = readKey(key);
    if (!value) {
        return std::nullopt;
    }
    return *value == QLatin1String("1");
}

void SyncConfigStore::writeFlag(const QString& key) const { writeKey(key, QStringLiteral("1")); }

// A new setting that belongs to the account has to be added to this list, or it carries over to
// whoever signs in next. The device cookie and the INN note are left out on purpose, as both
// outlast a sign-out.
void SyncConfigStore::clearSession() const {
    // The rows go together, then the token: a failure on the way leaves the session as it was.
    settings_.removeAll({kDeviceId, kOrgId, kUserId, kCursor, kAccountEmail, kMustChangePassword, kIsAdmin,
                         kIsManager, kLogoContentHash});
    // The token is not a row of the database, so removeAll cannot take it along and it needs this
    // separate step.
    secureStore_.remove(QString::fromLatin1(kAccessTokenKey));
}

}  // namespace tobrin
