#pragma once

#include <QString>

#include <optional>

#include "core/settings/app_preferences_repository.h"
#include "features/sync/domain/sync_mode.h"

namespace tobrin {

class AppDatabase;
class Clock;
class SecureKeyStore;

// Typed access to the settings of server synchronisation: rows of `app_settings`, and the access token
// in the host's secure key store (never in the database, a log or a message). Every call waits for the
// database and blocks, so callers on the UI thread go through a background task. Database and key-store
// failures reach the caller; a value that does not parse reads as its default.
class SyncConfigStore {
public:
    static constexpr const char* kAccessTokenKey = "sync_access_token";
    static constexpr const char* kDeviceCookieKey = "sync_device_cookie";

    SyncConfigStore(AppDatabase& database, const SecureKeyStore& secureStore, const Clock& clock);

    std::optional<QString> accessToken() const;
    void setAccessToken(const QString& token) const;

    // The server's sign-in cookie of this device for `account` (at `baseUrl`), in the secure key store.
    // It outlives sign-outs: it only keeps strangers' wrong passwords from locking this device out.
    std::optional<QString> deviceCookie(const QString& baseUrl, const QString& account) const;
    void setDeviceCookie(const QString& baseUrl, const QString& account, const QString& cookie) const;

    std::optional<QString> baseUrl() const;
    void setBaseUrl(const QString& value) const;
    std::optional<QString> accountEmail() const;
    void setAccountEmail(const QString& value) const;
    std::optional<QString> orgId() const;
    void setOrgId(const std::optional<QString>& value) const;
    std::optional<QString> userId() const;
    void setUserId(const std::optional<QString>& value) const;
    std::optional<QString> deviceId() const;
    void setDeviceId(const std::optional<QString>& value) const;
    std::optional<QString> logoContentHash() const;
    void setLogoContentHash(const std::optional<QString>& value) const;
    // The INN (as typed, trimmed) of the active company that the server holds without it: refused, or not
    // sent for its form. None when there is no such note, or once the user dismissed it. The note
    // outlasts a sign-out; a later tie of a company to the server replaces it.
    std::optional<QString> innNotSent() const;
    void setInnNotSent(const std::optional<QString>& value) const;

    // The pull cursor: 0 when missing or not an integer.
    qint64 cursor() const;
    void setCursor(qint64 value) const;
    // Set by a restore in the database it puts in place ("1"): the rows come from a backup, and their
    // unsent changes may be older than what the server holds, from this device too. The next sync pulls
    // first and merges them with the server's later versions before it pushes (SyncCycle); the marker
    // goes once such a pull has reached the server's last page.
    static constexpr const char* kRestoredFromBackupKey = "sync_restored_from_backup";
    bool restoredFromBackup() const;
    void clearRestoredFromBackup() const;
    // Minutes between automatic syncs: 30 when missing, not an integer or below 1.
    int syncIntervalMinutes() const;
    void setSyncIntervalMinutes(int value) const;
    SyncMode syncMode() const;
    void setSyncMode(SyncMode mode) const;

    // Flags stored as "true"; false deletes the row.
    bool mustChangePassword() const;
    void setMustChangePassword(bool value) const;
    bool isAdmin() const;
    void setIsAdmin(bool value) const;
    bool isManager() const;
    void setIsManager(bool value) const;

    // The account that owns this device's synchronised data.
    std::optional<QString> readSetting() const;
    void writeSetting(const QString& account) const;

    // One-time markers: none when missing, true for "1", false otherwise.
    std::optional<bool> readFlag(const QString& key) const;
    void writeFlag(const QString& key) const;

    // Ends the account session on this device: the token, then the account's settings. The server
    // address, the sync mode and interval, the device owner and the markers stay.
    void clearSession() const;

    // The three steps every setting goes through.
    std::optional<QString> readKey(const QString& key) const;
    void writeKey(const QString& key, const QString& value) const;
    void deleteSetting(const QString& key) const;

private:
    void setOptional(const QString& key, const std::optional<QString>& value) const;
    bool readTrueFlag(const QString& key) const;
    void setTrueFlag(const QString& key, bool value) const;

    AppPreferencesRepository settings_;  // the rows of app_settings
    const SecureKeyStore& secureStore_;
};

}  // namespace tobrin
