#pragma once

// The named channels between the application library and the host services, and their messages.
// Both sides include this header; nothing else defines a channel name or a method name.
//
// Arguments and results are QVariant values: maps (QVariantMap), lists, strings, booleans and numbers.
// A method a service does not know answers ChannelReply::Kind::UnknownMethod.

#include <QString>

namespace tobrin::host_channels {

// 1. Network connectivity monitor.
//    "check" () -> QString state: "online", "offline" or "unknown" (no monitor available).
//    "kinds" () -> QStringList: the current connection kinds, each one of "wifi", "ethernet", "mobile",
//    "bluetooth", "other" (connected by an unknown medium, or the state is unknown) and "none" (no
//    connection).
//    Event on the channel kConnectivityEvents whenever the state or the medium changes:
//    {"state": QString, "kinds": QStringList}.
inline const QString kConnectivity = QStringLiteral("tobrin/connectivity");
inline const QString kConnectivityEvents = QStringLiteral("tobrin/connectivity/events");
inline const QString kConnectivityCheck = QStringLiteral("check");
inline const QString kConnectivityKinds = QStringLiteral("kinds");
inline const QString kStateOnline = QStringLiteral("online");
inline const QString kStateOffline = QStringLiteral("offline");
inline const QString kStateUnknown = QStringLiteral("unknown");
inline const QString kKindWifi = QStringLiteral("wifi");
inline const QString kKindEthernet = QStringLiteral("ethernet");
inline const QString kKindMobile = QStringLiteral("mobile");
inline const QString kKindBluetooth = QStringLiteral("bluetooth");
inline const QString kKindOther = QStringLiteral("other");
inline const QString kKindNone = QStringLiteral("none");

// 2. File open panel.
//    "openFile" {"title": QString, "filters": [{"label": QString, "extensions": [QString without dot]}],
//                "multiple": bool} -> QStringList of absolute paths; empty when the user cancelled.
inline const QString kFileSelector = QStringLiteral("tobrin/file_selector");
inline const QString kFileSelectorOpen = QStringLiteral("openFile");
//    Picture requests also carry the picker options "maxWidth" and "maxHeight" (double; absent for no
//    limit) and "imageQuality" (int, JPEG quality); the desktop panel returns the chosen files unchanged.
inline const QString kFileSelectorMaxWidth = QStringLiteral("maxWidth");
inline const QString kFileSelectorMaxHeight = QStringLiteral("maxHeight");
inline const QString kFileSelectorImageQuality = QStringLiteral("imageQuality");

// 3. Contacts access. The desktop has no contact picker.
//    "requestPermission" () -> bool granted.
//    "pickContact" () -> error "unavailable".
inline const QString kContacts = QStringLiteral("tobrin/contacts");
inline const QString kContactsRequestPermission = QStringLiteral("requestPermission");
inline const QString kContactsPick = QStringLiteral("pickContact");
inline const QString kErrorUnavailable = QStringLiteral("unavailable");

// 4. Secure key store (one item per key).
//    "read" {"key"} -> QString value, or an invalid QVariant when there is none.
//    "write" {"key", "value"} -> null.   "delete" {"key"} -> null.
//    "status" () -> {"backend": "keychain" | "memory", "error": QString}: "memory" when no keychain answered
//    and values live only for this run.
//    A keychain failure other than "no keychain available" answers error "keychain_error".
inline const QString kSecureStorage = QStringLiteral("tobrin/secure_storage");
inline const QString kSecureStorageRead = QStringLiteral("read");
inline const QString kSecureStorageWrite = QStringLiteral("write");
inline const QString kSecureStorageDelete = QStringLiteral("delete");
inline const QString kSecureStorageStatus = QStringLiteral("status");
inline const QString kErrorKeychain = QStringLiteral("keychain_error");

// 5. Gallery saver: registered, not used on the desktop.
//    "saveImage" {"path"} -> bool false.
inline const QString kGallerySaver = QStringLiteral("tobrin/gallery_saver");
inline const QString kGallerySaverSave = QStringLiteral("saveImage");

// 6. Application metadata.
//    "getInfo" () -> {"appName", "packageName", "version", "buildNumber"} (all QString).
inline const QString kAppMetadata = QStringLiteral("tobrin/app_metadata");
inline const QString kAppMetadataGetInfo = QStringLiteral("getInfo");

// 7. Share: shows the files in the file manager (or opens their folder).
//    "shareFiles" {"paths": [QString], "subject": QString, "text": QString} -> QString "shown" or "unavailable".
//    Optional "mimeTypes" ([QString], one per path, e.g. "application/pdf"): what the files are, for share
//    targets that filter by type. The file manager needs no type and ignores it.
//    "available" {} -> bool: something on this machine can show a file (a file manager or a folder opener).
inline const QString kShare = QStringLiteral("tobrin/share");
inline const QString kShareFiles = QStringLiteral("shareFiles");
inline const QString kShareAvailable = QStringLiteral("available");
inline const QString kShareMimeTypes = QStringLiteral("mimeTypes");

// 8. SQLite service: registered only; the application runs SQLite in-process.
inline const QString kSqlite = QStringLiteral("tobrin/sqlite");

// 9. URL opener: web pages and local files in their default application.
//    "canLaunch" {"url"} -> bool.   "launch" {"url"} -> bool opened.
inline const QString kUrlLauncher = QStringLiteral("tobrin/url_launcher");
inline const QString kUrlLauncherCanLaunch = QStringLiteral("canLaunch");
inline const QString kUrlLauncherLaunch = QStringLiteral("launch");

}  // namespace tobrin::host_channels
